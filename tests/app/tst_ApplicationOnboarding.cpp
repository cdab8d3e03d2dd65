// The real executable on the test X server with a fresh home: the first start opens the wizard,
// Cancel ends onboarding for good, Finish hands the typed settings to the settings file and the
// keys to the keychain only, and a setup file opened meanwhile is imported into the wizard.
#include <QDateTime>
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

const QString kWizardTitle = QStringLiteral("^Welcome to Ivoreld$");

bool activate(const QByteArray &window)
{
    return test::runTool(QStringLiteral("xdotool"),
        { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window) });
}

// Keys and text into the window, as the user would give them with it focused.
bool press(const QByteArray &window, const QStringList &keys)
{
    return activate(window)
        && test::runTool(QStringLiteral("xdotool"),
            QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"),
                QStringLiteral("--clearmodifiers") }
                + keys);
}

bool type(const QByteArray &window, const QString &text)
{
    return activate(window)
        && test::runTool(QStringLiteral("xdotool"),
            { QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                QStringLiteral("--clearmodifiers"), text });
}

} // namespace

class tst_ApplicationOnboarding : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_program;

    QByteArray waitForWizard() const
    {
        QByteArray window;
        if (!QTest::qWaitFor([&] { return !(window = test::visibleWindow(kWizardTitle)).isEmpty(); }, 15000))
            return {};
        return window;
    }
    AppSettings savedSettings() const
    {
        QSettings file(m_home->settingsPath(), QSettings::IniFormat);
        return AppSettings::load(file);
    }
    static QString unique(const char *prefix)
    {
        return QString::fromLatin1(prefix) + QString::number(QDateTime::currentMSecsSinceEpoch());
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
        m_home = std::make_unique<test::TestEnvironment>(test::TestEnvironment::Onboarding::Pending);
        // The start-up choices are not what these tests look at; keep updates quiet.
        QSettings file(m_home->settingsPath(), QSettings::IniFormat);
        file.setValue(QStringLiteral("updates/check"), false);
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
    }

    void cleanup()
    {
        m_program.reset();
        // The keychain outlives the test home: secrets a finished wizard stored would reach the
        // next test's program, whose settings then need a bucket to go with them.
        SecretStore store(QStringLiteral("Ivoreld"));
        test::writeSecret(store, QLatin1String(secret::kStorageSecretKey), QString());
        test::writeSecret(store, QLatin1String(secret::kLinksApiKey), QString());
        m_home.reset();
    }

    void cancelEndsOnboardingForGood()
    {
        QVERIFY(m_program->start());
        const QByteArray wizard = waitForWizard();
        QVERIFY(!wizard.isEmpty());
        QVERIFY(press(wizard, { QStringLiteral("Escape") }));
        QVERIFY(m_program->waitForLog("Onboarding cancelled"));
        QTRY_VERIFY(test::visibleWindow(kWizardTitle).isEmpty());
        QVERIFY(savedSettings().onboardingDone);
        m_program->stop();

        const QByteArray before = m_program->log();
        QVERIFY(m_program->start());
        // A forwarded command is handled after everything the start queued: by the time the main
        // window shows, a wizard would have been opened.
        QVERIFY(m_program->send({ QStringLiteral("show") }));
        QTRY_VERIFY_WITH_TIMEOUT(!test::visibleWindow(QStringLiteral("^Ivoreld$")).isEmpty(), 15000);
        QVERIFY(test::visibleWindow(kWizardTitle).isEmpty());
        QCOMPARE(m_program->log().mid(before.size()).count("Showing the onboarding wizard"), 0);
    }

    void finishSavesTypedSettingsAndKeys()
    {
        const QString secret = unique("Sw1-");
        const QString token = unique("Tw1-");
        QVERIFY(m_program->start());
        const QByteArray wizard = waitForWizard();
        QVERIFY(!wizard.isEmpty());
        QVERIFY(press(wizard, { QStringLiteral("Return"), QStringLiteral("Return") })); // to the storage page
        // The bucket field has the focus; Tab walks the form.
        QVERIFY(type(wizard, QStringLiteral("my-shots")));
        QVERIFY(press(wizard, { QStringLiteral("Tab") }));
        QVERIFY(type(wizard, QStringLiteral("AKIDTYPED")));
        QVERIFY(press(wizard, { QStringLiteral("Tab") }));
        QVERIFY(type(wizard, secret));
        QVERIFY(press(wizard, { QStringLiteral("Return") })); // to Links, focus in the key field
        QVERIFY(type(wizard, token));
        QVERIFY(press(wizard, { QStringLiteral("Return") })); // to the finish page
        QTest::qWait(300);
        QVERIFY(press(wizard, { QStringLiteral("Return") })); // Finish
        QVERIFY(m_program->waitForLog("Onboarding finished"));
        QTRY_VERIFY(test::visibleWindow(kWizardTitle).isEmpty());

        const AppSettings saved = savedSettings();
        QVERIFY(saved.onboardingDone);
        QCOMPARE(saved.storageBucket, QStringLiteral("my-shots"));
        QCOMPARE(saved.storageAccessKeyId, QStringLiteral("AKIDTYPED"));
        QVERIFY(saved.uploadAfterCapture);
        QVERIFY(saved.linksEnabled);
        QVERIFY(!saved.checkForUpdates);
        SecretStore store(QStringLiteral("Ivoreld"));
        QTRY_COMPARE_WITH_TIMEOUT(
            test::readSecret(store, QLatin1String(secret::kStorageSecretKey)).value, secret, 10000);
        QCOMPARE(test::readSecret(store, QLatin1String(secret::kLinksApiKey)).value, token);
        QCOMPARE(m_home->filesContaining(secret.toUtf8()), QStringList());
        QCOMPARE(m_home->filesContaining(token.toUtf8()), QStringList());
        // Start at login was left on: the entry is there.
        QVERIFY(QFile::exists(m_home->configHome() + QStringLiteral("/autostart/com.tarvona.Ivoreld.desktop")));
    }

    void setupFileGoesIntoTheWizard()
    {
        const QString secret = unique("Sw2-");
        const QString token = unique("Tw2-");
        const QJsonObject storage {
            { QStringLiteral("endpoint"), QString(QStringLiteral("https://eu-2.cellarium.") + setup::makerDomain()) },
            { QStringLiteral("region"), QStringLiteral("eu-2") },
            { QStringLiteral("bucket"), QStringLiteral("team-shots") },
            { QStringLiteral("accessKeyId"), QStringLiteral("AKIDTEAM") }, { QStringLiteral("secretAccessKey"), secret }
        };
        const QJsonObject links { { QStringLiteral("token"), token },
            { QStringLiteral("domain"), QString(QStringLiteral("go.") + setup::makerDomain()) } };
        const QByteArray content = QJsonDocument(
            QJsonObject { { QStringLiteral("type"), QStringLiteral("ivoreld.setup") }, { QStringLiteral("version"), 1 },
                { QStringLiteral("storage"), storage },
                { QStringLiteral("links"),
                    links } }).toJson();
        const QString path = m_home->home() + QStringLiteral("/team.ivoreld");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        }
        QVERIFY(m_program->start());
        QByteArray wizard = waitForWizard();
        QVERIFY(!wizard.isEmpty());
        // Opened from the file manager while the wizard is up: reviewed over the wizard.
        QVERIFY(m_program->send({ QStringLiteral("import"), path }));
        QByteArray review;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(review = test::visibleWindow(QStringLiteral("^Import Setup File$"))).isEmpty(), 15000);
        QVERIFY(press(review, { QStringLiteral("Return") })); // Apply
        QTRY_VERIFY(test::visibleWindow(QStringLiteral("^Import Setup File$")).isEmpty());
        // Both sections came in: Next goes straight to the finish page, then Finish.
        QVERIFY(press(wizard, { QStringLiteral("Return") }));
        QTest::qWait(300);
        QVERIFY(press(wizard, { QStringLiteral("Return") }));
        QByteArray question;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(question = test::visibleWindow(QStringLiteral("^Delete the Setup File\\?$"))).isEmpty(), 15000);
        QVERIFY(press(question, { QStringLiteral("Return") })); // Delete File
        QVERIFY(m_program->waitForLog("Deleted setup file"));
        QVERIFY(!QFile::exists(path));
        // Only the wizard's Finish applied it: no second review, no direct import.
        QCOMPARE(m_program->log().count("Reading setup file"), 1);

        const AppSettings saved = savedSettings();
        QVERIFY(saved.onboardingDone);
        QCOMPARE(saved.storageBucket, QStringLiteral("team-shots"));
        QCOMPARE(saved.linksDomain, QString(QStringLiteral("go.") + setup::makerDomain()));
        SecretStore store(QStringLiteral("Ivoreld"));
        QTRY_COMPARE_WITH_TIMEOUT(
            test::readSecret(store, QLatin1String(secret::kStorageSecretKey)).value, secret, 10000);
        QCOMPARE(test::readSecret(store, QLatin1String(secret::kLinksApiKey)).value, token);
        QCOMPARE(m_home->filesContaining(secret.toUtf8()), QStringList());
    }
};

QTEST_MAIN(tst_ApplicationOnboarding)
#include "tst_ApplicationOnboarding.moc"
