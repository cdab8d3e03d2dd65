// Drives the real executable on the test X server with and without a system tray (trayer, an
// XEmbed tray host): what the main window does when the program starts in the background and when
// the user closes it, and where notifications go.
#include <QProcess>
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

// X windows of the program's main window that are on the screen.
QList<QByteArray> visibleMainWindows()
{
    return test::visibleWindows(QStringLiteral("^Ivoreld$"));
}

// Asks the window manager to close the window, as its close button does.
bool closeWindow(const QByteArray &window)
{
    return test::pressKey(window, QStringLiteral("alt+F4"));
}

// Windows of the process that are on the screen docked inside the tray host.
int dockedWindows(qint64 pid)
{
    QByteArray trees;
    const QList<QByteArray> hosts = test::toolOutput(
        QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer") })
                                        .split('\n');
    for (const QByteArray &host : hosts) {
        if (!host.isEmpty())
            trees += test::toolOutput(QStringLiteral("xwininfo"),
                { QStringLiteral("-tree"), QStringLiteral("-id"), QString::fromLatin1(host) });
    }
    int docked = 0;
    const QList<QByteArray> windows = test::toolOutput(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid) })
                                          .split('\n');
    for (const QByteArray &window : windows) {
        if (!window.isEmpty() && trees.contains(QByteArray("0x" + QByteArray::number(window.toULongLong(), 16) + ' ')))
            ++docked;
    }
    return docked;
}

} // namespace

class tst_ApplicationWindows : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_program;
    QProcess m_trayHost;

    bool startPrimary()
    {
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.uploadAfterCapture = false;
        settings.saveToDisk = false;
        settings.copyImageToClipboard = true;
        m_home->writeSettings(settings);
        return m_program->start();
    }

    void startTrayHost()
    {
        m_trayHost.start(QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right") });
        QVERIFY(m_trayHost.waitForStarted());
        // The tray is there once trayer has claimed the tray selection of the screen.
        QTRY_VERIFY_WITH_TIMEOUT(test::toolOutput(QStringLiteral("xdotool"),
                                     { QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer") })
                                     .size()
                > 0,
            10000);
        QTest::qWait(500);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server: run inside scripts/with-services");
        for (const char *program : { "xdotool", "xwininfo", "trayer", "dunstctl" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
        }
        if (!test::toolOutput(QStringLiteral("xdotool"),
                { QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer") })
                 .isEmpty())
            QSKIP("A tray host is already running; these tests start and stop their own");
    }

    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
    }

    void cleanup()
    {
        m_program.reset();
        if (m_trayHost.state() != QProcess::NotRunning) {
            m_trayHost.terminate();
            m_trayHost.waitForFinished(5000);
        }
        m_home.reset();
    }

    void withoutTrayTheWindowIsInCharge()
    {
        const int seen = test::lastNotificationId();
        QVERIFY(startPrimary());
        QVERIFY(m_program->waitForLog("No system tray available; the main window will stay in charge."));
        // Started in the background without a tray, the window is the only way in.
        QTRY_COMPARE_WITH_TIMEOUT(visibleMainWindows().size(), 1, 10000);

        QVERIFY(m_program->send({ QStringLiteral("capture"), QStringLiteral("screen") }));
        // The desktop's notification service shows the notice, and the window's status line has it.
        QVERIFY(m_program->waitForLog("Screenshot captured - Copied to the clipboard."));
        QTRY_VERIFY_WITH_TIMEOUT(test::lastNotificationId() > seen, 10000);
        QVERIFY(!m_program->log().contains("The notification could not be shown"));

        // Closing the window ends the program.
        QTRY_COMPARE_WITH_TIMEOUT(visibleMainWindows().size(), 1, 10000);
        QVERIFY(closeWindow(visibleMainWindows().first()));
        QVERIFY(m_program->process()->waitForFinished(10000));
        QCOMPARE(m_program->process()->exitCode(), 0);
    }

    void withTrayTheProgramLivesOnInTheTray()
    {
        startTrayHost();
        const int seen = test::lastNotificationId();
        QVERIFY(startPrimary());
        QVERIFY(!m_program->log().contains("No system tray available"));
        QTRY_COMPARE_WITH_TIMEOUT(dockedWindows(m_program->process()->processId()), 1, 10000);
        QTest::qWait(500);
        QCOMPARE(visibleMainWindows().size(), 0);

        QVERIFY(m_program->send({ QStringLiteral("show") }));
        QTRY_COMPARE_WITH_TIMEOUT(visibleMainWindows().size(), 1, 10000);

        QVERIFY(closeWindow(visibleMainWindows().first()));
        QTRY_COMPARE_WITH_TIMEOUT(visibleMainWindows().size(), 0, 10000);
        QTest::qWait(300);
        QCOMPARE(m_program->process()->state(), QProcess::Running);

        // Notices go to the tray, not to the notification service.
        QVERIFY(m_program->send({ QStringLiteral("capture"), QStringLiteral("screen") }));
        QVERIFY(m_program->waitForLog("Screenshot captured - Copied to the clipboard."));
        QTest::qWait(500);
        QCOMPARE(test::lastNotificationId(), seen);
        // The icon stayed in the tray while the screen was captured without the program's windows.
        QCOMPARE(dockedWindows(m_program->process()->processId()), 1);
    }
};

QTEST_GUILESS_MAIN(tst_ApplicationWindows)
#include "tst_ApplicationWindows.moc"
