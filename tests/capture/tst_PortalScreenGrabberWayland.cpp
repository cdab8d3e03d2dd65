#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "capture/PortalScreenGrabber.h"
#include "capture/ScreenGrabber.h"

using namespace ivoreld;

namespace
{

// The background colour the test desktop paints on every output.
const QRgb kDesktopColour = qRgb(0x33, 0x66, 0xcc);

QString g_skipReason;
QString g_swaySocket;

QString missingBinaries()
{
    QStringList missing;
    for (const QString &tool : { QStringLiteral("sway"), QStringLiteral("swaymsg"), QStringLiteral("pipewire"),
             QStringLiteral("dbus-daemon"), QStringLiteral("gdbus"), QStringLiteral("setpriv") }) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    }
    for (const QString &file :
        { QStringLiteral("/usr/libexec/xdg-desktop-portal"), QStringLiteral("/usr/libexec/xdg-desktop-portal-wlr"),
            QStringLiteral("/usr/share/xdg-desktop-portal/portals/wlr.portal"), QStringLiteral("/usr/bin/python3") }) {
        if (!QFileInfo::exists(file))
            missing << file;
    }
    return missing.join(QStringLiteral(", "));
}

// Starts the headless desktop and takes over its environment; an empty text when it runs.
QString startDesktop(QProcess &stack, const QString &dir)
{
    const QString missing = missingBinaries();
    if (!missing.isEmpty())
        return QStringLiteral("The headless Wayland desktop needs: %1 (scripts/install-deps --test)").arg(missing);
    const QString script
        = qEnvironmentVariable("IVORELD_SOURCE_DIR") + QStringLiteral("/tests/capture/wayland/wayland-stack.sh");
    stack.setProcessChannelMode(QProcess::ForwardedChannels);
    stack.start(QStringLiteral("bash"), { script, dir });
    if (!stack.waitForStarted())
        return QStringLiteral("Could not run %1").arg(script);
    const QString envFile = dir + QStringLiteral("/env");
    for (int i = 0; i < 400 && !QFileInfo::exists(envFile) && stack.state() == QProcess::Running; ++i)
        stack.waitForFinished(50);
    QFile env(envFile);
    if (!env.open(QIODevice::ReadOnly))
        return QStringLiteral("The headless Wayland desktop did not come up; see the logs in %1").arg(dir);
    for (const QByteArray &line : env.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            qputenv(line.left(equals).constData(), line.mid(equals + 1));
    }
    g_swaySocket = qEnvironmentVariable("SWAYSOCK");
    qputenv("QT_QPA_PLATFORM", "wayland");
    return {};
}

std::optional<ScreenGrabber::Result> grabOnce(bool interactive)
{
    PortalScreenGrabber grabber;
    std::optional<ScreenGrabber::Result> result;
    auto callback = [&](ScreenGrabber::Result r) { result = std::move(r); };
    if (interactive)
        grabber.grabInteractive(callback);
    else
        grabber.grab(callback);
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 30000))
        return std::nullopt;
    return result;
}

bool swaymsg(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SWAYSOCK"), g_swaySocket);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("swaymsg"), arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

} // namespace

// The portal grabber against a real desktop: headless sway, pipewire, the real portal frontend
// and its wlroots backend, which answer with real PNG files.
class tst_PortalScreenGrabberWayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    }

    void grabsTheRealDesktop()
    {
        const std::optional<ScreenGrabber::Result> result = grabOnce(false);
        QVERIFY(result);
        QVERIFY2(result->error.isEmpty(), qPrintable(result->error));
        const QList<ScreenImage> &screens = result->snapshot.screens();
        QCOMPARE(screens.size(), 1);
        QCOMPARE(screens[0].name, QGuiApplication::screens().first()->name());
        QCOMPARE(screens[0].geometry, QRect(0, 0, 1280, 720));
        QCOMPARE(screens[0].devicePixelRatio, 1.0);
        QCOMPARE(screens[0].image.size(), QSize(1280, 720));
        QCOMPARE(screens[0].image.pixel(640, 360), kDesktopColour);
    }

    void interactiveGrabGivesThePickedArea()
    {
        // The stand-in area picker answers "100,50 300x200".
        const std::optional<ScreenGrabber::Result> result = grabOnce(true);
        QVERIFY(result);
        QVERIFY2(result->error.isEmpty(), qPrintable(result->error));
        QCOMPARE(result->snapshot.screens().size(), 1);
        const ScreenImage &selection = result->snapshot.screens().first();
        QCOMPARE(selection.name, QStringLiteral("selection"));
        QCOMPARE(selection.geometry, QRect(0, 0, 300, 200));
        QCOMPARE(selection.image.pixel(150, 100), kDesktopColour);
    }

    void mixedRatioDesktopIsCutIntoScreens()
    {
        QVERIFY(swaymsg({ QStringLiteral("create_output") }));
        QVERIFY(swaymsg({ QStringLiteral("output"), QStringLiteral("HEADLESS-2"), QStringLiteral("resolution"),
            QStringLiteral("1280x720"), QStringLiteral("position"), QStringLiteral("1280"), QStringLiteral("0"),
            QStringLiteral("scale"), QStringLiteral("2") }));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().at(1)->geometry(), QRect(1280, 0, 640, 360), 10000);

        const std::optional<ScreenGrabber::Result> result = grabOnce(false);
        QVERIFY(result);
        QVERIFY2(result->error.isEmpty(), qPrintable(result->error));
        const QList<ScreenImage> &screens = result->snapshot.screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(result->snapshot.virtualGeometry(), QRect(0, 0, 1920, 720));
        // The desktop comes back as one image at the highest scale: two pixels per unit.
        for (const ScreenImage &screen : screens) {
            QCOMPARE(screen.devicePixelRatio, 2.0);
            QCOMPARE(screen.image.size(), screen.geometry.size() * 2);
            QCOMPARE(screen.image.pixel(10, 10), kDesktopColour);
        }
        QCOMPARE(screens[1].geometry, QRect(1280, 0, 640, 360));
        // A crop across both comes out at that density, opaque where the screens are.
        const QImage crop = result->snapshot.crop(QRect(1200, 100, 160, 100));
        QCOMPARE(crop.size(), QSize(320, 200));
        QCOMPARE(crop.pixel(20, 20), kDesktopColour);
        QCOMPARE(crop.pixel(300, 20), kDesktopColour);
    }
};

int main(int argc, char *argv[])
{
    QTemporaryDir dir(QStringLiteral("/tmp/ivoreld-wayland-XXXXXX"));
    QProcess stack;
    g_skipReason = startDesktop(stack, dir.path());
    if (!g_skipReason.isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int status = 0;
    {
        QGuiApplication application(argc, argv);
        tst_PortalScreenGrabberWayland test;
        status = QTest::qExec(&test, argc, argv);
    }
    if (stack.state() != QProcess::NotRunning) {
        stack.closeWriteChannel();
        if (!stack.waitForFinished(15000)) {
            stack.terminate();
            stack.waitForFinished(5000);
        }
    }
    return status;
}

#include "tst_PortalScreenGrabberWayland.moc"
