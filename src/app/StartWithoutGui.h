#pragma once

#include <QString>
#include <cstdio>
#include <optional>

namespace ivoreld
{

struct Command;
struct CommandLine;
class SingleInstance;

// Names the program for settings, paths and the log.
void nameApplication();

// Writes the text and a line break, if it has none, at once.
void printLine(const QString &text, FILE *stream);

// The command line as given, read before the framework takes its own options off it.
CommandLine parseRawArguments(int argc, char *argv[]);

// Hands the command to the running instance; the exit code of this start.
int forwardToRunning(SingleInstance &instance, Command command);

// Answers help, version and usage errors (when they need no display) by printing them, and
// nothing else: such a start writes no file. The exit code when it answered.
std::optional<int> printWithoutGui(const CommandLine &early);

// What a start does before it needs a GUI: it answers what printWithoutGui answers, refuses file
// names that are not UTF-8, and hands its command to a running instance. The exit code when that
// settled the start; nothing when it goes on to bring up the program.
std::optional<int> startWithoutGui(int argc, char *argv[], const CommandLine &early);

} // namespace ivoreld
