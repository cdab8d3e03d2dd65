// The real executable on the test X server, with real keys and pointer through xdotool: what
// would open a window or ask a question while a capture holds the screen (a setup file handed
// over, the first-start wizard) waits for the capture to end, so that the keys and clicks the
// user means for the capture reach the capture and nothing else.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "settings/AppSettings.h"
#include "settings/SetupFile.h"
#include "support/DesktopTools.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

const QString kOverlayTitle = QStringLiteral("^Ivoreld capture$");
const QString kReviewTitle = QStringLiteral("^Import Setup File$");
const QString kWizardTitle = QStringLiteral("^Welcome to Ivoreld$");

bool xdotool(const QStringList &arguments)
{
    return test::runTool(QStringLiteral("xdotool"), arguments);
}

// A setup file for the maker's own storage: its review applies it on Return.
QByteArray makersSetupFile()
{
    const QJsonObject storage {
        { QStringLiteral("endpoint"), QString(QStringLiteral("https://eu-2.cellarium.") + setup::makerDomain()) },
        { QStringLiteral("region"), QStringLiteral("eu-2") },
        { QStringLiteral("bucket"), QStringLiteral("team-shots") },
        { QStringLiteral("accessKeyId"), QStringLiteral("AKIDTEAM") },
        { QStringLiteral("secretAccessKey"), QStringLiteral("secret-of-the-team") },
    };
    const QJsonObject top { { QStringLiteral("type"), QStringLiteral("ivoreld.setup") },
        { QStringLiteral("version"), 1 }, { QStringLiteral("name"), QStringLiteral("Team screenshots") },
        { QStringLiteral("storage"), storage } };
    return QJsonDocument(top).toJson();
}

int visibleOverlays()
{
    return int(test::visibleWindows(kOverlayTitle).size());
}

bool visible(const QString &title)
{
    return !test::visibleWindow(title).isEmpty();
}

// Pressed as the user presses it: to whatever window has the keyboard, none activated first.
bool press(const QString &key)
{
    return xdotool({ QStringLiteral("key"), key });
}

bool drag(const QPoint &from, const QPoint &to)
{
    return xdotool({ QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
        QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
        QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2), QStringLiteral("mousemove"),
        QString::number(to.x()), QString::number(to.y()), QStringLiteral("mouseup"), QStringLiteral("1") });
}

} // namespace

class tst_QuestionsAfterCapture : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_program;

    QString captureFolder() const { return m_home->home() + QStringLiteral("/Captures"); }
    QStringList captures() const { return QDir(captureFolder()).entryList(QDir::Files); }

    void writeSettings(bool onboardingDone)
    {
        AppSettings settings;
        settings.onboardingDone = onboardingDone;
        settings.checkForUpdates = false;
        settings.uploadAfterCapture = false;
        settings.copyImageToClipboard = false;
        settings.showNotifications = false;
        settings.saveToDisk = true;
        settings.openEditor = false;
        settings.saveDirectory = captureFolder();
        m_home->writeSettings(settings);
    }

    AppSettings savedSettings() const
    {
        QSettings file(m_home->settingsPath(), QSettings::IniFormat);
        return AppSettings::load(file);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is needed");
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("Needs the test desktop: run through scripts/with-services");
    }

    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        QVERIFY(QDir().mkpath(captureFolder()));
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
        // The pointer rests away from the region the tests select.
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("790") });
    }

    void cleanup()
    {
        m_program.reset();
        m_home.reset();
        // A secret an applied setup file stored would change what the next test's settings dialog asks for.
        test::clearProgramSecrets();
    }

    void setupFileReviewWaitsForTheCapture()
    {
        writeSettings(true);
        QVERIFY(m_program->start());
        const QString path = m_home->home() + QStringLiteral("/team.ivoreld");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(makersSetupFile()) > 0);
        file.close();

        QVERIFY(m_program->send({ QStringLiteral("capture"), QStringLiteral("region") }));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 2, 15000);
        QVERIFY(drag(QPoint(200, 150), QPoint(400, 300)));
        QVERIFY(m_program->send({ QStringLiteral("import"), path }));
        QVERIFY(m_program->waitForLog("\"kind\":\"import\""));
        // Nothing shows over (or under) the capture.
        QVERIFY(!visible(kReviewTitle));

        // The Return the user means for the capture confirms the capture.
        QVERIFY(press(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 0, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(captures().size(), 1, 15000);
        // Then the review comes, with nothing applied yet.
        QTRY_VERIFY_WITH_TIMEOUT(visible(kReviewTitle), 15000);
        QVERIFY(savedSettings().storageBucket.isEmpty());
        QVERIFY(!m_program->log().contains("Applying setup file"));
        QVERIFY(QFile::exists(path));

        // It is a review like any other: Return applies the file now that the user can see it.
        QVERIFY(test::pressKey(test::visibleWindow(kReviewTitle), QStringLiteral("Return")));
        QVERIFY(m_program->waitForLog("Applying setup file: storage"));
        QTRY_COMPARE_WITH_TIMEOUT(savedSettings().storageBucket, QStringLiteral("team-shots"), 10000);
        const QString question = QStringLiteral("^Delete the Setup File\\?$");
        QTRY_VERIFY_WITH_TIMEOUT(visible(question), 15000);
        QVERIFY(test::pressKey(test::visibleWindow(question), QStringLiteral("Escape")));
        QTRY_VERIFY(!visible(question));
        QVERIFY(QFile::exists(path));
    }

    void firstStartWizardWaitsForTheCapture_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("saved");

        QTest::newRow("confirmed with Return") << QStringLiteral("Return") << 1;
        QTest::newRow("cancelled with Escape") << QStringLiteral("Escape") << 0;
    }

    void firstStartWizardWaitsForTheCapture()
    {
        QFETCH(QString, key);
        QFETCH(int, saved);
        // The very first start asks for a capture: the wizard would be due at once.
        writeSettings(false);
        QVERIFY(m_program->start(
            m_program->environment(), "Keychain read", { QStringLiteral("capture"), QStringLiteral("region") }));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 2, 15000);
        QVERIFY(QTest::qWaitFor(
            [&] { return visible(kWizardTitle) || m_program->log().contains("onboarding wizard waits"); }, 15000));
        QVERIFY(!visible(kWizardTitle));

        // The clicks and the key reach the capture.
        QVERIFY(drag(QPoint(200, 150), QPoint(400, 300)));
        QVERIFY(press(key));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 0, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(int(captures().size()), saved, 15000);

        // Then the wizard comes, and stays until the user answers it.
        QTRY_VERIFY_WITH_TIMEOUT(visible(kWizardTitle), 15000);
        QVERIFY(!m_program->log().contains("Onboarding cancelled"));
        QVERIFY(!savedSettings().onboardingDone);
        QVERIFY(test::pressKey(test::visibleWindow(kWizardTitle), QStringLiteral("Escape")));
        QVERIFY(m_program->waitForLog("Onboarding cancelled"));
    }

    // A window that was open, and had the keyboard, when the capture began makes way for it and
    // takes none of its keys.
    void openWizardTakesNoKeyOfTheCapture()
    {
        writeSettings(false);
        QVERIFY(m_program->start());
        QTRY_VERIFY_WITH_TIMEOUT(visible(kWizardTitle), 15000);
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"),
            QString::fromLatin1(test::visibleWindow(kWizardTitle)) }));

        QVERIFY(m_program->send({ QStringLiteral("capture"), QStringLiteral("region") }));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 2, 15000);
        QVERIFY(!visible(kWizardTitle));
        QVERIFY(press(QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 0, 15000);

        QTRY_VERIFY_WITH_TIMEOUT(visible(kWizardTitle), 15000);
        QVERIFY(!m_program->log().contains("Onboarding cancelled"));
        QVERIFY(!savedSettings().onboardingDone);
    }
};

QTEST_GUILESS_MAIN(tst_QuestionsAfterCapture)
#include "tst_QuestionsAfterCapture.moc"
