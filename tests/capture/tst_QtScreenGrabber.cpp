/*
 * Tests the grabber that reads the screens directly, and the X11 functions that read the root
 * window, on an X server with two monitors of known size. Windows of a single colour are put at
 * exact places, and their pixels are then looked up in the grabs, the crops and the raw reads.
 * main selects the platform before creating the application, and initTestCase skips everything
 * unless there is an X server with two screens. As the server draws in its own time, tests that
 * paint windows poll for a painted pixel before they compare.
 */
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <memory>
#include <optional>

#include "XDisplay.h"
#include "capture/QtScreenGrabber.h"
#include "capture/X11Image.h"

using namespace ivoreld;

namespace
{

// Set by main before the application exists and read by initTestCase.
bool g_haveX = false;

// A borderless window of one colour at an exact place, out of the window manager's hands.
std::unique_ptr<QWidget> paintedWindow(const QRect &geometry, const QColor &colour)
{
    // Without a window manager in between, the window gets precisely the geometry asked for. The
    // returned pointer owns it: the window disappears when the caller's variable goes out of
    // scope, so tests hold on to it until they have compared.
    auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, colour);
    window->setPalette(palette);
    window->setGeometry(geometry);
    window->show();
    return window;
}

// The callback writes to locals of this function, which works because it runs during grab. If it
// does not run exactly once, the caller gets an empty snapshot with an error text.
ScreenGrabber::Result grabNow(ScreenGrabber &grabber)
{
    std::optional<ScreenGrabber::Result> result;
    int calls = 0;
    grabber.grab([&](ScreenGrabber::Result r) {
        ++calls;
        result = std::move(r);
    });
    // This backend answers before grab returns.
    if (calls != 1 || !result)
        return { {}, QStringLiteral("no synchronous callback"), false, false };
    return *result;
}

} // namespace

class tst_QtScreenGrabber : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_haveX)
            QSKIP("No X server (DISPLAY is not set): run under scripts/with-services");
        // The tests below use fixed coordinates of this layout, 1280 by 800 beside 1024 by 768.
        if (QGuiApplication::screens().size() != 2)
            QSKIP("Needs the two-monitor X server of scripts/with-services");
    }

    void describesItself()
    {
        QtScreenGrabber grabber;
        QCOMPARE(grabber.name(), QStringLiteral("Qt"));
        QVERIFY(!grabber.supportsInteractive());
    }

    void grabsEveryScreenWithItsPlace()
    {
        QtScreenGrabber grabber;
        const ScreenGrabber::Result result = grabNow(grabber);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY(!result.cancelled);
        QVERIFY(!result.denied);

        const QList<QScreen *> screens = QGuiApplication::screens();
        const QList<ScreenImage> &images = result.snapshot.screens();
        QCOMPARE(images.size(), 2);
        // Snapshot and framework must list the screens in the same order, since they are matched
        // by index.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(images[i].name, screens[i]->name());
            QCOMPARE(images[i].devicePixelRatio, 1.0);
            QCOMPARE(images[i].image.devicePixelRatio(), 1.0);
        }
        // The monitors of the test X server: different sizes side by side.
        QCOMPARE(images[0].geometry, QRect(0, 0, 1280, 800));
        QCOMPARE(images[0].image.size(), QSize(1280, 800));
        QCOMPARE(images[1].geometry, QRect(1280, 0, 1024, 768));
        QCOMPARE(images[1].image.size(), QSize(1024, 768));
        // The width is 1280 + 1024 = 2304, and the height is that of the taller screen.
        QCOMPARE(result.snapshot.virtualGeometry(), QRect(0, 0, 2304, 800));
    }

    void readsTheSamePixelsAsTheFramework_data()
    {
        QTest::addColumn<x11::Transfer>("transfer");
        QTest::newRow("shared memory") << x11::Transfer::SharedMemory;
        QTest::newRow("connection") << x11::Transfer::Connection;
    }

    // The server's pixels read directly, band by band, are the framework's own grab of each
    // screen, to the last row (no screen here is a whole number of bands), and opaque.
    void readsTheSamePixelsAsTheFramework()
    {
        QFETCH(x11::Transfer, transfer);
        // Both windows end on the last row of their screen: 700 + 100 = 800 on the left, 600 + 168
        // = 768 on the right. A read that loses its last rows therefore loses painted pixels.
        const auto left = paintedWindow(QRect(40, 700, 300, 100), QColor(10, 90, 250));
        const auto right = paintedWindow(QRect(2000, 600, 200, 168), QColor(240, 200, 20));
        QVERIFY(QTest::qWaitForWindowExposed(left.get()));
        QVERIFY(QTest::qWaitForWindowExposed(right.get()));
        // An exposed window need not be drawn yet, so one pixel of the right window's bottom row
        // is read until it has its colour.
        QTRY_COMPARE(x11::rootImage(QRect(2000, 767, 1, 1), transfer).pixel(0, 0), qRgb(240, 200, 20));

        // The test server's screens are at a ratio of 1: their pixels are their geometry.
        QList<QRect> rects;
        for (QScreen *screen : QGuiApplication::screens())
            rects.append(screen->geometry());
        const QList<QImage> images = x11::rootImages(rects, transfer);
        QCOMPARE(images.size(), 2);
        for (int i = 0; i < images.size(); ++i) {
            const QImage &direct = images[i];
            QCOMPARE(direct.size(), rects[i].size());
            QCOMPARE(direct.format(), QImage::Format_RGB32);
            // Both images are brought to the same 32-bit format, so that their rows can be
            // compared pixel by pixel below.
            const QImage framework
                = QGuiApplication::screens()[i]->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(framework.size(), direct.size());
            for (int y = 0; y < direct.height(); ++y) {
                const auto *a = reinterpret_cast<const QRgb *>(direct.constScanLine(y));
                const auto *b = reinterpret_cast<const QRgb *>(framework.constScanLine(y));
                for (int x = 0; x < direct.width(); ++x) {
                    // The top byte of the framework's pixel is set to 255 before comparing, as
                    // RGB32 does not use it. The direct read gets no such help and must hold 255
                    // itself.
                    if (a[x] != (b[x] | 0xFF000000u) || qAlpha(a[x]) != 255)
                        QFAIL(qPrintable(QStringLiteral("screen %1 at %2,%3: %4 against %5")
                                             .arg(i)
                                             .arg(x)
                                             .arg(y)
                                             .arg(a[x], 8, 16)
                                             .arg(b[x], 8, 16)));
                }
            }
        }
        // The painted windows are in it, the lower one down to the screens' last row.
        QCOMPARE(images[0].pixel(41, 701), qRgb(10, 90, 250));
        // Desktop x = 2000 is 720 on the second screen, which begins at 1280.
        QCOMPARE(images[1].pixel(2000 - 1280, 767), qRgb(240, 200, 20));
    }

    // All screens come as one image of the desktop that the screens' images are parts of: the
    // capture of all screens is that image, with nothing on the strip where no screen is.
    void allScreensAreOneImage()
    {
        const auto right = paintedWindow(QRect(2000, 600, 200, 168), QColor(240, 200, 20));
        QVERIFY(QTest::qWaitForWindowExposed(right.get()));
        QtScreenGrabber grabber;
        // Grabs anew on every try until the window has been drawn. The grab that is examined is
        // taken afterwards.
        QTRY_COMPARE(grabNow(grabber).snapshot.pixelAt(QPointF(2000, 767)).rgb(), qRgb(240, 200, 20));

        const ScreenGrabber::Result result = grabNow(grabber);
        const DesktopSnapshot &snapshot = result.snapshot;
        const QImage whole = snapshot.crop(snapshot.virtualGeometry());
        QCOMPARE(whole.size(), QSize(2304, 800));
        QCOMPARE(whole.format(), QImage::Format_ARGB32_Premultiplied);
        const QImage &first = snapshot.screens()[0].image;
        const QImage &second = snapshot.screens()[1].image;
        // Equal addresses prove that the pixels are shared and not copied. constBits is needed for
        // this, as bits would detach the image and give it a buffer of its own.
        QCOMPARE(first.constBits(), whole.constBits());
        // The second screen starts 1280 pixels into the first row, at 4 bytes each.
        QCOMPARE(second.constBits(), whole.constBits() + 1280 * 4);
        QCOMPARE(whole.pixel(2000, 767), qRgb(240, 200, 20));
        // Row 768 is the first below the second screen, which is 768 high, and must be fully
        // transparent.
        QCOMPARE(whole.pixel(2000, 768), 0u);
        QCOMPARE(whole.pixel(2303, 799), 0u);
        // Images of different formats compare unequal, so the screen's image is converted to that
        // of the whole first.
        QCOMPARE(whole.copy(1280, 0, 1024, 768), second.convertToFormat(QImage::Format_ARGB32_Premultiplied));

        // Painting on one of them leaves the others as they were.
        QImage painted = second;
        // The copy shares its pixels with the screen's image until fill detaches it, which keeps
        // the red out of the common buffer.
        painted.fill(Qt::red);
        QCOMPARE(second.pixel(720, 767), qRgb(240, 200, 20));
        QCOMPARE(whole.pixel(2000, 767), qRgb(240, 200, 20));
    }

    void readsRectanglesIntoOneImage_data()
    {
        QTest::addColumn<QList<QRect>>("rects");
        QTest::addColumn<QRect>("bounds"); // null where they are read apart
        QTest::addColumn<int>("format");

        // The rectangles fill their bounds of 160 by 50 completely, so the common image needs no
        // alpha channel.
        QTest::newRow("side by side, covering")
            << QList<QRect> { QRect(0, 0, 100, 50), QRect(100, 0, 60, 50) } << QRect(0, 0, 160, 50)
            << int(QImage::Format_RGB32);
        // The second rectangle is 10 rows shorter than the first, which leaves 100 by 10 pixels
        // uncovered and calls for a format with transparency.
        QTest::newRow("a small gap") << QList<QRect> { QRect(10, 10, 100, 50), QRect(110, 10, 100, 40) }
                                     << QRect(10, 10, 200, 50) << int(QImage::Format_ARGB32_Premultiplied);
        // Two areas of 100 pixels each would need a common image of 2010 by 710, so they are read
        // apart.
        QTest::newRow("far apart") << QList<QRect> { QRect(0, 0, 10, 10), QRect(2000, 700, 10, 10) } << QRect()
                                   << int(QImage::Format_Invalid);
        // The root is 2304 wide and the second rectangle reaches to 2310, so no common image is
        // made.
        QTest::newRow("one off the root") << QList<QRect> { QRect(0, 0, 100, 50), QRect(2300, 0, 10, 10) }
                                          << QRect() << int(QImage::Format_Invalid);
    }

    void readsRectanglesIntoOneImage()
    {
        QFETCH(QList<QRect>, rects);
        QFETCH(QRect, bounds);
        QFETCH(int, format);
        QImage whole;
        const QList<QImage> images = x11::rootImages(rects, x11::Transfer::SharedMemory, &whole);
        QCOMPARE(whole.isNull(), bounds.isNull());
        // A null image reports Format_Invalid, which is what the rows read apart expect.
        QCOMPARE(int(whole.format()), format);
        for (int i = 0; i < rects.size(); ++i) {
            // A rectangle that could not be read leaves a null image in its place, so the indices
            // still match.
            if (images[i].isNull())
                continue;
            QCOMPARE(images[i], x11::rootImage(rects[i]));
            // The rectangle is moved from the root's coordinates to those of the common image:
            // with bounds at 10,10 the one at 110,10 is found at 100,0.
            if (!whole.isNull())
                QCOMPARE(whole.copy(rects[i].translated(-bounds.topLeft())).convertToFormat(QImage::Format_RGB32),
                    images[i]);
        }
        if (!whole.isNull())
            QCOMPARE(whole.size(), bounds.size());
    }

    void refusesWhatIsNotOnTheRootWindow_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::newRow("empty") << QRect(10, 10, 0, 5);
        QTest::newRow("beyond the right edge") << QRect(2300, 0, 10, 10);
        QTest::newRow("left of the root") << QRect(-1, 0, 10, 10);
    }

    // A rectangle that is partly outside gives a null image, not the part that could be read.
    void refusesWhatIsNotOnTheRootWindow()
    {
        QFETCH(QRect, rect);
        QVERIFY(x11::rootImage(rect).isNull());
    }

    void grabsTheRealPixels()
    {
        const auto left = paintedWindow(QRect(100, 120, 200, 100), QColor(200, 30, 40));
        const auto right = paintedWindow(QRect(1400, 300, 160, 90), QColor(20, 180, 90));
        QVERIFY(QTest::qWaitForWindowExposed(left.get()));
        QVERIFY(QTest::qWaitForWindowExposed(right.get()));

        QtScreenGrabber grabber;
        // The server draws the windows shortly after they are mapped.
        QTRY_COMPARE(grabNow(grabber).snapshot.pixelAt(QPointF(200, 170)).rgb(), qRgb(200, 30, 40));
        const ScreenGrabber::Result result = grabNow(grabber);
        const DesktopSnapshot &snapshot = result.snapshot;
        QCOMPARE(snapshot.pixelAt(QPointF(100, 120)).rgb(), qRgb(200, 30, 40));
        // The last pixel of the left window: 100 + 200 - 1 = 299 and 120 + 100 - 1 = 219.
        QCOMPARE(snapshot.pixelAt(QPointF(299, 219)).rgb(), qRgb(200, 30, 40));
        QCOMPARE(snapshot.pixelAt(QPointF(1480, 345)).rgb(), qRgb(20, 180, 90));
        // The right window sits on the second screen, 120 pixels in.
        QCOMPARE(snapshot.screens()[1].image.pixel(120, 300), qRgb(20, 180, 90));
        // Two pixels left of the window its colour must be gone, which catches an image that is
        // shifted or stretched.
        QVERIFY(snapshot.pixelAt(QPointF(1400 - 2, 300)).rgb() != qRgb(20, 180, 90));

        // A crop across both screens carries both windows at their places, opaque.
        const QImage crop = snapshot.crop(QRect(250, 150, 1200, 200));
        QCOMPARE(crop.size(), QSize(1200, 200));
        // The crop covers rows 150 to 349, where both screens have pixels throughout, so it needs
        // no transparency.
        QCOMPARE(crop.format(), QImage::Format_RGB32);
        QCOMPARE(crop.pixel(10, 10), qRgb(200, 30, 40));
        // Pixel 1155,155 of the crop is 1405,305 on the desktop, five pixels inside the right
        // window.
        QCOMPARE(crop.pixel(1400 - 250 + 5, 300 - 150 + 5), qRgb(20, 180, 90));
    }
};

int main(int argc, char *argv[])
{
    // Comes before the application, which settles on its platform when it is constructed.
    g_haveX = useXcbPlatform();
    QApplication application(argc, argv);
    tst_QtScreenGrabber test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_QtScreenGrabber.moc"
