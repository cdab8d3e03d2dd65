// The settings window of the real executable on the test X server: the settings command opens
// one window however often it comes, Escape leaves the file as it was, and Enter saves without
// setting back what another process wrote while the window was open.
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "settings/AppSettings.h"
#include "support/DesktopTools.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

QList<QByteArray> settingsWindows()
{
    QList<QByteArray> windows = test::toolOutput(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^Ivoreld Settings$") })
                                    .split('\n');
    windows.removeAll(QByteArray());
    return windows;
}

} // namespace

class tst_SettingsProgram : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<QProcess> m_primary;

    QString settingsPath() const { return m_home->configHome() + QStringLiteral("/Tarvona/Ivoreld.conf"); }
    QByteArray fileBytes() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray log() const
    {
        QFile file(m_home->dataHome() + QStringLiteral("/Tarvona/Ivoreld/logs/ivoreld.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = m_home->processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }
    bool send(const QString &command) const
    {
        const test::ProgramResult result = test::runProgram({ command }, environment());
        return result.finished && result.exitCode == 0;
    }
    bool pressKey(const QByteArray &window, const QString &key) const
    {
        return test::runTool(QStringLiteral("xdotool"),
            { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window),
                QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key });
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
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.skippedVersion = QStringLiteral("0.1.8");
        QSettings file(settingsPath(), QSettings::IniFormat);
        settings.save(file);
        file.sync();
        m_primary = std::make_unique<QProcess>();
        m_primary->setProcessEnvironment(environment());
        m_primary->setProcessChannelMode(QProcess::ForwardedChannels);
        m_primary->start(test::programPath(), { QStringLiteral("--background") });
        QVERIFY(m_primary->waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([this] { return log().contains("Keychain read"); }, 15000));
    }

    void cleanup()
    {
        if (m_primary && m_primary->state() != QProcess::NotRunning) {
            send(QStringLiteral("quit"));
            if (!m_primary->waitForFinished(10000)) {
                m_primary->kill();
                m_primary->waitForFinished();
            }
        }
        m_primary.reset();
        m_home.reset();
    }

    void oneWindowAndEscapeChangesNothing()
    {
        const QByteArray before = fileBytes();
        QVERIFY(send(QStringLiteral("settings")));
        QTRY_COMPARE_WITH_TIMEOUT(settingsWindows().size(), 1, 30000);
        QVERIFY(send(QStringLiteral("settings")));
        QTest::qWait(500);
        QCOMPARE(settingsWindows().size(), 1);
        QCOMPARE(log().count("Settings opened"), 1);
        QVERIFY(pressKey(settingsWindows().first(), QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(settingsWindows().size(), 0, 30000);
        QCOMPARE(fileBytes(), before);
        QVERIFY(!log().contains("Settings saved"));
    }

    void enterSavesOverAnotherProcess()
    {
        QVERIFY(send(QStringLiteral("settings")));
        QTRY_COMPARE_WITH_TIMEOUT(settingsWindows().size(), 1, 30000);
        QCOMPARE(
            QProcess::execute(QStringLiteral("sed"),
                { QStringLiteral("-i"), QStringLiteral("s/^skippedVersion=.*/skippedVersion=0.3.0/"), settingsPath() }),
            0);
        QVERIFY(pressKey(settingsWindows().first(), QStringLiteral("Return"))); // Save is the default button
        QTRY_COMPARE_WITH_TIMEOUT(settingsWindows().size(), 0, 30000);
        QVERIFY(log().contains("Settings saved"));
        QVERIFY2(fileBytes().contains("skippedVersion=0.3.0"), fileBytes().constData());
        // The program keeps running with the file's values.
        QVERIFY(send(QStringLiteral("settings")));
        QTRY_COMPARE_WITH_TIMEOUT(settingsWindows().size(), 1, 30000);
    }
};

QTEST_GUILESS_MAIN(tst_SettingsProgram)
#include "tst_SettingsProgram.moc"
