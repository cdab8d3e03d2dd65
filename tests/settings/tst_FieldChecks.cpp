// What a hand-edited setting must be before it is saved: every field's bad values, and the rule
// that the Links API key goes only to https or to this computer.
#include <QTest>

#include "settings/AppSettings.h"
#include "settings/FieldChecks.h"

using namespace ivoreld;

// Pins the checks in fieldcheck with tables: a _data slot lists inputs and wanted results, and the
// slot of the same name runs once per row. The small checks on one address come first, then whole
// AppSettings records go through problems(), which must report the right field with the right
// text. Hotkeys need a map of several modes, so they are tested by hand instead of by table. The
// tests share no state, since each builds its own settings, and they can run in any order.
class tst_FieldChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void httpUrls_data();
    void httpUrls();
    void linksAddresses_data();
    void linksAddresses();
    void recordProblems_data();
    void recordProblems();
    void duplicateHotkeysNameBothModes();
    void defaultsHaveNoProblem();
};

void tst_FieldChecks::httpUrls_data()
{
    // Column names and types must match the QFETCH calls in httpUrls(), because Qt Test looks them
    // up by name at run time and not at compile time.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("allowEmpty");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("https") << "https://s3.example.com" << false << true;
    QTest::newRow("http") << "http://s3.example.com:9000/prefix" << false << true;
    // Text made of blanks counts as empty, so this row and the next give opposite results purely
    // through allowEmpty.
    QTest::newRow("blank, empty allowed") << "   " << true << true;
    QTest::newRow("blank, empty refused") << "  " << false << false;
    QTest::newRow("no scheme") << "s3.example.com" << false << false;
    QTest::newRow("other scheme") << "ftp://s3.example.com" << false << false;
    QTest::newRow("no host") << "https://" << false << false;
    // Valid ports run from 1 to 65535. The next rows sit on both sides of the upper limit, and
    // 99999 is tried with a path behind it as well.
    QTest::newRow("port 0") << "https://s3.example.com:0" << false << false;
    QTest::newRow("port 65535") << "https://s3.example.com:65535" << false << true;
    QTest::newRow("port 65536") << "https://s3.example.com:65536" << false << false;
    QTest::newRow("port 99999") << "https://s3.example.com:99999/x" << false << false;
    QTest::newRow("negative port") << "https://s3.example.com:-1" << false << false;
    // A colon with no digits is refused, so it is not treated like an address that leaves the port
    // out.
    QTest::newRow("empty port") << "https://s3.example.com:" << false << false;
    QTest::newRow("blank inside") << "https://s3 example.com" << false << false;
}

void tst_FieldChecks::httpUrls()
{
    QFETCH(QString, text);
    QFETCH(bool, allowEmpty);
    QFETCH(bool, accepted);
    QCOMPARE(fieldcheck::isHttpUrl(text, allowEmpty), accepted);
}

void tst_FieldChecks::linksAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("https") << "https://links.example.com/api" << true;
    // The scheme is compared without regard to case, so capitals do not turn an https address into
    // a refused one.
    QTest::newRow("https in capitals") << "HTTPS://links.example.com/api" << true;
    QTest::newRow("http elsewhere") << "http://links.example.com/api" << false;
    // A private network address is still another machine, so plain http is refused there just as
    // it is on the public internet.
    QTest::newRow("http to a private address") << "http://192.168.1.10/api" << false;
    QTest::newRow("http localhost") << "http://localhost:8080/api" << true;
    QTest::newRow("http LOCALHOST") << "http://LOCALHOST/api" << true;
    QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:5000/api" << true;
    QTest::newRow("http 127.8.9.10") << "http://127.8.9.10/api" << true;
    // In a URL an IPv6 host stands in brackets, which keeps its colons apart from the one before
    // the port.
    QTest::newRow("http ::1") << "http://[::1]:5000/api" << true;
    // Everything before the @ is user info and the real host is links.example.com. A search for
    // localhost in the raw text would accept this and send the key there.
    QTest::newRow("user info naming localhost") << "http://localhost@links.example.com/api" << false;
    // The host must equal localhost as a whole. A prefix match would let this remote name through.
    QTest::newRow("localhost as a subdomain") << "http://localhost.example.com/api" << false;
    QTest::newRow("no scheme") << "links.example.com/api" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_FieldChecks::linksAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    // The check answers with a message for the user, and an empty string means that the address is
    // allowed.
    const QString problem = fieldcheck::linksAddressProblem(address);
    QCOMPARE(problem.isEmpty(), allowed);
    if (!allowed)
        QVERIFY(problem.contains(QLatin1String("https://")));
    // The whole record is refused for the same address.
    AppSettings settings;
    // The other fields keep their defaults, which defaultsHaveNoProblem() shows to be free of
    // problems when no secret is given.
    settings.linksApiBaseUrl = address;
    bool named = false;
    // Looks for the field name and not for a text, because a malformed address and a plain http
    // address need not be reported in the same words.
    for (const fieldcheck::Problem &found : fieldcheck::problems(settings, QString()))
        named = named || found.field == QLatin1String("linksApiBaseUrl");
    QCOMPARE(named, !allowed);
}

void tst_FieldChecks::recordProblems_data()
{
    // A suffix after a plus sign changes the starting record and is cut off before the field is
    // looked up: +noKeyId clears the access key id, +off turns saving to disk off.
    QTest::addColumn<QString>("field");
    // Values travel as text for all fields. recordProblems() turns the one for jpegQuality into a
    // number.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("expected"); // empty: no problem

    // Built from the default endpoint, so the expected text follows when that default changes.
    const QString endpoint
        = QStringLiteral("The Cellarium endpoint must be a URL such as %1.").arg(AppSettings::defaultStorageEndpoint());
    QTest::newRow("endpoint without scheme") << "storageEndpoint"
                                             << "s3.example.com"
                                             << "" << endpoint;
    QTest::newRow("endpoint empty") << "storageEndpoint"
                                    << ""
                                    << "" << endpoint;
    QTest::newRow("endpoint port out of range") << "storageEndpoint"
                                                << "https://s3.example.com:70000"
                                                << "" << endpoint;
    // Plain http is accepted for the storage endpoint.
    QTest::newRow("endpoint over http") << "storageEndpoint"
                                        << "http://127.0.0.1:9000"
                                        << ""
                                        << "";
    // The custom domain is optional, so empty passes here while an empty endpoint does not.
    QTest::newRow("custom domain empty") << "storagePublicBaseUrl"
                                         << ""
                                         << ""
                                         << "";
    QTest::newRow("custom domain without scheme")
        << "storagePublicBaseUrl"
        << "shots.example.com"
        << ""
        << "The custom domain must be a URL such as https://shots.example.com.";
    QTest::newRow("custom domain port 0") << "storagePublicBaseUrl"
                                          << "https://shots.example.com:0"
                                          << ""
                                          << "The custom domain must be a URL such as https://shots.example.com.";
    // The record starts with the key id AKID. That alone means storage is being set up, which
    // makes the bucket required.
    QTest::newRow("bucket empty with a key id") << "storageBucket"
                                                << ""
                                                << ""
                                                << "Enter the bucket your screenshots are uploaded to.";
    // A secret without a key id also counts as setting up storage, and a bucket of blanks counts
    // as empty.
    QTest::newRow("bucket blank with only a secret") << "storageBucket+noKeyId"
                                                     << "   "
                                                     << "s3cret"
                                                     << "Enter the bucket your screenshots are uploaded to.";
    // With neither key id nor secret, storage is not in use and the bucket may stay empty.
    QTest::newRow("bucket empty, storage not set up") << "storageBucket+noKeyId"
                                                      << ""
                                                      << ""
                                                      << "";
    QTest::newRow("region empty with a key id") << "storageRegion"
                                                << " "
                                                << ""
                                                << "Enter the region of the bucket, such as us-east-1.";
    // linksAddressProblem() refuses this address too, yet the record must report it once, with the
    // general URL text.
    QTest::newRow("links url without scheme")
        << "linksApiBaseUrl"
        << "links.example.com/api"
        << ""
        << QStringLiteral("The Links API URL must be a URL such as %1.").arg(AppSettings::defaultLinksApiBaseUrl());
    QTest::newRow("links url port out of range")
        << "linksApiBaseUrl"
        << "https://links.example.com:123456/api"
        << ""
        << QStringLiteral("The Links API URL must be a URL such as %1.").arg(AppSettings::defaultLinksApiBaseUrl());
    // The message quotes the name after trimming, so two blanks appear as an empty pair of quotes.
    QTest::newRow("file name blank") << "fileNameTemplate"
                                     << "  "
                                     << ""
                                     << "The file name \"\" leaves no name. Use letters, digits or %Y, %m, %d, %H, "
                                        "%M, %S.";
    QTest::newRow("file name of dots") << "fileNameTemplate"
                                       << ".."
                                       << ""
                                       << "The file name \"..\" leaves no name. Use letters, digits or %Y, %m, %d, "
                                          "%H, %M, %S.";
    QTest::newRow("file name of one dot") << "fileNameTemplate"
                                          << "."
                                          << ""
                                          << "The file name \".\" leaves no name. Use letters, digits or %Y, %m, %d, "
                                             "%H, %M, %S.";
    // Dots are refused when nothing else is left. Between other characters they are an ordinary
    // part of the name.
    QTest::newRow("file name with dots inside") << "fileNameTemplate"
                                                << "a.b"
                                                << ""
                                                << "";
    QTest::newRow("file name of tokens") << "fileNameTemplate"
                                         << "%Y"
                                         << ""
                                         << "";
    QTest::newRow("upload folder empty") << "storagePathTemplate"
                                         << ""
                                         << ""
                                         << "";
    // Split at the slashes, this leaves just the parts .. and . and neither names a folder. Truly
    // empty text is fine, as the row above shows.
    QTest::newRow("upload folder of slashes and dots")
        << "storagePathTemplate"
        << "/../."
        << ""
        << "The upload folder \"/../.\" names no folder. Leave it empty to upload to the top of the bucket.";
    // The range 1 to 100 includes its ends: 0 and 101 are the nearest values outside it, and 100
    // must pass.
    QTest::newRow("quality 0") << "jpegQuality"
                               << "0"
                               << ""
                               << "The quality must be between 1 and 100 %.";
    QTest::newRow("quality 101") << "jpegQuality"
                                 << "101"
                                 << ""
                                 << "The quality must be between 1 and 100 %.";
    QTest::newRow("quality 100") << "jpegQuality"
                                 << "100"
                                 << ""
                                 << "";
    // This row relies on saveToDisk being on by default, as the test does not set it.
    QTest::newRow("folder empty while saving") << "saveDirectory"
                                               << ""
                                               << ""
                                               << "Choose a folder for saved screenshots.";
    QTest::newRow("folder empty, not saving") << "saveDirectory+off"
                                              << ""
                                              << ""
                                              << "";
}

void tst_FieldChecks::recordProblems()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, secret);
    QFETCH(QString, expected);

    AppSettings settings;
    // Bucket and key id are filled in, so storage counts as set up and a row that spoils one field
    // yields exactly one problem.
    settings.storageBucket = QStringLiteral("shots");
    settings.storageAccessKeyId = QStringLiteral("AKID");
    // Both suffixes must be read before the field name is cut at the plus sign below, since they
    // are gone afterwards.
    if (field.endsWith(QLatin1String("+noKeyId")))
        settings.storageAccessKeyId.clear();
    if (field.endsWith(QLatin1String("+off")))
        settings.saveToDisk = false;
    // Turns storageBucket+noKeyId into storageBucket. The short name selects the member and is
    // also what the reported problem must carry.
    field = field.section(QLatin1Char('+'), 0, 0);
    if (field == QLatin1String("storageEndpoint"))
        settings.storageEndpoint = value;
    else if (field == QLatin1String("storagePublicBaseUrl"))
        settings.storagePublicBaseUrl = value;
    else if (field == QLatin1String("storageBucket"))
        settings.storageBucket = value;
    else if (field == QLatin1String("storageRegion"))
        settings.storageRegion = value;
    else if (field == QLatin1String("linksApiBaseUrl"))
        settings.linksApiBaseUrl = value;
    else if (field == QLatin1String("fileNameTemplate"))
        settings.fileNameTemplate = value;
    else if (field == QLatin1String("storagePathTemplate"))
        settings.storagePathTemplate = value;
    else if (field == QLatin1String("jpegQuality"))
        settings.jpegQuality = value.toInt();
    else if (field == QLatin1String("saveDirectory"))
        settings.saveDirectory = value;
    else
        QFAIL("unknown field");

    const QList<fieldcheck::Problem> problems = fieldcheck::problems(settings, secret);
    if (expected.isEmpty()) {
        // value(0) returns a default Problem for an empty list where first() would not be allowed,
        // so the message can be built even when nothing is wrong.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.value(0).text));
        return;
    }
    // Comes before first(), which needs a non-empty list, and also catches a fault that is
    // reported twice.
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems.first().field, field);
    QCOMPARE(problems.first().text, expected);
}

void tst_FieldChecks::duplicateHotkeysNameBothModes()
{
    QMap<CaptureMode, QKeySequence> hotkeys;
    hotkeys.insert(CaptureMode::Region, QKeySequence(Qt::Key_Print));
    hotkeys.insert(CaptureMode::Window, QKeySequence(Qt::Key_Print));
    // Three modes without a key share the same empty sequence, and this must not count as a
    // duplicate.
    hotkeys.insert(CaptureMode::Screen, QKeySequence());
    hotkeys.insert(CaptureMode::AllScreens, QKeySequence());
    hotkeys.insert(CaptureMode::LastRegion, QKeySequence());
    QMap<CaptureMode, QString> problems = fieldcheck::hotkeyProblems(hotkeys);
    QCOMPARE(problems.size(), 1);
    // The message shows the key in the platform's own spelling, so the expected text is built the
    // same way.
    const QString print = QKeySequence(Qt::Key_Print).toString(QKeySequence::NativeText);
    // The problem is filed under Window, the later of the two modes, and its text names the mode
    // that already holds the key first.
    QCOMPARE(problems.value(CaptureMode::Window),
        QStringLiteral("%1 is used for both \"Region\" and \"Window\".").arg(print));

    // A third use is a second problem; empty keys are never duplicates.
    hotkeys.insert(CaptureMode::LastRegion, QKeySequence(Qt::Key_Print));
    problems = fieldcheck::hotkeyProblems(hotkeys);
    // Three modes on one key give two problems and not three, because Region as first holder is
    // not reported.
    QCOMPARE(problems.size(), 2);
    QVERIFY(problems.contains(CaptureMode::LastRegion));

    AppSettings settings;
    settings.hotkeys = hotkeys;
    const QList<fieldcheck::Problem> all = fieldcheck::problems(settings, QString());
    QCOMPARE(all.size(), 2);
    // In the whole record a hotkey problem is named hotkeys/ plus the mode's own id, and Window
    // comes before LastRegion.
    QCOMPARE(all.at(0).field, QStringLiteral("hotkeys/window"));
    QCOMPARE(all.at(1).field, QStringLiteral("hotkeys/last-region"));
}

void tst_FieldChecks::defaultsHaveNoProblem()
{
    // A fresh record with no secret must be savable as it stands. A new default that breaks a rule
    // shows up here with its text.
    const QList<fieldcheck::Problem> problems = fieldcheck::problems(AppSettings(), QString());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.value(0).text));
}

// Starts a QCoreApplication instead of a GUI application, so these checks run without a display.
QTEST_GUILESS_MAIN(tst_FieldChecks)
#include "tst_FieldChecks.moc"
