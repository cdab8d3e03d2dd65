// Drives the real executable on the test X server: a setup file handed over on the command line
// is reviewed in its dialog, applied through its buttons, its keys land in the keychain and
// nowhere else, and the history command opens the history window.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "settings/AppSettings.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "settings/SetupFile.h"
#include "support/DesktopTools.h"
#include "support/ProgramRun.h"
#include "support/SecretJobs.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

QByteArray setupFile(const QString &endpointHost, const QString &secret, const QString &token)
{
    // The outer QString() matters where + yields a QStringBuilder expression, which does not
    // convert to a JSON value in one step.
    const QJsonObject storage {
        { QStringLiteral("endpoint"), QString(QStringLiteral("https://") + endpointHost) },
        { QStringLiteral("region"), QStringLiteral("eu-2") },
        { QStringLiteral("bucket"), QStringLiteral("team-shots") },
        { QStringLiteral("accessKeyId"), QStringLiteral("AKIDTEAM") },
        { QStringLiteral("secretAccessKey"), secret },
    };
    const QJsonObject links { { QStringLiteral("token"), token },
        { QStringLiteral("domain"), QString(QStringLiteral("go.") + setup::makerDomain()) } };
    const QJsonObject top { { QStringLiteral("type"), QStringLiteral("ivoreld.setup") },
        { QStringLiteral("version"), 1 }, { QStringLiteral("name"), QStringLiteral("Team screenshots") },
        { QStringLiteral("storage"), storage }, { QStringLiteral("links"), links } };
    // toJson() indents by default and writes one space after each colon. refusedFileSaysWhy()
    // relies on this when it replaces the version in the text.
    return QJsonDocument(top).toJson();
}

} // namespace

// Each test gets a new home folder and a new program process. Commands go in through send(), and
// the results are read from outside: window titles, the log, the settings file and the keychain.
class tst_ApplicationSetupImport : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_program;

    // Gives the full path, or an empty string when the file could not be opened or was not written
    // in full. The QFile is closed as it goes out of scope, so the program finds the whole content
    // when it opens the path.
    QString writeSetupFile(const QString &name, const QByteArray &content) const
    {
        const QString folder = m_home->home() + QStringLiteral("/Downloads");
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() ? file.fileName() : QString();
    }
private Q_SLOTS:
    void initTestCase()
    {
        for (const char *program : { "xdotool" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP("xdotool is needed");
        }
        // A skip in initTestCase() skips the tests of this class too, so a machine without the
        // test desktop reports them as skipped and not as failed.
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("Needs the test desktop: run through scripts/with-services");
    }

    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        // Off at the start, so that finding it on after the import shows that the import switched
        // it on.
        settings.uploadAfterCapture = false;
        m_home->writeSettings(settings);
        // Started after the settings are written, so the program finds them when it comes up.
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
        QVERIFY(m_program->start());
    }

    void cleanup()
    {
        // The program goes before the home folder it was started with.
        m_program.reset();
        m_home.reset();
    }

    void appliedFileGoesToSettingsAndKeychainOnly()
    {
        // The time in milliseconds makes both keys new for each run. A value left in the keychain
        // by an earlier run cannot pass for this one, and the search through the home folder finds
        // no chance match.
        const QString secret = QStringLiteral("Sx9-%1").arg(QDateTime::currentMSecsSinceEpoch());
        const QString token = QStringLiteral("Tk7-%1").arg(QDateTime::currentMSecsSinceEpoch());
        const QString path = writeSetupFile(QStringLiteral("team.ivoreld"),
            setupFile(QString(QStringLiteral("eu-2.cellarium.") + setup::makerDomain()), secret, token));
        QVERIFY(!path.isEmpty());
        QVERIFY(m_program->send({ QStringLiteral("import"), path }));

        QByteArray review;
        // The assignment is part of the polled expression, so review holds the window found by the
        // last try once the wait ends.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(review = test::visibleWindow(QStringLiteral("^Import Setup File$"))).isEmpty(), 15000);
        QVERIFY(test::pressKey(review, QStringLiteral("Return"))); // "Apply" is the default button
        QByteArray question;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(question = test::visibleWindow(QStringLiteral("^Delete the Setup File\\?$"))).isEmpty(), 15000);
        QVERIFY(test::pressKey(question, QStringLiteral("Return"))); // "Delete File" is the default
        // The deletion happens in the other process, so the log line is awaited before the file is
        // looked for.
        QVERIFY(m_program->waitForLog("Deleted setup file"));
        QVERIFY(!QFile::exists(path));
        QVERIFY(m_program->log().contains("Applying setup file: storage links"));

        // Opened by path, because a plain QSettings would read the settings of the test process
        // and not those of the program.
        QSettings settings(m_home->settingsPath(), QSettings::IniFormat);
        const AppSettings applied = AppSettings::load(settings);
        QCOMPARE(applied.storageBucket, QStringLiteral("team-shots"));
        QCOMPARE(applied.storageAccessKeyId, QStringLiteral("AKIDTEAM"));
        QCOMPARE(applied.linksDomain, QString(QStringLiteral("go.") + setup::makerDomain()));
        QVERIFY(applied.uploadAfterCapture); // the first bucket switches uploading on

        SecretStore store(QStringLiteral("Ivoreld"));
        // Polled, as the key may reach the keychain later than the settings reach their file.
        QTRY_COMPARE_WITH_TIMEOUT(
            test::readSecret(store, QLatin1String(secret::kStorageSecretKey)).value, secret, 10000);
        QCOMPARE(test::readSecret(store, QLatin1String(secret::kLinksApiKey)).value, token);
        // Neither key is anywhere in the home folder: not in the settings, the log or a cache.
        QCOMPARE(m_home->filesContaining(secret.toUtf8()), QStringList());
        QCOMPARE(m_home->filesContaining(token.toUtf8()), QStringList());
    }

    void foreignFileIsCancelledByEnter()
    {
        // This host is not under setup::makerDomain(), unlike the one in the test before. The same
        // Return key therefore cancels instead of applying.
        const QString path = writeSetupFile(QStringLiteral("other.ivoreld"),
            setupFile(QStringLiteral("s3.elsewhere.example.net"), QStringLiteral("abc"), QStringLiteral("def")));
        QVERIFY(m_program->send({ QStringLiteral("import"), path }));
        QByteArray review;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(review = test::visibleWindow(QStringLiteral("^Import Setup File$"))).isEmpty(), 15000);
        QVERIFY(test::pressKey(review, QStringLiteral("Return"))); // Cancel is the default here
        // Waits until the program has decided. The checks below look for something that did not
        // happen, and would pass too early without this.
        QVERIFY(m_program->waitForLog("Setup file not applied"));
        QVERIFY(QFile::exists(path));
        QSettings settings(m_home->settingsPath(), QSettings::IniFormat);
        QVERIFY(AppSettings::load(settings).storageBucket.isEmpty());
    }

    void refusedFileSaysWhy()
    {
        QByteArray newer
            = setupFile(QString(QStringLiteral("s.") + setup::makerDomain()), QStringLiteral("a"), QStringLiteral("b"));
        // Changes the finished text from version 1 to 3. If the text did not match, the file would
        // stay valid and the wait for the refusal below would fail.
        newer.replace("\"version\": 1", "\"version\": 3");
        const QString path = writeSetupFile(QStringLiteral("newer.ivoreld"), newer);
        QVERIFY(m_program->send({ QStringLiteral("import"), path }));
        QVERIFY(m_program->waitForLog("Setup file refused: This setup file was made for a newer version of Ivoreld."));
        QByteArray box;
        // The refusal has the same title as the review dialog, so the log line above is what tells
        // the two apart.
        QTRY_VERIFY_WITH_TIMEOUT(!(box = test::visibleWindow(QStringLiteral("^Import Setup File$"))).isEmpty(), 15000);
        QVERIFY(test::pressKey(box, QStringLiteral("Escape")));
        // The first box must be gone before the next import, or the next search would find it
        // again and take it for the new one.
        QTRY_VERIFY(test::visibleWindow(QStringLiteral("^Import Setup File$")).isEmpty());
        // A second import works once the first has ended.
        QVERIFY(m_program->send({ QStringLiteral("import"), path }));
        QTRY_VERIFY_WITH_TIMEOUT(!(box = test::visibleWindow(QStringLiteral("^Import Setup File$"))).isEmpty(), 15000);
        QVERIFY(test::pressKey(box, QStringLiteral("Escape")));
    }

    void historyCommandOpensTheWindow()
    {
        QVERIFY(m_program->send({ QStringLiteral("history") }));
        QTRY_VERIFY_WITH_TIMEOUT(!test::visibleWindow(QStringLiteral("^Upload History — Ivoreld$")).isEmpty(), 15000);
        QVERIFY(!m_program->log().contains("not available"));
        // A second command raises the same window.
        QVERIFY(m_program->send({ QStringLiteral("history") }));
        // A second window that does not come cannot be polled for, so one gets half a second to
        // appear before the count.
        QTest::qWait(500);
        // The pattern is shorter than the one above, so a second window with another ending in its
        // title would be counted too.
        const QList<QByteArray> windows = test::visibleWindows(QStringLiteral("^Upload History"));
        QCOMPARE(windows.size(), 1);
    }
};

// This process opens no window of its own. It needs just a QCoreApplication, whose event loop
// serves the waits.
QTEST_GUILESS_MAIN(tst_ApplicationSetupImport)
#include "tst_ApplicationSetupImport.moc"
