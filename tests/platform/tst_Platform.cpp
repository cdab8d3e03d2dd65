/*
 * Checks how the program judges its surroundings on Linux: which session it is in, how it was
 * packaged, and which capture and hotkey methods it names. Some tests call the platform functions
 * inside this process, with environment variables set for one row and put back afterwards. Others
 * run the real program with --diagnose in an environment built for it and read its report.
 * AppImage detection gets the most cases, first with real folders and links, then through the
 * program itself, because inherited variables alone must not be believed.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "platform/Platform.h"
#include "platform/RunningAppImage.h"
#include "support/MountedAppImage.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;
using platform::PortalSupport;
using platform::Session;

// Both types are used as columns in the data tables, which needs them known to the meta-type
// system.
Q_DECLARE_METATYPE(ivoreld::platform::Session)
Q_DECLARE_METATYPE(ivoreld::platform::PortalSupport)

namespace
{

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnvironment
{
public:
    // A failed check leaves the test function early, so the restoring is done in the destructor,
    // which still runs then.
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
        // The old value is saved at the first change of a name only. If ":0" is changed to ":1"
        // and then ":2", the saved value stays ":0"; saving again would put ":1" back.
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        // A null string removes the variable, while an empty one sets it to nothing. The tables
        // use both, QString() for the first and "" for the second.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }

private:
    // No value means the variable was not set before, which is kept apart from one that was set
    // but empty.
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

// Where an AppImage's runtime would have mounted the image, for a row of a table: "inside" is the
// folder this test's executable lies in, "elsewhere" a folder it does not, and empty no APPDIR.
QString appDirFor(const QString &where)
{
    // The functions tested here judge the running executable, so the test's own folder serves as a
    // mount that contains it.
    if (where == QLatin1String("inside"))
        return QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
    if (where == QLatin1String("elsewhere"))
        return test::foreignAppDir();
    return QString();
}

// The arguments are interface versions, with 0 for one that is missing. The first field becomes
// true when at least one version is not 0: portal(2, 0, 0) sets it, portal(0, 0, 0) does not.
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

        // A Wayland session often has DISPLAY set as well, for XWayland, so the Wayland variable
        // has to win.
        QTest::newRow("wayland display") << "wayland-0" << QString() << ":0" << Session::Wayland;
        // WAYLAND_DISPLAY is set but empty and so does not count. The session type decides, and
        // its capital W must not matter.
        QTest::newRow("session type only") << ""
                                           << "Wayland"
                                           << ":0" << Session::Wayland;
        QTest::newRow("x11") << QString() << "x11"
                             << ":1" << Session::X11;
        // An empty DISPLAY counts as no display, and "tty" names no graphical session.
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
        // The three variables are set in each row, so none of the tester's own desktop is left to
        // influence the result.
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
        QTest::addColumn<QString>("appDir"); // see appDirFor
        QTest::addColumn<QString>("packaging");
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QString>("launchCommand");

        QTest::newRow("native") << QString() << QString() << QString() << "native"
                                << "com.tarvona.Ivoreld"
                                << "ivoreld";
        // The app id stays the fixed one, while the launch command has to use the id the Flatpak
        // was really installed under.
        QTest::newRow("flatpak") << "com.tarvona.Ivoreld.Devel" << QString() << QString() << "Flatpak"
                                 << "com.tarvona.Ivoreld"
                                 << "flatpak run com.tarvona.Ivoreld.Devel";
        QTest::newRow("flatpak wins over appimage") << "com.tarvona.Ivoreld"
                                                    << "/opt/Ivoreld.AppImage"
                                                    << "inside"
                                                    << "Flatpak"
                                                    << "com.tarvona.Ivoreld"
                                                    << "flatpak run com.tarvona.Ivoreld";
        // An AppImage has an app id of its own and is launched by its file, not by a command name.
        QTest::newRow("appimage") << QString() << "/opt/Ivoreld.AppImage"
                                  << "inside"
                                  << "AppImage"
                                  << "com.tarvona.Ivoreld.AppImage"
                                  << "/opt/Ivoreld.AppImage";
        // The space makes quotes part of the launch command. The empty FLATPAK_ID has to count as
        // not set.
        QTest::newRow("appimage with space") << ""
                                             << "/home/a b/Ivoreld.AppImage"
                                             << "inside"
                                             << "AppImage"
                                             << "com.tarvona.Ivoreld.AppImage"
                                             << "\"/home/a b/Ivoreld.AppImage\"";
        // Started from another AppImage's terminal or editor: its variables are not ours.
        QTest::newRow("inherited from an appimage") << QString() << "/opt/OtherTool.AppImage"
                                                    << "elsewhere"
                                                    << "native"
                                                    << "com.tarvona.Ivoreld"
                                                    << "ivoreld";
        // APPIMAGE alone proves nothing about where the program runs, so it counts as native.
        QTest::newRow("appimage without appdir") << QString() << "/opt/Ivoreld.AppImage" << QString() << "native"
                                                 << "com.tarvona.Ivoreld"
                                                 << "ivoreld";
    }

    void namesThePackagingAndLaunchCommand()
    {
        // The rows change environment variables, but the marker file of a real sandbox would stay,
        // so the expected results could not be relied on there.
        if (QFile::exists(QStringLiteral("/.flatpak-info")))
            QSKIP("running inside a Flatpak sandbox");
        QFETCH(QString, flatpakId);
        QFETCH(QString, appImage);
        ScopedEnvironment environment;
        QFETCH(QString, appDir);
        environment.set("FLATPAK_ID", flatpakId);
        environment.set("APPIMAGE", appImage);
        environment.set("APPDIR", appDirFor(appDir));
        QTEST(platform::packagingName(platform::packaging()), "packaging");
        QTEST(platform::appId(), "appId");
        QTEST(platform::launchCommand(), "launchCommand");
    }

    // The one decision every AppImage behaviour follows, on real folders: paths are compared as
    // the file system resolves them.
    void checksTheAppImage_data()
    {
        QTest::addColumn<QString>("executable"); // below the table's folder
        QTest::addColumn<QString>("appImage");
        QTest::addColumn<QString>("appDir"); // below the table's folder, or absolute
        QTest::addColumn<bool>("believed");
        QTest::addColumn<QString>("ignoredBecause"); // the end of the reason; empty: none given

        const QString image = QStringLiteral("/opt/Ivoreld.AppImage");
        QTest::newRow("inside") << "mount/usr/bin/ivoreld-app" << image << "mount" << true << QString();
        // The mount is given by a link and the program by its real path. Comparing the two as text
        // would not match.
        QTest::newRow("inside, mount named through a link")
            << "mount/usr/bin/ivoreld-app" << image << "mount-link" << true << QString();
        // The program's path lies outside, but the link leads to the file in the mount, and the
        // file is what counts.
        QTest::newRow("inside, started through a link from outside")
            << "outside/link-to-inside" << image << "mount" << true << QString();
        QTest::newRow("outside") << "outside/ivoreld-app" << image << "mount" << false
                                 << "does not run from inside APPDIR";
        // "mount2" begins with the same letters as "mount", so comparing the start of the path
        // without a folder separator would wrongly accept it.
        QTest::newRow("beside the mount, same letters")
            << "mount2/ivoreld-app" << image << "mount" << false << "does not run from inside APPDIR";
        // The reverse of the row with the link from outside: the path lies in the mount, the file
        // it leads to does not.
        QTest::newRow("outside, through a link into the mount")
            << "mount/link-to-outside" << image << "mount" << false << "does not run from inside APPDIR";
        QTest::newRow("mount is gone") << "mount/usr/bin/ivoreld-app" << image << "gone" << false
                                       << "APPDIR is not a folder";
        QTest::newRow("mount is a file") << "mount/usr/bin/ivoreld-app" << image << "mount/usr/bin/ivoreld-app" << false
                                         << "APPDIR is not a folder";
        // Any absolute path lies below the root folder, so accepting it would make the check
        // meaningless.
        QTest::newRow("mount is the root folder")
            << "mount/usr/bin/ivoreld-app" << image << "/" << false << "APPDIR is the root folder";
        QTest::newRow("no APPDIR") << "mount/usr/bin/ivoreld-app" << image << QString() << false << "APPDIR is not set";
        QTest::newRow("no APPIMAGE") << "mount/usr/bin/ivoreld-app" << QString() << "mount" << false
                                     << "APPIMAGE is not set";
        // With neither variable set there is nothing to ignore, so the answer is no and no reason
        // is given.
        QTest::newRow("neither") << "outside/ivoreld-app" << QString() << QString() << false << QString();
    }

    void checksTheAppImage()
    {
        QFETCH(QString, executable);
        QFETCH(QString, appImage);
        QFETCH(QString, appDir);
        QFETCH(bool, believed);
        QFETCH(QString, ignoredBecause);

        QTemporaryDir folder;
        const QDir root(folder.path());
        QVERIFY(root.mkpath(QStringLiteral("mount/usr/bin")));
        QVERIFY(root.mkpath(QStringLiteral("mount2")));
        QVERIFY(root.mkpath(QStringLiteral("outside")));
        // Opening for writing is enough to create the files. They stay empty, since the check gets
        // their paths and the test does not run them.
        for (const char *program : { "mount/usr/bin/ivoreld-app", "mount2/ivoreld-app", "outside/ivoreld-app" }) {
            QFile file(root.filePath(QString::fromLatin1(program)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(root.filePath(QStringLiteral("mount")), root.filePath(QStringLiteral("mount-link"))));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("mount/usr/bin/ivoreld-app")),
            root.filePath(QStringLiteral("outside/link-to-inside"))));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("outside/ivoreld-app")),
            root.filePath(QStringLiteral("mount/link-to-outside"))));
        // An empty value must stay empty, because filePath("") would give the table's folder and
        // the "no APPDIR" row would test something else. The absolute "/" is also passed as it is,
        // and "mount" becomes a path below the folder.
        const QString mount = appDir.isEmpty() || appDir.startsWith(QLatin1Char('/')) ? appDir : root.filePath(appDir);

        const platform::AppImageCheck check = platform::checkAppImage(root.filePath(executable), appImage, mount);
        QCOMPARE(check.appImage.has_value(), believed);
        if (believed) {
            QCOMPARE(check.appImage->file, appImage);
            // The mount is returned with its links resolved. For the "mount-link" row it is
            // therefore the real "mount" folder, while the file above comes back just as APPIMAGE
            // gave it.
            QCOMPARE(check.appImage->mount, QFileInfo(root.filePath(QStringLiteral("mount"))).canonicalFilePath());
            QCOMPARE(check.ignoredBecause, QString());
        } else if (ignoredBecause.isEmpty()) {
            QCOMPARE(check.ignoredBecause, QString());
        } else {
            // The start of the reason names paths in a temporary folder that changes with each
            // run, so the fixed end and middle are compared.
            QVERIFY2(check.ignoredBecause.endsWith(ignoredBecause), qPrintable(check.ignoredBecause));
            QVERIFY2(check.ignoredBecause.contains(QStringLiteral(" inherited and ignored: ")),
                qPrintable(check.ignoredBecause));
        }
    }

    // The report of the real program says whether it takes itself for an AppImage, and why not
    // when it has the variables of one it was started from. Only a program inside the image
    // integrates itself with the desktop.
    void reportsWhetherItRunsAsAnAppImage_data()
    {
        QTest::addColumn<bool>("inside");
        QTest::newRow("started from another AppImage") << false;
        QTest::newRow("inside the AppImage") << true;
    }

    void reportsWhetherItRunsAsAnAppImage()
    {
        QFETCH(bool, inside);
        test::TestEnvironment home;
        const QString appDir = home.root() + QStringLiteral("/mount/OtherTool");
        const QString appImage = home.root() + QStringLiteral("/Apps/OtherTool.AppImage");
        // Known contents for the file that APPIMAGE names, compared again at the end to show that
        // the program has not changed it.
        const QByteArray otherProgram = "#!/bin/sh\necho other tool\n";
        QVERIFY(QDir().mkpath(QFileInfo(appImage).absolutePath()));
        {
            // The inner block closes the file at its end, so the contents are on disk before the
            // program runs.
            QFile file(appImage);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(otherProgram);
        }
        // What an image of ours carries, so that an integration would have something to write.
        const QString entry = appDir + QStringLiteral("/usr/share/applications/com.tarvona.Ivoreld.desktop");
        QVERIFY(QDir().mkpath(QFileInfo(entry).absolutePath()));
        QVERIFY(QFile::copy(
            qEnvironmentVariable("IVORELD_SOURCE_DIR") + QStringLiteral("/packaging/linux/com.tarvona.Ivoreld.desktop"),
            entry));
        // The two rows differ in where the program lies, not in their variables. The outside path
        // is resolved first because it has to match the path printed in the report.
        const QString program = inside
            ? test::placeExecutable(test::applicationPath(), appDir + QStringLiteral("/usr/bin"))
            : QFileInfo(test::applicationPath()).canonicalFilePath();
        QVERIFY(!program.isEmpty());

        QProcessEnvironment environment = home.processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // An address that cannot be connected to, so the program runs without a session bus and
        // does not touch the tester's.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        // A Flatpak id wins over an AppImage, so one left over from the tester's session would
        // spoil both rows.
        environment.remove(QStringLiteral("FLATPAK_ID"));
        environment.insert(QStringLiteral("APPIMAGE"), appImage);
        environment.insert(QStringLiteral("APPDIR"), appDir);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, { QStringLiteral("--diagnose") });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QString report = QString::fromUtf8(process.readAllStandardOutput());

        // The entry has the AppImage's own app id in its name, unlike the packaged file it is made
        // from.
        const QString written = home.dataHome() + QStringLiteral("/applications/com.tarvona.Ivoreld.AppImage.desktop");
        if (inside) {
            // The values go in with one arg() call, which fills the markers in a single pass, so a
            // percent sign in a path cannot be taken for one. The mount is expected with its links
            // resolved.
            QVERIFY2(report.contains(QStringLiteral("\nPackaging: AppImage\n  AppImage: %1, mounted at %2\n")
                                         .arg(appImage, QFileInfo(appDir).canonicalFilePath())),
                qPrintable(report));
            QVERIFY(QFile::exists(written));
        } else {
            // Here APPDIR is expected exactly as it was set, since the report quotes the inherited
            // variables.
            QVERIFY2(report.contains(QStringLiteral("\nPackaging: native\n  APPIMAGE=%1 and APPDIR=%2 were inherited "
                                                    "and ignored: this program (%3) does not run from inside APPDIR\n")
                                         .arg(appImage, appDir, program)),
                qPrintable(report));
            QVERIFY(!QFile::exists(written));
            // The autostart folder must not appear either: a program that only inherited the
            // variables leaves the desktop's files alone.
            QVERIFY(!QFile::exists(home.configHome() + QStringLiteral("/autostart")));
        }
        // The other program is left as it was.
        QFile other(appImage);
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), otherProgram);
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
        // Three different versions, none of them 0. The descriptions name the interfaces and leave
        // the numbers out.
        QTest::newRow("wayland, full portal")
            << Session::Wayland << portal(2, 5, 1) << QString() << "xdg-desktop-portal Screenshot"
            << "xdg-desktop-portal GlobalShortcuts";
        // Only the global shortcuts are missing, so capture still works through the portal, and
        // the hotkey text tells the user which command to bind.
        QTest::newRow("wayland, screenshot only")
            << Session::Wayland << portal(2, 0, 0) << QString() << "xdg-desktop-portal Screenshot"
            << "not available from the desktop; bind \"ivoreld capture region\" in your desktop's keyboard settings";
        // The double quotes at the start are intended: the outer pair belongs to the message, the
        // inner pair to the launch command, whose path has a space.
        QTest::newRow("wayland, no portal")
            << Session::Wayland << portal(0, 0, 0) << "/home/a b/Ivoreld.AppImage"
            << "unavailable: install xdg-desktop-portal and a backend for your desktop"
            << "not available from the desktop; bind \"\"/home/a b/Ivoreld.AppImage\" capture region\" in your "
               "desktop's keyboard settings";
        // Without a session the portal versions do not matter, and both methods are unavailable
        // although Screenshot and GlobalShortcuts are offered.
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
        // The hotkey text contains the launch command, which depends on the packaging, so the
        // three packaging variables are fixed here too.
        environment.set("FLATPAK_ID", QString());
        environment.set("APPIMAGE", appImage);
        // APPDIR is set together with APPIMAGE. Without it the image would not be believed and the
        // text would name "ivoreld".
        environment.set("APPDIR", appDirFor(appImage.isEmpty() ? QString() : QStringLiteral("inside")));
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
        // Each argument gives an interface and its version, so the two interfaces left out have to
        // be reported as not available.
        fakePortal.start(QStringLiteral("/usr/bin/python3"),
            { QString::fromUtf8(IVORELD_TEST_DIR "/fake_portal_versions.py"),
                QStringLiteral("org.freedesktop.portal.Screenshot=2") });
        // The first output shows that the fake is up. Starting the program earlier could make the
        // portal look unreachable.
        QVERIFY(fakePortal.waitForReadyRead(10000));

        QProcessEnvironment environment = bus.processEnvironment(home.processEnvironment());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The name makes the session count as Wayland. With the offscreen platform plugin no
        // window system has to answer behind it.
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
        // The comparison stops before the Qt version, which depends on the machine.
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
        // Each text has to be a whole line of the report, in no fixed order. On failure the
        // message shows the expected line first and the full report below it.
        for (const QString &expected : expectedLines) {
            QVERIFY2(lines.contains(expected), qPrintable(expected + QStringLiteral("\n---\n") + report));
        }
        QVERIFY(report.endsWith(QLatin1Char('\n')));
        QVERIFY(!report.contains(QStringLiteral("Warning: running under XWayland")));
    }

    // Two monitors on the test X server: both listed, exactly one primary.
    void reportsEveryScreen()
    {
        // The test needs a real X server with two named monitors, which the offscreen platform
        // cannot offer.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the test X server (run through scripts/with-services)");
        test::TestEnvironment home;
        QProcessEnvironment environment = home.processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        // A Wayland display wins over DISPLAY, so one inherited from the tester would hide the X11
        // session.
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
        const test::ProgramResult result = test::runProgram({ QStringLiteral("--diagnose") }, environment);
        QCOMPARE(result.exitCode, 0);
        const QString report = QString::fromUtf8(result.standardOutput);
        // The line feeds at both ends make this match a whole line, not part of another.
        QVERIFY2(report.contains(QStringLiteral("\nSession: X11\n")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("\nScreens: 2\n")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("\n  LEFT: 1280x800 at 0,0, scale 1, ")), qPrintable(report));
        // RIGHT begins at 1280, exactly where LEFT ends with its width of 1280, so the positions
        // show that both screens are measured in one common space.
        QVERIFY2(report.contains(QStringLiteral("\n  RIGHT: 1024x768 at 1280,0, scale 1, ")), qPrintable(report));
        QCOMPARE(report.count(QStringLiteral(" (primary)")), 1);
        // The two lines are matched together, so they also have to follow each other in this
        // order.
        QVERIFY(report.contains(QStringLiteral("\nCapture: X11 (xcb_get_image)\nHotkeys: XGrabKey\n")));
        // This follows from the disabled bus address above: with no session bus, no portal can be
        // found.
        QVERIFY(report.contains(QStringLiteral("\nxdg-desktop-portal: not reachable\n")));
    }
};

// This process gets no GUI application object and needs no display. The tests that need a GUI
// platform run the program as a separate process.
QTEST_GUILESS_MAIN(tst_Platform)
#include "tst_Platform.moc"
