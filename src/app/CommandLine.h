#pragma once

#include <QStringList>

#include "app/Command.h"

namespace ivoreld
{

// The process arguments turned into either a command to run or a text to print.
struct CommandLine {
    enum class Outcome { Run, Diagnose, Print };

    Outcome outcome = Outcome::Run;
    Command command;
    QString text;
    int exitCode = 0;

    // Takes the full argument list, program name included.
    static CommandLine parse(const QStringList &arguments);
};

} // namespace ivoreld
