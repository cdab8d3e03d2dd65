#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include "RecordingApplication.h"
#include "capture/ScreenGrabber.h"
#include "support/TestEnvironment.h"
#include "support/WaylandDesktop.h"

using namespace ivoreld;
using test::RecordingApplication;

namespace
{

QString g_skipReason;
const QRgb kDesktopColour = qRgb(0x33, 0x66, 0xcc);

} // namespace

// The capture flow in a real Wayland session (headless sway and the real desktop portal): the
// pictures come from the portal, and the window mode goes through the desktop's own dialog.
class tst_ApplicationWayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        QVERIFY(m_environment.isValid());
        m_environment.applyToThisProcess();
        // A second output to the right, so that "the screen" has a choice to make.
        QVERIFY(test::WaylandDesktop::swaymsg({ QStringLiteral("create_output") }));
        QVERIFY(test::WaylandDesktop::swaymsg(
            { QStringLiteral("output"), QStringLiteral("HEADLESS-2"), QStringLiteral("resolution"),
                QStringLiteral("800x600"), QStringLiteral("position"), QStringLiteral("1280"), QStringLiteral("0") }));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
    }

    void init() { test::TestEnvironment::resetSettings(); }

    void screenCaptureTakesThePrimaryScreen()
    {
        RecordingApplication application;
        QCOMPARE(application.grabber()->name(), QStringLiteral("xdg-desktop-portal"));
        application.handle(Command::capture(CaptureMode::Screen, OutputAction::Copy));
        QTRY_COMPARE_WITH_TIMEOUT(application.delivered.size(), 1, 30000);
        const QImage image = application.delivered.first().image;
        QCOMPARE(image.size(), QGuiApplication::primaryScreen()->geometry().size());
        QCOMPARE(image.pixel(10, 10), kDesktopColour);
        QVERIFY(application.errors.isEmpty());
    }

    void windowCaptureGoesThroughTheDesktopsDialog()
    {
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::Window, OutputAction::Edit));
        // The stand-in area picker of the test desktop answers "100,50 300x200".
        QTRY_COMPARE_WITH_TIMEOUT(application.edited.size(), 1, 30000);
        QCOMPARE(application.edited.first().image.size(), QSize(300, 200));
        QCOMPARE(application.edited.first().image.devicePixelRatio(), 1.0);
        QCOMPARE(application.edited.first().image.pixel(150, 100), kDesktopColour);
        // Nothing of it is remembered as a region.
        QVERIFY(!QSettings().contains(QStringLiteral("capture/lastRegion")));
    }

    void allScreensCoverTheWholeDesktop()
    {
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::AllScreens, OutputAction::Save));
        QTRY_COMPARE_WITH_TIMEOUT(application.delivered.size(), 1, 30000);
        const QImage image = application.delivered.first().image;
        QCOMPARE(image.size(), QSize(2080, 720));
        QCOMPARE(image.pixel(1500, 100), kDesktopColour);
        // Below the smaller output lies no screen.
        QCOMPARE(qAlpha(image.pixel(1500, 700)), 0);
    }

    // Beside an output at scale 2 the portal's picture is all at scale 2; the scale-1 screen still
    // comes out at its native size, while the whole desktop keeps the highest density.
    void mixedScalesKeepEachScreensOwnSize()
    {
        QVERIFY(test::WaylandDesktop::swaymsg({ QStringLiteral("output"), QStringLiteral("HEADLESS-2"),
            QStringLiteral("resolution"), QStringLiteral("1280x1024"), QStringLiteral("position"),
            QStringLiteral("1280"), QStringLiteral("0"), QStringLiteral("scale"), QStringLiteral("2") }));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().at(1)->geometry(), QRect(1280, 0, 640, 512), 10000);
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.0);

        RecordingApplication application;
        // Right after the outputs change, the compositor may still hand out a frame it has not
        // painted again (seen as plain white under load): the size is checked on every capture,
        // the desktop's colour once the compositor has caught up.
        QImage screen;
        for (int attempt = 1; attempt <= 10; ++attempt) {
            application.handle(Command::capture(CaptureMode::Screen, OutputAction::Copy));
            QTRY_COMPARE_WITH_TIMEOUT(application.delivered.size(), attempt, 30000);
            screen = application.delivered.last().image;
            QCOMPARE(screen.size(), QSize(1280, 720));
            if (screen.pixel(640, 360) == kDesktopColour)
                break;
            QTest::qWait(1000);
        }
        QCOMPARE(screen.pixel(640, 360), kDesktopColour);

        const qsizetype screenCaptures = application.delivered.size();
        application.handle(Command::capture(CaptureMode::AllScreens, OutputAction::Copy));
        QTRY_COMPARE_WITH_TIMEOUT(application.delivered.size(), screenCaptures + 1, 30000);
        QCOMPARE(application.delivered.last().image.size(), QSize(3840, 1440));
        QVERIFY(application.errors.isEmpty());
    }

private:
    test::TestEnvironment m_environment;
};

int main(int argc, char *argv[])
{
    test::WaylandDesktop desktop;
    return test::runOnWaylandDesktop<tst_ApplicationWayland>(argc, argv, desktop, &g_skipReason);
}

#include "tst_ApplicationWayland.moc"
