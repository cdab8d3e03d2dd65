/*
 * Checks the portal grabber against a running Wayland desktop, comparing sizes, places and colours
 * with what that desktop is known to show. main starts the desktop before the application and
 * leaves a reason in g_skipReason if that fails, which initTestCase turns into a skip. The tests
 * share the one desktop and run in the order they are declared: the last adds a second output,
 * while the first expects a single one.
 */
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <optional>

#include "capture/PortalScreenGrabber.h"
#include "capture/ScreenGrabber.h"
#include "support/WaylandDesktop.h"

using namespace ivoreld;

namespace
{

// The background colour the test desktop paints on every output.
const QRgb kDesktopColour = qRgb(0x33, 0x66, 0xcc);

// Empty when the desktop came up. main fills it before the tests start.
QString g_skipReason;

// Runs the event loop for up to 30 seconds until the grabber answers, and gives nothing if it does
// not.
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
        // Makes sure that Qt did not come up on some other platform, where the grabs would say
        // nothing about Wayland.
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

    // Only the size of the picked area survives: its place at 100,50 is dropped and the selection
    // starts at the origin.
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
        QVERIFY(test::WaylandDesktop::swaymsg({ QStringLiteral("create_output") }));
        // 1280 by 720 pixels at scale 2 cover 640 by 360 units, placed directly right of the first
        // output.
        QVERIFY(test::WaylandDesktop::swaymsg({ QStringLiteral("output"), QStringLiteral("HEADLESS-2"),
            QStringLiteral("resolution"), QStringLiteral("1280x720"), QStringLiteral("position"),
            QStringLiteral("1280"), QStringLiteral("0"), QStringLiteral("scale"), QStringLiteral("2") }));
        // Qt learns of the new output, and then of its place and scale, through events, so both
        // are waited for before the grab.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().at(1)->geometry(), QRect(1280, 0, 640, 360), 10000);

        const std::optional<ScreenGrabber::Result> result = grabOnce(false);
        QVERIFY(result);
        QVERIFY2(result->error.isEmpty(), qPrintable(result->error));
        const QList<ScreenImage> &screens = result->snapshot.screens();
        QCOMPARE(screens.size(), 2);
        // The widths add up in units, not pixels: 1280 + 640 = 1920.
        QCOMPARE(result->snapshot.virtualGeometry(), QRect(0, 0, 1920, 720));
        // The desktop comes back as one image at the highest scale; each screen is given its own
        // scale back, so that the scale-1 output has its native size.
        QCOMPARE(screens[0].devicePixelRatio, 1.0);
        QCOMPARE(screens[0].image.size(), QSize(1280, 720));
        QCOMPARE(screens[1].devicePixelRatio, 2.0);
        QCOMPARE(screens[1].image.size(), QSize(1280, 720));
        for (const ScreenImage &screen : screens)
            QCOMPARE(screen.image.pixel(10, 10), kDesktopColour);
        QCOMPARE(screens[1].geometry, QRect(1280, 0, 640, 360));
        QCOMPARE(result->snapshot.crop(screens[0].geometry).size(), QSize(1280, 720));
        // A crop across both comes out at that density, opaque where the screens are.
        const QImage crop = result->snapshot.crop(QRect(1200, 100, 160, 100));
        // The crop spans x from 1200 to 1360, 80 units on each screen, and doubles to 320 by 200.
        // Its pixel 20 lies at x = 1210 on the first screen, pixel 300 at x = 1350 on the second.
        QCOMPARE(crop.size(), QSize(320, 200));
        QCOMPARE(crop.pixel(20, 20), kDesktopColour);
        QCOMPARE(crop.pixel(300, 20), kDesktopColour);
    }
};

int main(int argc, char *argv[])
{
    // Declared before the application, so that it is there to connect to and is taken down only
    // after the application has gone.
    test::WaylandDesktop desktop;
    g_skipReason = desktop.start();
    // Without a desktop the application still needs a platform it can start on, or the skip could
    // not be reported.
    if (!g_skipReason.isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    tst_PortalScreenGrabberWayland test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PortalScreenGrabberWayland.moc"
