#include <QProcess>
#include <QTest>

#include "platform/Platform.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;
using platform::PortalSupport;
using platform::Session;

Q_DECLARE_METATYPE(ivoreld::platform::Session)
Q_DECLARE_METATYPE(ivoreld::platform::PortalSupport)

namespace
{

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnvironment
{
public:
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value().has_value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    void set(const char *name, const QString &value)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

PortalSupport portal(quint32 screenshot, quint32 screenCast, quint32 globalShortcuts)
{
    return { screenshot || screenCast || globalShortcuts, screenshot, screenCast, globalShortcuts };
}

} // namespace

class tst_Platform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void detectsTheSession_data()
    {
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("display");
        QTest::addColumn<Session>("expected");

        QTest::newRow("wayland display") << "wayland-0" << QString() << ":0" << Session::Wayland;
        QTest::newRow("session type only") << ""
                                           << "Wayland"
                                           << ":0" << Session::Wayland;
        QTest::newRow("x11") << QString() << "x11"
                             << ":1" << Session::X11;
        QTest::newRow("empty display") << ""
                                       << "tty"
                                       << "" << Session::Unknown;
        QTest::newRow("nothing") << QString() << QString() << QString() << Session::Unknown;
    }

    void detectsTheSession()
    {
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, sessionType);
        QFETCH(QString, display);
        ScopedEnvironment environment;
        environment.set("WAYLAND_DISPLAY", waylandDisplay);
        environment.set("XDG_SESSION_TYPE", sessionType);
        environment.set("DISPLAY", display);
        QTEST(platform::session(), "expected");
    }

    void namesThePackagingAndLaunchCommand_data()
    {
        QTest::addColumn<QString>("flatpakId");
        QTest::addColumn<QString>("appImage");
        QTest::addColumn<QString>("packaging");
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QString>("launchCommand");

        QTest::newRow("native") << QString() << QString() << "native"
                                << "com.tarvona.Ivoreld"
                                << "ivoreld";
        QTest::newRow("flatpak") << "com.tarvona.Ivoreld.Devel" << QString() << "Flatpak"
                                 << "com.tarvona.Ivoreld"
                                 << "flatpak run com.tarvona.Ivoreld.Devel";
        QTest::newRow("flatpak wins over appimage") << "com.tarvona.Ivoreld"
                                                    << "/opt/Ivoreld.AppImage"
                                                    << "Flatpak"
                                                    << "com.tarvona.Ivoreld"
                                                    << "flatpak run com.tarvona.Ivoreld";
        QTest::newRow("appimage") << QString() << "/opt/Ivoreld.AppImage"
                                  << "AppImage"
                                  << "com.tarvona.Ivoreld.AppImage"
                                  << "/opt/Ivoreld.AppImage";
        QTest::newRow("appimage with space") << ""
                                             << "/home/a b/Ivoreld.AppImage"
                                             << "AppImage"
                                             << "com.tarvona.Ivoreld.AppImage"
                                             << "\"/home/a b/Ivoreld.AppImage\"";
    }

    void namesThePackagingAndLaunchCommand()
    {
        if (QFile::exists(QStringLiteral("/.flatpak-info")))
            QSKIP("running inside a Flatpak sandbox");
        QFETCH(QString, flatpakId);
        QFETCH(QString, appImage);
        ScopedEnvironment environment;
        environment.set("FLATPAK_ID", flatpakId);
        environment.set("APPIMAGE", appImage);
        QTEST(platform::packagingName(platform::packaging()), "packaging");
        QTEST(platform::appId(), "appId");
        QTEST(platform::launchCommand(), "launchCommand");
    }

    void describesTheBackends_data()
    {
        QTest::addColumn<Session>("session");
        QTest::addColumn<PortalSupport>("portal");
        QTest::addColumn<QString>("appImage");
        QTest::addColumn<QString>("capture");
        QTest::addColumn<QString>("hotkeys");

        QTest::newRow("x11") << Session::X11 << portal(0, 0, 0) << QString() << "X11 (xcb_get_image)"
                             << "XGrabKey";
        QTest::newRow("wayland, full portal")
            << Session::Wayland << portal(2, 5, 1) << QString() << "xdg-desktop-portal Screenshot"
            << "xdg-desktop-portal GlobalShortcuts";
        QTest::newRow("wayland, screenshot only")
            << Session::Wayland << portal(2, 0, 0) << QString() << "xdg-desktop-portal Screenshot"
            << "not available from the desktop; bind \"ivoreld capture region\" in your desktop's keyboard settings";
        QTest::newRow("wayland, no portal")
            << Session::Wayland << portal(0, 0, 0) << "/home/a b/Ivoreld.AppImage"
            << "unavailable: install xdg-desktop-portal and a backend for your desktop"
            << "not available from the desktop; bind \"\"/home/a b/Ivoreld.AppImage\" capture region\" in your "
               "desktop's keyboard settings";
        QTest::newRow("no session") << Session::Unknown << portal(2, 0, 1) << QString()
                                    << "unavailable: no graphical session found"
                                    << "unavailable";
    }

    void describesTheBackends()
    {
        QFETCH(Session, session);
        QFETCH(PortalSupport, portal);
        QFETCH(QString, appImage);
        ScopedEnvironment environment;
        environment.set("FLATPAK_ID", QString());
        environment.set("APPIMAGE", appImage);
        QTEST(platform::captureBackendDescription(session, portal), "capture");
        QTEST(platform::hotkeyBackendDescription(session, portal), "hotkeys");
    }

    // The report as a user gets it from the real program, with a portal that offers
    // Screenshot version 2 and nothing else on a bus of the test's own.
    void reportsAPartialPortal()
    {
        if (!test::PrivateBus::hasPythonDBus())
            QSKIP("python3-dbus is not installed");
        test::PrivateBus bus;
        QVERIFY2(bus.isValid(), qPrintable(bus.errorString()));
        test::TestEnvironment home;

        QProcess fakePortal;
        fakePortal.setProcessEnvironment(bus.processEnvironment());
        fakePortal.start(QStringLiteral("/usr/bin/python3"),
            { QString::fromUtf8(IVORELD_TEST_DIR "/fake_portal_versions.py"),
                QStringLiteral("org.freedesktop.portal.Screenshot=2") });
        QVERIFY(fakePortal.waitForReadyRead(10000));

        QProcessEnvironment environment = bus.processEnvironment(home.processEnvironment());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-test"));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("TestDesk"));
        environment.remove(QStringLiteral("APPIMAGE"));
        environment.remove(QStringLiteral("FLATPAK_ID"));
        const test::ProgramResult result = test::runProgram({ QStringLiteral("--diagnose") }, environment);
        fakePortal.kill();
        fakePortal.waitForFinished();

        QCOMPARE(result.exitCode, 0);
        const QString report = QString::fromUtf8(result.standardOutput);
        const QStringList lines = report.split(QLatin1Char('\n'));
        QVERIFY2(lines.first().startsWith(QStringLiteral("Ivoreld 0.1.7 (Qt ")), qPrintable(report));
        const QStringList expectedLines { QStringLiteral("Session: Wayland"), QStringLiteral("Packaging: native"),
            QString(QStringLiteral("Log: ") + home.dataHome() + QStringLiteral("/Tarvona/Ivoreld/logs/ivoreld.log")),
            QStringLiteral("Qt platform plugin: offscreen"), QStringLiteral("Desktop: TestDesk"),
            QStringLiteral("xdg-desktop-portal: reachable"), QStringLiteral("  Screenshot: version 2"),
            QStringLiteral("  ScreenCast: not available"), QStringLiteral("  GlobalShortcuts: not available"),
            QStringLiteral("Capture: xdg-desktop-portal Screenshot"),
            QStringLiteral("Hotkeys: not available from the desktop; bind \"ivoreld capture region\" in your "
                           "desktop's keyboard settings"),
            QString(QStringLiteral("Settings: ") + home.configHome() + QStringLiteral("/Tarvona/Ivoreld.conf")) };
        for (const QString &expected : expectedLines) {
            QVERIFY2(lines.contains(expected), qPrintable(expected + QStringLiteral("\n---\n") + report));
        }
        QVERIFY(report.endsWith(QLatin1Char('\n')));
        QVERIFY(!report.contains(QStringLiteral("Warning: running under XWayland")));
    }

    // Two monitors on the test X server: both listed, exactly one primary.
    void reportsEveryScreen()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the test X server (run through scripts/with-services)");
        test::TestEnvironment home;
        QProcessEnvironment environment = home.processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
        const test::ProgramResult result = test::runProgram({ QStringLiteral("--diagnose") }, environment);
        QCOMPARE(result.exitCode, 0);
        const QString report = QString::fromUtf8(result.standardOutput);
        QVERIFY2(report.contains(QStringLiteral("\nSession: X11\n")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("\nScreens: 2\n")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("\n  LEFT: 1280x800 at 0,0, scale 1, ")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("\n  RIGHT: 1024x768 at 1280,0, scale 1, ")), qPrintable(report));
        QCOMPARE(report.count(QStringLiteral(" (primary)")), 1);
        QVERIFY(report.contains(QStringLiteral("\nCapture: X11 (xcb_get_image)\nHotkeys: XGrabKey\n")));
        QVERIFY(report.contains(QStringLiteral("\nxdg-desktop-portal: not reachable\n")));
    }
};

QTEST_GUILESS_MAIN(tst_Platform)
#include "tst_Platform.moc"
