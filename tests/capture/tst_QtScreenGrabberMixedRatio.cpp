/*
 * Grabs the live desktop of a two-monitor X server whose second screen is scaled by 2, and checks
 * ratios, image sizes and pixels. main fixes the platform and the scale factors before the
 * application exists, and initTestCase skips the run when the server does not fit. The first test
 * reads the two screen images; the second paints one window on either side of the monitor border
 * and crops across it.
 */
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <memory>
#include <optional>

#include "XDisplay.h"
#include "capture/QtScreenGrabber.h"

using namespace ivoreld;

namespace
{

bool g_haveX = false;

std::unique_ptr<QWidget> paintedWindow(QScreen *screen, const QRect &geometry, const QColor &colour)
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, colour);
    window->setPalette(palette);
    window->setScreen(screen);
    window->setGeometry(geometry);
    window->show();
    return window;
}

// Returns as soon as grab() does, so it relies on the callback having run by then; the callback
// writes to a local variable and must not come later.
DesktopSnapshot grabNow()
{
    QtScreenGrabber grabber;
    DesktopSnapshot snapshot;
    grabber.grab([&](ScreenGrabber::Result result) { snapshot = result.snapshot; });
    return snapshot;
}

} // namespace

// The second monitor of the test X server scaled by 2: its logical area is half its pixels.
class tst_QtScreenGrabberMixedRatio : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A skip here also skips the test functions that follow, so they may index screens 0 and 1
    // unchecked.
    void initTestCase()
    {
        if (!g_haveX)
            QSKIP("No X server (DISPLAY is not set): run under scripts/with-services");
        if (QGuiApplication::screens().size() != 2)
            QSKIP("Needs the two-monitor X server of scripts/with-services");
    }

    void ratioFollowsThePixelsPerLogicalUnit()
    {
        const DesktopSnapshot snapshot = grabNow();
        QCOMPARE(snapshot.screens().size(), 2);
        const ScreenImage &left = snapshot.screens()[0];
        const ScreenImage &right = snapshot.screens()[1];
        QCOMPARE(left.devicePixelRatio, 1.0);
        QCOMPARE(left.image.size(), QSize(1280, 800));
        QCOMPARE(right.geometry.size(), QSize(512, 384));
        QCOMPARE(right.image.size(), QSize(1024, 768));
        QCOMPARE(right.devicePixelRatio, 2.0);
        // The image itself stays at ratio 1, so its size and pixel coordinates count device
        // pixels; the scale is kept beside it in the ScreenImage.
        QCOMPARE(right.image.devicePixelRatio(), 1.0);
    }

    void cropAcrossTheDensitiesKeepsTheDenseDetail()
    {
        QScreen *leftScreen = QGuiApplication::screens()[0];
        QScreen *rightScreen = QGuiApplication::screens()[1];
        const QPoint rightOrigin = rightScreen->geometry().topLeft();
        // Covers columns 1200 to 1279, the last ones of the 1280 wide left screen, so the red
        // reaches the monitor border.
        const auto left = paintedWindow(leftScreen, QRect(1200, 100, 80, 50), QColor(220, 40, 40));
        const auto right
            = paintedWindow(rightScreen, QRect(rightOrigin + QPoint(0, 100), QSize(40, 20)), QColor(40, 40, 220));
        QVERIFY(QTest::qWaitForWindowExposed(left.get()));
        QVERIFY(QTest::qWaitForWindowExposed(right.get()));
        // An exposed window may not have its colour on the display yet, so the grab is repeated
        // until the blue shows.
        QTRY_COMPARE(grabNow().pixelAt(QPointF(rightOrigin + QPoint(10, 110))).rgb(), qRgb(40, 40, 220));

        const DesktopSnapshot snapshot = grabNow();
        // The blue window is 40×20 logical, 80×40 real pixels on the dense screen.
        QCOMPARE(snapshot.screens()[1].image.pixel(79, 239), qRgb(40, 40, 220));
        // Blue ends at device column 79, so column 81 must already show something else.
        QVERIFY(snapshot.screens()[1].image.pixel(81, 239) != qRgb(40, 40, 220));

        const QRect area(rightOrigin.x() - 40, 100, 80, 20);
        const QImage crop = snapshot.crop(area);
        // The denser screen sets the scale of the whole crop: 80×20 logical units at ratio 2 give
        // 160×40 pixels.
        QCOMPARE(crop.size(), QSize(160, 40));
        QCOMPARE(crop.format(), QImage::Format_RGB32);
        // The red half comes from the ratio 1 screen and is enlarged to fill columns 0 to 79; the
        // blue starts at 80.
        QCOMPARE(crop.pixel(20, 20), qRgb(220, 40, 40));
        QCOMPARE(crop.pixel(80 + 2, 20), qRgb(40, 40, 220));
        QCOMPARE(crop.pixel(159, 39), qRgb(40, 40, 220));
    }
};

int main(int argc, char *argv[])
{
    g_haveX = useXcbPlatform();
    // One factor per screen, in screen order. Qt reads it while the application is constructed, so
    // it has to be set before that.
    qputenv("QT_SCREEN_SCALE_FACTORS", "1;2");
    QApplication application(argc, argv);
    tst_QtScreenGrabberMixedRatio test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_QtScreenGrabberMixedRatio.moc"
