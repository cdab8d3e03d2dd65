/*
 * Turns the process arguments into a Command to run, a request for display diagnostics, or a text
 * with an exit code. QCommandLineParser separates options from positional words; the first word
 * then selects the branch that fills the Command. Checks after the branches refuse surplus words
 * and options that belong to another command. Each failure returns at once through error(), so a
 * partly filled Command never leaves parse. Nothing is printed or run here: the caller acts on the
 * outcome.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace ivoreld
{
namespace
{

// Has to agree with Command::kMaxDelayMs, which is 60000. If only this limit were raised, a longer
// delay would pass here and then be clamped when the command is deserialized.
constexpr double kMaxDelaySeconds = 60.0;

// CommandLine is not a QObject and has no tr of its own. The context string is the key under which
// translations are looked up, so changing it would orphan them.
QString tr(const char *text)
{
    return QCoreApplication::translate("CommandLine", text);
}

CommandLine printOutcome(const QString &text, int exitCode)
{
    CommandLine result;
    result.outcome = CommandLine::Outcome::Print;
    result.text = text;
    result.exitCode = exitCode;
    return result;
}

// Exit code 1 lets scripts tell a rejected command line from requested output such as the help,
// which uses 0.
CommandLine error(const QString &text)
{
    return printOutcome(text, 1);
}

// Resolves against this process's working directory, since the command may be passed to a running
// instance started elsewhere. From /data/pics, "../a.png" becomes "/data/a.png"; an absolute path
// is only tidied. Whether the file exists is not checked.
QString absolutePath(const QString &argument)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(argument));
}

} // namespace

// The order matters: parser errors come first, then help, version and diagnose, and only then the
// command word. So "capture --help" prints the help instead of complaining about the missing mode.
CommandLine CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Ivoreld captures, annotates and shares screenshots through Tarvona Cellarium and Links.\n\n"
           "Commands:\n"
           "  show                 Open the Ivoreld window (default)\n"
           "  capture <mode>       Take a screenshot. Modes: region, screen, all-screens, window, last-region\n"
           "                       --action upload|save|copy|edit|text|pin overrides your after-capture actions\n"
           "  edit [file]          Open an image in the editor (asks for one if no file is given)\n"
           "  pin <file>           Keep an image in view, above other windows\n"
           "  record <mode>|stop   Record the screen. Modes: region, window, screen, all-screens\n"
           "                       --duration <seconds>, --format mp4|webm|gif, --action upload|save|copy;\n"
           "                       the same command again, or \"record stop\", stops the recording\n"
           "  history              Open the upload history\n"
           "  import [file]        Set up Ivoreld from a .ivoreld file (asks before changing anything)\n"
           "  settings             Open the settings\n"
           "  quit                 Quit the running instance\n\n"
           "If Ivoreld is already running, the command is passed to it. On Wayland desktops, bind\n"
           "\"ivoreld capture region\" to a keyboard shortcut in your desktop's settings."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption delayOption({ QStringLiteral("d"), QStringLiteral("delay") },
        tr("Wait <seconds> before capturing."), QStringLiteral("seconds"));
    const QCommandLineOption actionOption({ QStringLiteral("a"), QStringLiteral("action") },
        tr("What confirming the capture does: default (your after-capture actions), "
           "upload, save, copy, edit, text (copies the text the capture shows) or pin (keeps it above other "
           "windows)."),
        QStringLiteral("action"));
    const QCommandLineOption backgroundOption(
        QStringLiteral("background"), tr("Start in the system tray without opening a window."));
    const QCommandLineOption diagnoseOption(
        QStringLiteral("diagnose"), tr("Print information about the display system and exit."));
    const QCommandLineOption durationOption(
        QStringLiteral("duration"), tr("Stop recording after <seconds>."), QStringLiteral("seconds"));
    const QCommandLineOption formatOption(
        QStringLiteral("format"), tr("What a recording becomes: mp4, webm or gif."), QStringLiteral("format"));
    parser.addOption(delayOption);
    parser.addOption(actionOption);
    parser.addOption(durationOption);
    parser.addOption(formatOption);
    parser.addOption(backgroundOption);
    parser.addOption(diagnoseOption);
    // Positional declarations only feed the help text. The parser does not enforce them, which is
    // why the words are counted by hand below.
    parser.addPositionalArgument(QStringLiteral("command"),
        tr("show, capture, record, edit, pin, history, import, settings or quit."), QStringLiteral("[command]"));
    parser.addPositionalArgument(QStringLiteral("mode"),
        tr("Capture mode, for the capture and record commands; image file, for the edit and pin commands."),
        QStringLiteral("[mode|file]"));

    // Unlike process(), parse() neither prints nor exits on an unknown option or a missing value.
    // For the same reason help and version have to be handled explicitly afterwards.
    if (!parser.parse(arguments))
        return error(parser.errorText());
    if (parser.isSet(helpOption)) {
        QString help = parser.helpText();
        // Without an application object the parser cannot know the program's name.
        if (!QCoreApplication::instance() && !arguments.isEmpty())
            help.replace(QStringLiteral("<executable_name>"), QFileInfo(arguments.first()).fileName());
        return printOutcome(help, 0);
    }
    if (parser.isSet(versionOption))
        return printOutcome(QStringLiteral("Ivoreld %1").arg(QCoreApplication::applicationVersion()), 0);
    if (parser.isSet(diagnoseOption)) {
        CommandLine result;
        result.outcome = Outcome::Diagnose;
        return result;
    }

    QStringList positional = parser.positionalArguments();
    // Lets a settings file be given on its own, as when it is opened from a file manager:
    // "setup.ivoreld" becomes "import setup.ivoreld". The added word counts as a positional, so a
    // second file is still refused as unexpected.
    if (!positional.isEmpty() && positional.first().endsWith(QStringLiteral(".ivoreld"), Qt::CaseInsensitive))
        positional.prepend(QStringLiteral("import"));
    // No word at all means show, which is also how a bare --background reaches the show branch.
    // Lower-casing makes "Capture" and "capture" the same command.
    const QString word = positional.isEmpty() ? QStringLiteral("show") : positional.first().toLower();

    Command command;
    // Counts the command word itself, so 1 means no further words; branches that take a mode or
    // file raise it to 2.
    qsizetype allowedPositional = 1;
    if (word == QStringLiteral("capture")) {
        command.kind = Command::Kind::Capture;
        allowedPositional = 2;
        if (positional.size() < 2)
            return error(tr("Missing capture mode. Use region, screen, all-screens, window or last-region."));
        const std::optional<CaptureMode> mode = captureModeFromName(positional.at(1));
        if (!mode)
            return error(tr("Unknown capture mode \"%1\".").arg(positional.at(1)));
        command.mode = *mode;
        if (parser.isSet(delayOption)) {
            bool ok = false;
            // The C locale fixes the decimal point, so "2.5" means the same whatever the user's
            // regional settings.
            const double seconds = QLocale::c().toDouble(parser.value(delayOption), &ok);
            // NaN fails every comparison, so finiteness is checked on its own.
            if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > kMaxDelaySeconds)
                return error(tr("The delay must be a number of seconds from 0 to 60."));
            // The range check above keeps the product within 60000, so the cast cannot overflow.
            // 2.5 gives 2500; a fraction of a millisecond is dropped.
            command.delayMs = static_cast<qint32>(seconds * 1000);
        }
        if (parser.isSet(actionOption)) {
            const QString value = parser.value(actionOption);
            const std::optional<OutputAction> action = outputActionFromName(value);
            // SaveAs is a valid OutputAction but not offered on the command line, so it gets the
            // same answer as an unknown name.
            if (!action || *action == OutputAction::SaveAs)
                return error(
                    tr("Unknown action \"%1\". Use default, upload, save, copy, edit, text or pin.").arg(value));
            command.action = *action;
        }
    } else if (word == QStringLiteral("record")) {
        allowedPositional = 2;
        if (positional.size() < 2)
            return error(tr("Missing recording mode. Use region, window, screen, all-screens or stop."));
        const QString what = positional.at(1).toLower();
        // Tested before the mode lookup, because "stop" takes the mode's place without being a
        // CaptureMode.
        if (what == QStringLiteral("stop")) {
            command.kind = Command::Kind::StopRecording;
            // Refused here because the general checks at the end let StopRecording through for
            // duration and format. A --delay is still caught there.
            if (parser.isSet(durationOption) || parser.isSet(formatOption) || parser.isSet(actionOption))
                return error(tr("\"record stop\" takes no options."));
        } else {
            command.kind = Command::Kind::Record;
            const std::optional<CaptureMode> mode = captureModeFromName(what);
            // LastRegion is a mode for captures only; a recording refuses it like an unknown name.
            if (!mode || *mode == CaptureMode::LastRegion)
                return error(tr("Unknown recording mode \"%1\". Use region, window, screen, all-screens or stop.")
                                 .arg(positional.at(1)));
            command.mode = *mode;
            if (parser.isSet(durationOption)) {
                bool ok = false;
                const double seconds = QLocale::c().toDouble(parser.value(durationOption), &ok);
                // 0 is refused because durationMs uses it for "no limit given". The upper bound is
                // 3600000 / 1000.0, or 3600 seconds, and the message repeats that number.
                if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > Command::kMaxDurationMs / 1000.0)
                    return error(tr("The duration must be a number of seconds above 0, at most 3600."));
                // Rounds to the nearest millisecond, so 1.5 gives 1500. 0.0004 would round to 0
                // and read as no limit, so the result is raised to 1.
                command.durationMs = std::max(1, static_cast<qint32>(std::lround(seconds * 1000)));
            }
            if (parser.isSet(formatOption)) {
                // Without the option the format stays empty, which is distinct from naming one:
                // the settings then decide.
                command.format = recordingFormatFromName(parser.value(formatOption));
                if (!command.format)
                    return error(tr("Unknown format \"%1\". Use mp4, webm or gif.").arg(parser.value(formatOption)));
            }
            if (parser.isSet(actionOption)) {
                const QString value = parser.value(actionOption);
                const std::optional<OutputAction> action = outputActionFromName(value);
                // Editing, text and pinning work on a still image, so a recording accepts just
                // these four actions.
                if (!action
                    || (*action != OutputAction::Default && *action != OutputAction::Save
                        && *action != OutputAction::Upload && *action != OutputAction::Copy))
                    return error(
                        tr("Unknown action \"%1\" for a recording. Use default, save, upload or copy.").arg(value));
                command.action = *action;
            }
        }
    } else if (word == QStringLiteral("edit") || word == QStringLiteral("import")) {
        command.kind = word == QStringLiteral("edit") ? Command::Kind::Edit : Command::Kind::Import;
        allowedPositional = 2;
        // The file is optional for both commands; without one the path stays empty.
        if (positional.size() >= 2)
            command.path = absolutePath(positional.at(1));
    } else if (word == QStringLiteral("pin")) {
        command.kind = Command::Kind::Pin;
        allowedPositional = 2;
        // Unlike edit and import, pin has no form without a file.
        if (positional.size() < 2)
            return error(tr("Missing image file. Use \"ivoreld pin <file>\"."));
        command.path = absolutePath(positional.at(1));
    } else if (word == QStringLiteral("show")) {
        command.kind = parser.isSet(backgroundOption) ? Command::Kind::Background : Command::Kind::Show;
    } else if (word == QStringLiteral("history")) {
        command.kind = Command::Kind::History;
    } else if (word == QStringLiteral("settings")) {
        command.kind = Command::Kind::Settings;
    } else if (word == QStringLiteral("quit")) {
        command.kind = Command::Kind::Quit;
    } else {
        return error(tr("Unknown command \"%1\". Run \"ivoreld --help\" for usage.").arg(word));
    }

    // Runs after the branches because they set the limit. For "capture region extra" there are 3
    // words against 2 allowed, and index 2 names "extra".
    if (positional.size() > allowedPositional)
        return error(tr("Unexpected argument \"%1\".").arg(positional.at(allowedPositional)));
    // Misplaced options are refused instead of ignored, so that "record region --delay 5" does not
    // start at once without a word.
    if (command.kind != Command::Kind::Capture) {
        if (parser.isSet(delayOption))
            return error(tr("--delay only applies to the capture command."));
        // Record has already validated its own action, and "record stop" has already refused one.
        if (parser.isSet(actionOption) && command.kind != Command::Kind::Record)
            return error(tr("--action only applies to the capture and record commands."));
    }
    if (command.kind != Command::Kind::Record && command.kind != Command::Kind::StopRecording) {
        if (parser.isSet(durationOption))
            return error(tr("--duration only applies to the record command."));
        if (parser.isSet(formatOption))
            return error(tr("--format only applies to the record command."));
    }

    // The defaults supply the rest: outcome Run, no text and exit code 0.
    CommandLine result;
    result.command = command;
    return result;
}

} // namespace ivoreld
