/*
 * Checks the JSON form in which a Command is passed on, in both directions, and the names and
 * labels of capture modes and output actions. Tables pair commands with JSON: serialize() is
 * compared with it as a parsed object, while the result of deserialize() is compared with the
 * expected command both through its JSON and with ==. The rows for reading draw the line between
 * input that is put right, such as a delay out of range, and input that is refused as a whole.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "app/Command.h"

using namespace ivoreld;

// Lets QTest store a Command in a table column and fetch it again. It has to stand outside any
// namespace, with the full type name, before the first addColumn<Command>().
Q_DECLARE_METATYPE(ivoreld::Command)

// JSON written with single quotes, which keeps the tables readable.
static QByteArray json(const char *text)
{
    // Replaces each single quote, so the texts in the tables cannot contain an apostrophe as data.
    return QByteArray(text).replace('\'', '"');
}

// A slot ending in _data fills the table for the slot with the rest of its name, which QTest then
// runs once per row. QFETCH looks columns up by name, so its variables have to be called exactly
// like the columns.
class tst_Command : public QObject
{
    Q_OBJECT

private:
    // Sets the path and token whatever the kind, so that a test can also build a command whose
    // path serialize() leaves out. The call inside has to stay qualified, or this function would
    // call itself.
    static Command ofKind(Command::Kind kind, const QString &path = {}, const QString &token = {})
    {
        Command command = Command::ofKind(kind);
        command.path = path;
        command.activationToken = token;
        return command;
    }

private Q_SLOTS:
    void namesAndLabels()
    {
        QCOMPARE(captureModeName(CaptureMode::AllScreens), QStringLiteral("all-screens"));
        // A value outside the enumeration gives an empty name. A null and an empty QString compare
        // equal, so it does not matter which of the two comes back.
        QCOMPARE(captureModeName(static_cast<CaptureMode>(42)), QString());
        QCOMPARE(captureModeLabel(CaptureMode::Screen), QStringLiteral("Current screen"));
        QCOMPARE(outputActionName(OutputAction::SaveAs), QStringLiteral("save-as"));
        QCOMPARE(outputActionLabel(OutputAction::SaveAs), QStringLiteral("Save as…"));
        QCOMPARE(outputActionLabel(OutputAction::Default), QStringLiteral("After-capture actions"));
        QCOMPARE(captureModeFromName(QStringLiteral("Last-Region")), std::optional(CaptureMode::LastRegion));
        // Both lookups ignore letter case, but they treat blanks differently: a mode name with a
        // leading space is refused, while an action name is trimmed first.
        QCOMPARE(captureModeFromName(QStringLiteral(" region")), std::nullopt);
        QCOMPARE(outputActionFromName(QStringLiteral(" SAVE-AS\t")), std::optional(OutputAction::SaveAs));
        QCOMPARE(outputActionFromName(QStringLiteral("")), std::nullopt);
    }

    void serializes_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<QByteArray>("json");

        Command window = Command::capture(CaptureMode::Window, OutputAction::Copy, 3000);
        QTest::newRow("capture with action")
            << window << json("{'action':'copy','delayMs':3000,'kind':'capture','mode':'window'}");
        // The default action is left out of the JSON, whereas a delay of 0 is still written.
        QTest::newRow("capture default action") << Command::capture(CaptureMode::Region, OutputAction::Default, 0)
                                                << json("{'delayMs':0,'kind':'capture','mode':'region'}");
        QTest::newRow("record with format and duration")
            << Command::record(CaptureMode::Window, OutputAction::Upload, RecordingFormat::Gif, 3000)
            << json("{'action':'upload','durationMs':3000,'format':'gif','kind':'record','mode':'window'}");
        // Without a format or duration of its own, a recording writes neither member, so the
        // receiver can tell that they were not given.
        QTest::newRow("record with settings' format")
            << Command::record(CaptureMode::AllScreens) << json("{'kind':'record','mode':'all-screens'}");
        QTest::newRow("record stop") << ofKind(Command::Kind::StopRecording) << json("{'kind':'record-stop'}");
        Command showWithPath = ofKind(Command::Kind::Show, QStringLiteral("/tmp/a.png"));
        QTest::newRow("path only for edit and import") << showWithPath << json("{'kind':'show'}");
        QTest::newRow("edit with path") << ofKind(Command::Kind::Edit, QStringLiteral("/tmp/a b.png"))
                                        << json("{'kind':'edit','path':'/tmp/a b.png'}");
        QTest::newRow("pin with path") << ofKind(Command::Kind::Pin, QStringLiteral("/tmp/ü.png"))
                                       << json("{'kind':'pin','path':'/tmp/ü.png'}");
        QTest::newRow("import without path") << ofKind(Command::Kind::Import) << json("{'kind':'import'}");
        // The token is written when there is one; the rows without a token show that an empty one
        // adds no member.
        QTest::newRow("token") << ofKind(Command::Kind::History, {}, QStringLiteral("tok-1"))
                               << json("{'activationToken':'tok-1','kind':'history'}");
        QTest::newRow("check-updates") << ofKind(Command::Kind::CheckUpdates) << json("{'kind':'check-updates'}");
    }

    void serializes()
    {
        QFETCH(Command, command);
        QFETCH(QByteArray, json);
        const QByteArray bytes = command.serialize();
        // Parsing and writing again has to give the same bytes, so the output is compact JSON with
        // no line break or blank around it.
        QCOMPARE(bytes, QJsonDocument::fromJson(bytes).toJson(QJsonDocument::Compact));
        // Member order is not significant: compare as objects.
        QCOMPARE(QJsonDocument::fromJson(bytes).object(), QJsonDocument::fromJson(json).object());
    }

    void roundTrips()
    {
        // 60000 is the highest delay that deserialize() lets through and 1 the smallest above
        // none, so both have to come back unchanged.
        const QList<Command> commands { Command::capture(CaptureMode::LastRegion, OutputAction::SaveAs, 60000),
            Command::capture(CaptureMode::AllScreens, OutputAction::Upload, 1),
            ofKind(Command::Kind::Import, QStringLiteral("/home/ü/setup.ivoreld"), QStringLiteral("token")),
            ofKind(Command::Kind::Background), ofKind(Command::Kind::Quit) };
        for (const Command &command : commands) {
            const std::optional<Command> back = Command::deserialize(command.serialize());
            // QVERIFY leaves the function on failure, so the optional is not dereferenced below
            // when it is empty.
            QVERIFY(back);
            QCOMPARE(back->serialize(), command.serialize());
            // Needed besides the JSON comparison, which cannot show a difference in a field that
            // serialize() leaves out, such as the path of a show command.
            QVERIFY(*back == command);
        }
    }

    void deserializes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("accepted");
        // Refused rows fill this column with an empty Command that is never read, since each row
        // needs a value for each column.
        QTest::addColumn<Command>("expected");

        QTest::newRow("record duration clamped to an hour")
            << json("{'kind':'record','mode':'screen','durationMs':99999999}") << true
            << Command::record(CaptureMode::Screen, OutputAction::Default, std::nullopt, 3600000);
        // A duration that is not a whole number counts as not given, so the command equals one
        // without a duration. A fractional delay becomes 0 instead.
        QTest::newRow("record duration not whole") << json("{'kind':'record','mode':'screen','durationMs':1.5}") << true
                                                   << Command::record(CaptureMode::Screen);
        // A wrong format refuses the whole command, unlike a wrong number, which is clamped or
        // dropped.
        QTest::newRow("record format unknown")
            << json("{'kind':'record','mode':'screen','format':'avi'}") << false << Command();
        QTest::newRow("record format not text")
            << json("{'kind':'record','mode':'screen','format':3}") << false << Command();
        QTest::newRow("record without mode") << json("{'kind':'record'}") << false << Command();
        QTest::newRow("delay clamped high") << json("{'kind':'capture','mode':'screen','delayMs':90000}") << true
                                            << Command::capture(CaptureMode::Screen, OutputAction::Default, 60000);
        QTest::newRow("negative delay") << json("{'kind':'capture','mode':'screen','delayMs':-5}") << true
                                        << Command::capture(CaptureMode::Screen, OutputAction::Default, 0);
        // 2.5 becomes 0; it is neither rounded nor cut to 2.
        QTest::newRow("fractional delay") << json("{'kind':'capture','mode':'screen','delayMs':2.5}") << true
                                          << Command::capture(CaptureMode::Screen, OutputAction::Default, 0);
        QTest::newRow("delay as text") << json("{'kind':'capture','mode':'screen','delayMs':'500'}") << true
                                       << Command::capture(CaptureMode::Screen, OutputAction::Default, 0);
        // 1e300 fits no integer type, and converting such a double to one is undefined in C++, so
        // the limit has to be applied before the conversion.
        QTest::newRow("huge delay") << json("{'kind':'capture','mode':'screen','delayMs':1e300}") << true
                                    << Command::capture(CaptureMode::Screen, OutputAction::Default, 60000);
        QTest::newRow("mode letter case") << json("{'kind':'capture','mode':'Window'}") << true
                                          << Command::capture(CaptureMode::Window, OutputAction::Default, 0);
        QTest::newRow("save-as accepted on the wire")
            << json("{'kind':'capture','mode':'region','action':'save-as'}") << true
            << Command::capture(CaptureMode::Region, OutputAction::SaveAs, 0);
        QTest::newRow("show drops path") << json("{'kind':'show','path':'/etc/passwd'}") << true
                                         << ofKind(Command::Kind::Show);
        // An edit command has no use for a mode, so even an invalid one does not get it refused.
        QTest::newRow("extra members ignored") << json("{'kind':'edit','path':'/a.png','mode':'nonsense','x':1}")
                                               << true << ofKind(Command::Kind::Edit, QStringLiteral("/a.png"));

        // The kind has to match in letter case, unlike the mode: 'Window' is accepted above,
        // 'Capture' is not.
        QTest::newRow("kind letter case") << json("{'kind':'Capture','mode':'region'}") << false << Command();
        QTest::newRow("missing kind") << json("{'mode':'region'}") << false << Command();
        QTest::newRow("kind not text") << json("{'kind':3}") << false << Command();
        QTest::newRow("capture without mode") << json("{'kind':'capture'}") << false << Command();
        QTest::newRow("unknown action") << json("{'kind':'capture','mode':'region','action':'print'}") << false
                                        << Command();
        // A null action is not the same as a missing one: without the member the action is
        // Default, with null the command is refused.
        QTest::newRow("action not text") << json("{'kind':'capture','mode':'region','action':null}") << false
                                         << Command();
        // Valid JSON, and its element would be a valid command, but the top level has to be an
        // object.
        QTest::newRow("array") << json("[{'kind':'show'}]") << false << Command();
        QTest::newRow("not json") << QByteArray("show") << false << Command();
        QTest::newRow("empty") << QByteArray() << false << Command();
        QTest::newRow("truncated") << json("{'kind':'sh") << false << Command();
    }

    void deserializes()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, accepted);
        const std::optional<Command> command = Command::deserialize(json);
        QCOMPARE(command.has_value(), accepted);
        if (accepted) {
            QFETCH(Command, expected);
            // Comes before the == check because a failure here prints both JSON texts, while
            // QVERIFY would just report false.
            QCOMPARE(command->serialize(), expected.serialize());
            QVERIFY(*command == expected);
        }
    }
};

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(tst_Command)
#include "tst_Command.moc"
