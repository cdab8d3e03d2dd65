// Drives the real executable on the test X server: a setup file handed over on the command line
// is reviewed in its dialog, applied through its buttons, its keys land in the keychain and
// nowhere else, and the history command opens the history window.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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

QByteArray visibleWindow(const QString &title)
{
    return test::toolOutput(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title })
        .split('\n')
        .value(0);
}

// Presses a key in the window, as the user would with it focused.
bool pressKey(const QByteArray &window, const QString &key)
{
    return test::runTool(QStringLiteral("xdotool"),
        { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window),
            QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key });
}

QByteArray setupFile(const QString &endpointHost, const QString &secret, const QString &token)
{
    const QJsonObject storage {
        { QStringLiteral("endpoint"), QString(QStringLiteral("https://") + endpointHost) },
        { QStringLiteral("region"), QStringLiteral("eu-2") },
        { QStringLiteral("bucket"), QStringLiteral("team-shots") },
        { QStringLiteral("accessKeyId"), QStringLiteral("AKIDTEAM") },
        { QStringLiteral("secretAccessKey"), secret },
    };
    const QJsonObject links { { QStringLiteral("token"), token },
        { QStringLiteral("domain"), QStringLiteral("go.example.org") } };
    const QJsonObject top { { QStringLiteral("type"), QStringLiteral("ivoreld.setup") },
        { QStringLiteral("version"), 1 }, { QStringLiteral("name"), QStringLiteral("Team screenshots") },
        { QStringLiteral("storage"), storage }, { QStringLiteral("links"), links } };
    return QJsonDocument(top).toJson();
}

} // namespace

class tst_ApplicationSetupImport : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<QProcess> m_primary;

    QString logPath() const { return m_home->dataHome() + QStringLiteral("/Tarvona/Ivoreld/logs/ivoreld.log"); }
    QByteArray log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool waitForLog(const QByteArray &text) const
    {
        return QTest::qWaitFor([&] { return log().contains(text); }, 15000);
    }
    QString settingsPath() const { return m_home->configHome() + QStringLiteral("/Tarvona/Ivoreld.conf"); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = m_home->processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }
    bool send(const QStringList &command) const
    {
        const test::ProgramResult result = test::runProgram(command, environment());
        return result.finished && result.exitCode == 0;
    }
    QString writeSetupFile(const QString &name, const QByteArray &content) const
    {
        const QString folder = m_home->home() + QStringLiteral("/Downloads");
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() ? file.fileName() : QString();
    }
    // Files under the private home that hold the text.
    QStringList filesContaining(const QByteArray &text) const
    {
        QStringList found;
        QDirIterator it(m_home->root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
                found << file.fileName();
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *program : { "xdotool" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP("xdotool is needed");
        }
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("Needs the test desktop: run through scripts/with-services");
    }

    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.uploadAfterCapture = false;
        QSettings file(settingsPath(), QSettings::IniFormat);
        settings.save(file);
        file.sync();
        m_primary = std::make_unique<QProcess>();
        m_primary->setProcessEnvironment(environment());
        m_primary->setProcessChannelMode(QProcess::ForwardedChannels);
        m_primary->start(test::programPath(), { QStringLiteral("--background") });
        QVERIFY(m_primary->waitForStarted(5000));
        QVERIFY(waitForLog("Keychain read"));
    }

    void cleanup()
    {
        if (m_primary && m_primary->state() != QProcess::NotRunning) {
            send({ QStringLiteral("quit") });
            if (!m_primary->waitForFinished(10000)) {
                m_primary->kill();
                m_primary->waitForFinished();
            }
        }
        m_primary.reset();
        m_home.reset();
    }

    void appliedFileGoesToSettingsAndKeychainOnly()
    {
        const QString secret = QStringLiteral("Sx9-%1").arg(QDateTime::currentMSecsSinceEpoch());
        const QString token = QStringLiteral("Tk7-%1").arg(QDateTime::currentMSecsSinceEpoch());
        const QString path = writeSetupFile(QStringLiteral("team.ivoreld"),
            setupFile(QString(QStringLiteral("eu-2.cellarium.") + setup::makerDomain()), secret, token));
        QVERIFY(!path.isEmpty());
        QVERIFY(send({ QStringLiteral("import"), path }));

        QByteArray review;
        QTRY_VERIFY_WITH_TIMEOUT(!(review = visibleWindow(QStringLiteral("^Import Setup File$"))).isEmpty(), 15000);
        QVERIFY(pressKey(review, QStringLiteral("Return"))); // "Apply" is the default button
        QByteArray question;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(question = visibleWindow(QStringLiteral("^Delete the Setup File\\?$"))).isEmpty(), 15000);
        QVERIFY(pressKey(question, QStringLiteral("Return"))); // "Delete File" is the default
        QVERIFY(waitForLog("Deleted setup file"));
        QVERIFY(!QFile::exists(path));
        QVERIFY(log().contains("Applying setup file: storage links"));

        QSettings settings(settingsPath(), QSettings::IniFormat);
        const AppSettings applied = AppSettings::load(settings);
        QCOMPARE(applied.storageBucket, QStringLiteral("team-shots"));
        QCOMPARE(applied.storageAccessKeyId, QStringLiteral("AKIDTEAM"));
        QCOMPARE(applied.linksDomain, QStringLiteral("go.example.org"));
        QVERIFY(applied.uploadAfterCapture); // the first bucket switches uploading on

        SecretStore store(QStringLiteral("Ivoreld"));
        QTRY_COMPARE_WITH_TIMEOUT(
            test::readSecret(store, QLatin1String(secret::kStorageSecretKey)).value, secret, 10000);
        QCOMPARE(test::readSecret(store, QLatin1String(secret::kLinksApiKey)).value, token);
        // Neither key is anywhere in the home folder: not in the settings, the log or a cache.
        QCOMPARE(filesContaining(secret.toUtf8()), QStringList());
        QCOMPARE(filesContaining(token.toUtf8()), QStringList());
    }

    void foreignFileIsCancelledByEnter()
    {
        const QString path = writeSetupFile(QStringLiteral("other.ivoreld"),
            setupFile(QStringLiteral("s3.elsewhere.example.net"), QStringLiteral("abc"), QStringLiteral("def")));
        QVERIFY(send({ QStringLiteral("import"), path }));
        QByteArray review;
        QTRY_VERIFY_WITH_TIMEOUT(!(review = visibleWindow(QStringLiteral("^Import Setup File$"))).isEmpty(), 15000);
        QVERIFY(pressKey(review, QStringLiteral("Return"))); // Cancel is the default here
        QVERIFY(waitForLog("Setup file not applied"));
        QVERIFY(QFile::exists(path));
        QSettings settings(settingsPath(), QSettings::IniFormat);
        QVERIFY(AppSettings::load(settings).storageBucket.isEmpty());
    }

    void refusedFileSaysWhy()
    {
        QByteArray newer
            = setupFile(QString(QStringLiteral("s.") + setup::makerDomain()), QStringLiteral("a"), QStringLiteral("b"));
        newer.replace("\"version\": 1", "\"version\": 3");
        const QString path = writeSetupFile(QStringLiteral("newer.ivoreld"), newer);
        QVERIFY(send({ QStringLiteral("import"), path }));
        QVERIFY(waitForLog("Setup file refused: This setup file was made for a newer version of Ivoreld."));
        QByteArray box;
        QTRY_VERIFY_WITH_TIMEOUT(!(box = visibleWindow(QStringLiteral("^Import Setup File$"))).isEmpty(), 15000);
        QVERIFY(pressKey(box, QStringLiteral("Escape")));
        QTRY_VERIFY(visibleWindow(QStringLiteral("^Import Setup File$")).isEmpty());
        // A second import works once the first has ended.
        QVERIFY(send({ QStringLiteral("import"), path }));
        QTRY_VERIFY_WITH_TIMEOUT(!(box = visibleWindow(QStringLiteral("^Import Setup File$"))).isEmpty(), 15000);
        QVERIFY(pressKey(box, QStringLiteral("Escape")));
    }

    void historyCommandOpensTheWindow()
    {
        QVERIFY(send({ QStringLiteral("history") }));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow(QStringLiteral("^Upload History — Ivoreld$")).isEmpty(), 15000);
        QVERIFY(!log().contains("not available"));
        // A second command raises the same window.
        QVERIFY(send({ QStringLiteral("history") }));
        QTest::qWait(500);
        const QList<QByteArray> windows = test::toolOutput(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Upload History") })
                                              .trimmed()
                                              .split('\n');
        QCOMPARE(windows.size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_ApplicationSetupImport)
#include "tst_ApplicationSetupImport.moc"
