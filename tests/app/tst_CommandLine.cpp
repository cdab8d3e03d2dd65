/*
 * Feeds argument lists to CommandLine::parse and compares the outcome, command, text and exit code
 * that come back. A table row writes its arguments as one string with '|' between them; args()
 * turns that into the list a process would receive. Qt Test runs each _data slot first and then
 * calls the slot of the same name once per row. Accepted lines must give the outcome Run, faulty
 * ones Print with exit code 1, and help and version Print with exit code 0.
 */
#include <QDir>
#include <QTest>

#include "app/CommandLine.h"

using namespace ivoreld;

// Qt Test keeps table cells through the metatype system, so an enum or struct used as a column
// type has to be known there. The macro specialises a global template and therefore stands outside
// any namespace, with full type names.
Q_DECLARE_METATYPE(ivoreld::CommandLine::Outcome)
Q_DECLARE_METATYPE(ivoreld::Command::Kind)
Q_DECLARE_METATYPE(ivoreld::CaptureMode)
Q_DECLARE_METATYPE(ivoreld::OutputAction)
Q_DECLARE_METATYPE(ivoreld::Command)

class tst_CommandLine : public QObject
{
    Q_OBJECT

private:
    // Splits only at '|', so spaces stay inside an argument. For example "capture|region|-d|2.5"
    // becomes five entries: the program path, capture, region, -d and 2.5.
    static QStringList args(const QString &line)
    {
        QStringList list { QStringLiteral("/usr/bin/ivoreld") };
        // Splitting an empty string yields one empty argument, not none, so the row without
        // arguments needs this check to pass the program path alone.
        if (!line.isEmpty())
            list += line.split(QLatin1Char('|'));
        return list;
    }

private Q_SLOTS:
    // The version is state of the whole process; printsHelpAndVersion relies on this number.
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("0.1.7")); }

    // Cells must follow the order and types of the columns. Commands that take no mode still list
    // region, because that is the value the parsed command holds when no mode is given.
    void runsCommands_data()
    {
        QTest::addColumn<QString>("line"); // arguments separated by '|'
        QTest::addColumn<Command::Kind>("kind");
        QTest::addColumn<CaptureMode>("mode");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<OutputAction>("action");
        QTest::addColumn<QString>("path");

        const auto region = CaptureMode::Region;
        const auto none = OutputAction::Default;
        QTest::newRow("no arguments show") << QString() << Command::Kind::Show << region << 0 << none << QString();
        QTest::newRow("background alone")
            << "--background" << Command::Kind::Background << region << 0 << none << QString();
        // The option turns Show into Background, whether show is written out or implied. With
        // history it changes nothing and is no error either.
        QTest::newRow("show background") << "show|--background" << Command::Kind::Background << region << 0 << none
                                         << QString();
        QTest::newRow("background ignored for history")
            << "history|--background" << Command::Kind::History << region << 0 << none << QString();
        QTest::newRow("letter case ignored")
            << "CAPTURE|Region" << Command::Kind::Capture << region << 0 << none << QString();
        QTest::newRow("all-screens") << "capture|all-screens" << Command::Kind::Capture << CaptureMode::AllScreens << 0
                                     << none << QString();
        // The upper limit itself is accepted: 60 s times 1000 gives 60000 ms. The refused
        // neighbour, 60.5, is among the error rows.
        QTest::newRow("delay 60") << "capture|region|--delay|60" << Command::Kind::Capture << region << 60000 << none
                                  << QString();
        QTest::newRow("delay 2.5") << "capture|window|-d|2.5" << Command::Kind::Capture << CaptureMode::Window << 2500
                                   << none << QString();
        // 0.0004 s is 0.4 ms, which ends as 0 and not as an error. A recording duration behaves
        // differently: there a tiny value becomes 1 ms.
        QTest::newRow("tiny delay truncates") << "capture|screen|--delay=0.0004" << Command::Kind::Capture
                                              << CaptureMode::Screen << 0 << none << QString();
        // An action may have spaces around it and any letter case, while a mode with a leading
        // space is refused.
        QTest::newRow("action trimmed") << "capture|last-region|--action| Upload " << Command::Kind::Capture
                                        << CaptureMode::LastRegion << 0 << OutputAction::Upload << QString();
        QTest::newRow("action text") << "capture|window|--action|text" << Command::Kind::Capture << CaptureMode::Window
                                     << 0 << OutputAction::Text << QString();
        QTest::newRow("action pin") << "capture|screen|-a|PIN" << Command::Kind::Capture << CaptureMode::Screen << 0
                                    << OutputAction::Pin << QString();
        // The path is made absolute against the current directory and "shots/.." is folded away.
        // QDir::absoluteFilePath would keep the "..", so the expected value is built from the
        // plain name.
        QTest::newRow("pin relative file") << "pin|shots/../a.png" << Command::Kind::Pin << region << 0 << none
                                           << QDir::current().absoluteFilePath(QStringLiteral("a.png"));
        QTest::newRow("action default") << "capture|region|-a|default" << Command::Kind::Capture << region << 0 << none
                                        << QString();
        QTest::newRow("history") << "history" << Command::Kind::History << region << 0 << none << QString();
        QTest::newRow("settings") << "Settings" << Command::Kind::Settings << region << 0 << none << QString();
        QTest::newRow("quit") << "quit" << Command::Kind::Quit << region << 0 << none << QString();
        // A file is optional for edit and the path stays empty, whereas pin without a file is an
        // error.
        QTest::newRow("edit without file") << "edit" << Command::Kind::Edit << region << 0 << none << QString();
        QTest::newRow("edit relative file") << "edit|shots/../a.png" << Command::Kind::Edit << region << 0 << none
                                            << QDir::current().absoluteFilePath(QStringLiteral("a.png"));
        QTest::newRow("edit absolute file")
            << "edit|/tmp/x y.png" << Command::Kind::Edit << region << 0 << none << QStringLiteral("/tmp/x y.png");
        // A setup file given without the word import is still an import. The suffix is matched
        // here in capitals, and the path keeps them while losing its "./".
        QTest::newRow("setup file imports") << "./setup.IVORELD" << Command::Kind::Import << region << 0 << none
                                            << QDir::current().absoluteFilePath(QStringLiteral("setup.IVORELD"));
        QTest::newRow("import explicit") << "import|/srv/a.ivoreld" << Command::Kind::Import << region << 0 << none
                                         << QStringLiteral("/srv/a.ivoreld");
    }

    // A failed comparison leaves the function, so the fields of the command are looked at only
    // once the outcome is known to be Run.
    void runsCommands()
    {
        QFETCH(QString, line);
        const CommandLine result = CommandLine::parse(args(line));
        QCOMPARE(result.outcome, CommandLine::Outcome::Run);
        QTEST(result.command.kind, "kind");
        QTEST(result.command.mode, "mode");
        // QTEST needs the value to have the very type of its column, which is int.
        QTEST(int(result.command.delayMs), "delayMs");
        QTEST(result.command.action, "action");
        QTEST(result.command.path, "path");
        QVERIFY(result.command.activationToken.isEmpty());
    }

    // The texts are compared whole, so any change to a message, down to its punctuation, has to be
    // made here too.
    void reportsErrors_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("text");

        const QString delayError = QStringLiteral("The delay must be a number of seconds from 0 to 60.");
        QTest::newRow("missing mode")
            << "capture"
            << "Missing capture mode. Use region, screen, all-screens, window or last-region.";
        QTest::newRow("unknown mode") << "capture|Desk"
                                      << "Unknown capture mode \"Desk\".";
        // The refused word is quoted with its space, which shows that nothing was trimmed before
        // the comparison.
        QTest::newRow("mode is not trimmed") << "capture| region"
                                             << "Unknown capture mode \" region\".";
        QTest::newRow("delay above 60") << "capture|region|--delay|60.5" << delayError;
        QTest::newRow("negative delay") << "capture|region|--delay=-1" << delayError;
        QTest::newRow("delay word") << "capture|region|--delay|soon" << delayError;
        // Qt's number conversion accepts nan and inf, so a failed conversion alone would not catch
        // them. Every ordered comparison with nan is false, so a test for "below 0 or above 60"
        // would let it pass.
        QTest::newRow("delay nan") << "capture|region|--delay|nan" << delayError;
        QTest::newRow("delay inf") << "capture|region|--delay|inf" << delayError;
        QTest::newRow("delay comma decimal") << "capture|region|--delay|2,5" << delayError;
        QTest::newRow("save-as refused")
            << "capture|region|--action|save-as"
            << "Unknown action \"save-as\". Use default, upload, save, copy, edit, text or pin.";
        QTest::newRow("unknown action")
            << "capture|region|-a|Print"
            << "Unknown action \"Print\". Use default, upload, save, copy, edit, text or pin.";
        const QString recordModeError
            = QStringLiteral("Unknown recording mode \"%1\". Use region, window, screen, all-screens or stop.");
        QTest::newRow("record without mode")
            << "record"
            << "Missing recording mode. Use region, window, screen, all-screens or stop.";
        // last-region is a valid mode for capture but not for record.
        QTest::newRow("record last-region")
            << "record|last-region" << recordModeError.arg(QStringLiteral("last-region"));
        QTest::newRow("record unknown mode") << "record|desk" << recordModeError.arg(QStringLiteral("desk"));
        // Unlike a delay, a duration of 0 is refused; the rows try 0 and 3601, just outside both
        // ends of the range.
        const QString durationError = QStringLiteral("The duration must be a number of seconds above 0, at most 3600.");
        QTest::newRow("record duration 0") << "record|screen|--duration|0" << durationError;
        QTest::newRow("record duration letters") << "record|screen|--duration|ten" << durationError;
        QTest::newRow("record duration over an hour") << "record|screen|--duration|3601" << durationError;
        QTest::newRow("record format avi") << "record|screen|--format|avi"
                                           << "Unknown format \"avi\". Use mp4, webm or gif.";
        // A recording takes four of the seven actions a capture has, so edit is refused here
        // although it is a known word.
        QTest::newRow("record action edit")
            << "record|region|--action|edit"
            << "Unknown action \"edit\" for a recording. Use default, save, upload or copy.";
        // The value 2 would be a fine delay; it is the command that makes the option wrong.
        QTest::newRow("record delay") << "record|region|--delay|2"
                                      << "--delay only applies to the capture command.";
        QTest::newRow("record stop with options") << "record|stop|--format|gif"
                                                  << "\"record stop\" takes no options.";
        QTest::newRow("capture with format") << "capture|region|--format|gif"
                                             << "--format only applies to the record command.";
        QTest::newRow("capture with duration") << "capture|region|--duration|3"
                                               << "--duration only applies to the record command.";
        QTest::newRow("pin without file") << "pin"
                                          << "Missing image file. Use \"ivoreld pin <file>\".";
        QTest::newRow("pin two files") << "pin|a.png|b.png"
                                       << "Unexpected argument \"b.png\".";
        QTest::newRow("pin action") << "pin|a.png|--action|copy"
                                    << "--action only applies to the capture and record commands.";
        QTest::newRow("show extra") << "show|extra"
                                    << "Unexpected argument \"extra\".";
        QTest::newRow("edit two files") << "edit|a.png|b.png"
                                        << "Unexpected argument \"b.png\".";
        QTest::newRow("capture three") << "capture|region|more"
                                       << "Unexpected argument \"more\".";
        QTest::newRow("history delay") << "history|--delay|3"
                                       << "--delay only applies to the capture command.";
        QTest::newRow("history action") << "history|--action|copy"
                                        << "--action only applies to the capture and record commands.";
        // Both options are wrong for quit, yet the text names only the delay: one error is
        // reported, not a list.
        QTest::newRow("delay before action") << "quit|-d|1|-a|copy"
                                             << "--delay only applies to the capture command.";
        // An unknown command is quoted in lower case, while unknown modes and actions are quoted
        // as typed.
        QTest::newRow("unknown command lower-cased")
            << "Check-Updates"
            << "Unknown command \"check-updates\". Run \"ivoreld --help\" for usage.";
        QTest::newRow("unknown option") << "--frobnicate"
                                        << "Unknown option 'frobnicate'.";
        QTest::newRow("missing option value") << "capture|region|--delay"
                                              << "Missing value after '--delay'.";
    }

    void reportsErrors()
    {
        QFETCH(QString, line);
        const CommandLine result = CommandLine::parse(args(line));
        QCOMPARE(result.outcome, CommandLine::Outcome::Print);
        QTEST(result.text, "text");
        // Help and version share the outcome Print, so the exit code is what marks an error.
        QCOMPARE(result.exitCode, 1);
    }

    // Rows hold a complete expected Command. The arguments of Command::record are mode, action,
    // format and duration in milliseconds; those left out keep their defaults.
    void parsesRecordCommands_data()
    {
        QTest::addColumn<QString>("line"); // arguments separated by '|'
        QTest::addColumn<Command>("expected");

        QTest::newRow("region") << "record|region" << Command::record(CaptureMode::Region);
        // Mode and format ignore letter case, and 2.5 s becomes 2500 ms.
        QTest::newRow("all options") << "record|Window|--duration|2.5|--format|WebM|--action|upload"
                                     << Command::record(
                                            CaptureMode::Window, OutputAction::Upload, RecordingFormat::Webm, 2500);
        QTest::newRow("all-screens as gif copied")
            << "record|all-screens|--format=gif|-a|copy"
            << Command::record(CaptureMode::AllScreens, OutputAction::Copy, RecordingFormat::Gif);
        // 0.0001 s is 0.1 ms and is raised to 1, so a positive duration does not turn into 0. The
        // std::nullopt means that no format was chosen.
        QTest::newRow("tiny duration is a millisecond")
            << "record|screen|--duration|0.0001"
            << Command::record(CaptureMode::Screen, OutputAction::Default, std::nullopt, 1);
        // The word stands where a mode would, but gives a command kind of its own instead of a
        // recording with a mode.
        QTest::newRow("stop") << "record|STOP" << Command::ofKind(Command::Kind::StopRecording);
    }

    void parsesRecordCommands()
    {
        QFETCH(QString, line);
        QFETCH(Command, expected);
        const CommandLine result = CommandLine::parse(args(line));
        QCOMPARE(result.outcome, CommandLine::Outcome::Run);
        QCOMPARE(result.command, expected);
    }

    // Help wins over the valid capture command before it. Only fragments of its text are checked,
    // so the layout may change freely, while the version text must match exactly.
    void printsHelpAndVersion()
    {
        const CommandLine help = CommandLine::parse(args(QStringLiteral("capture|region|--help")));
        QCOMPARE(help.outcome, CommandLine::Outcome::Print);
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.text.contains(QStringLiteral("[options] [command] [mode|file]")));
        QVERIFY(help.text.contains(QStringLiteral("Ivoreld captures, annotates and shares screenshots")));
        QVERIFY(help.text.contains(QStringLiteral("--diagnose")));
        QVERIFY(help.text.contains(QStringLiteral("Wait <seconds> before capturing.")));

        const CommandLine version = CommandLine::parse(args(QStringLiteral("-v")));
        QCOMPARE(version.outcome, CommandLine::Outcome::Print);
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.text, QStringLiteral("Ivoreld 0.1.7"));
    }

    // Without --diagnose this line would fail: bogus is no command and 99 exceeds the delay limit
    // of 60.
    void diagnoseIgnoresTheRest()
    {
        const CommandLine result = CommandLine::parse(args(QStringLiteral("bogus|words|--diagnose|--delay|99")));
        QCOMPARE(result.outcome, CommandLine::Outcome::Diagnose);
    }
};

// Creates a QCoreApplication only, so the tests run without a display. The .moc include below is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_CommandLine.moc"
