/*
 * Tests how DesktopSnapshot turns per-screen images, or one combined picture, into a desktop
 * addressed in logical coordinates. Small builders make images whose pixel values can be worked
 * out by hand, so an expected colour follows directly from its coordinates. Most tests build a
 * snapshot, ask it for a pixel or a crop and compare the answer with the source image. Some also
 * compare buffer addresses, because sharing pixels instead of copying them is part of what is
 * checked. The main function at the end selects a platform without a display before it runs the
 * tests.
 */
#include <QGuiApplication>
#include <QPainter>
#include <QTest>
#include <cstdlib>

#include "capture/DesktopSnapshot.h"

using namespace ivoreld;

namespace
{

QImage solid(const QSize &size, const QColor &colour, QImage::Format format = QImage::Format_RGB32)
{
    // The constructor leaves the pixels uninitialised, so the fill has to cover the image before
    // anything reads it.
    QImage image(size, format);
    image.fill(colour);
    return image;
}

// Vertical stripes one pixel wide: any filtering shows up as colours in between.
QImage stripes(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        // The cast holds because a Format_RGB32 pixel is one 32-bit QRgb and scan lines are 32-bit
        // aligned; another format would need different access.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = (x % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    return image;
}

// Every pixel different, so that an offset or a scaling error cannot go unnoticed.
QImage pattern(const QSize &size)
{
    // Red and green repeat every 256 pixels and blue tells the blocks apart. Pixel (2559, 1439)
    // becomes (255, 159, 49): 2559 % 256, 1439 % 256, and 9 + 5 * 8.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x % 256, y % 256, (x / 256 + y / 256 * 8) % 256);
    }
    return image;
}

// The mixed-density desktop: 1920×1080 at 1.0, then 1280×720 logical at 2.0.
DesktopSnapshot mixedDesktop()
{
    // RIGHT's image is 2560×1440 because its 1280×720 logical area holds two pixels per unit each
    // way. RIGHT ends at y 719 while LEFT reaches 1079, which leaves the gap that several tests
    // probe.
    return DesktopSnapshot({ { QStringLiteral("LEFT"), QRect(0, 0, 1920, 1080), 1.0, stripes(QSize(1920, 1080)) },
        { QStringLiteral("RIGHT"), QRect(1920, 0, 1280, 720), 2.0, pattern(QSize(2560, 1440)) } });
}

} // namespace

// QTest runs each private slot as a test, except that a slot ending in _data supplies the rows for
// the slot of the same name. A row's values are read back with QFETCH, so column names and types
// must match in both.
class tst_DesktopSnapshot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalisesImagesWithoutCopyingFittingOnes()
    {
        QImage rgb = solid(QSize(4, 4), Qt::red);
        // A ratio on the image itself must not survive: the check further down expects 1.0 on
        // every stored image, while the screen's density is kept beside it in ScreenImage.
        rgb.setDevicePixelRatio(2.0);
        const QImage premultiplied = solid(QSize(4, 4), Qt::green, QImage::Format_ARGB32_Premultiplied);
        const QImage straightAlpha = solid(QSize(4, 4), QColor(0, 0, 255), QImage::Format_ARGB32);
        const QImage indexed = solid(QSize(4, 4), Qt::white).convertToFormat(QImage::Format_Indexed8);
        // The address is taken with constBits because bits() would detach a shared image and give
        // it a new buffer.
        const uchar *premultipliedBits = premultiplied.constBits();

        const DesktopSnapshot snapshot({ { QStringLiteral("a"), QRect(0, 0, 4, 4), 1.0, rgb },
            { QStringLiteral("b"), QRect(4, 0, 4, 4), 1.0, premultiplied },
            { QStringLiteral("c"), QRect(8, 0, 4, 4), 1.0, straightAlpha },
            { QStringLiteral("d"), QRect(12, 0, 4, 4), 1.0, indexed } });

        const QList<ScreenImage> &screens = snapshot.screens();
        QCOMPARE(screens.size(), 4);
        QCOMPARE(screens[0].image.format(), QImage::Format_RGB32);
        QCOMPARE(screens[1].image.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(screens[2].image.format(), QImage::Format_RGB32);
        QCOMPARE(screens[3].image.format(), QImage::Format_RGB32);
        for (const ScreenImage &screen : screens)
            QCOMPARE(screen.image.devicePixelRatio(), 1.0);
        QCOMPARE(screens[2].image.pixel(1, 1), qRgb(0, 0, 255));
        QCOMPARE(screens[3].image.pixel(1, 1), qRgb(255, 255, 255));
        // A fitting image is shared with the caller, not copied.
        QCOMPARE(screens[1].image.constBits(), premultipliedBits);
        QCOMPARE(screens[0].name, QStringLiteral("a"));
        QCOMPARE(screens[3].geometry, QRect(12, 0, 4, 4));
    }

    void virtualGeometryAndScreenAt()
    {
        const DesktopSnapshot empty;
        // With no screens the bounding rectangle is null and a lookup finds nothing, so callers
        // must test the result of screenAt before dereferencing it.
        QVERIFY(empty.virtualGeometry().isNull());
        QVERIFY(!empty.screenAt(QPoint(0, 0)));

        const DesktopSnapshot desktop = mixedDesktop();
        // The bounding rectangle is 1920 + 1280 = 3200 wide and as high as the taller screen, so
        // it includes the gap under RIGHT.
        QCOMPARE(desktop.virtualGeometry(), QRect(0, 0, 3200, 1080));
        QCOMPARE(desktop.screenAt(QPoint(0, 0))->name, QStringLiteral("LEFT"));
        // Column 1919 is LEFT's last and 1920 is RIGHT's first, so for whole points neighbouring
        // screens do not overlap.
        QCOMPARE(desktop.screenAt(QPoint(1919, 1079))->name, QStringLiteral("LEFT"));
        QCOMPARE(desktop.screenAt(QPoint(1920, 0))->name, QStringLiteral("RIGHT"));
        QCOMPARE(desktop.screenAt(QPoint(3199, 719))->name, QStringLiteral("RIGHT"));
        // Below the smaller screen lies a gap.
        QVERIFY(!desktop.screenAt(QPoint(2500, 900)));
        QVERIFY(!desktop.screenAt(QPoint(-1, 0)));
    }

    void pixelAt_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("first column") << QPointF(0, 0) << QColor(0, 0, 0);
        // Flooring 1.9 gives column 1, which is white; rounding would give column 2, which is
        // black.
        QTest::newRow("fraction floors") << QPointF(1.9, 5.5) << QColor(255, 255, 255);
        // White is LEFT's column 1919. RIGHT would answer (0, 20, 0) here, so pixelAt is expected
        // to give a point on the shared edge to LEFT, whereas screenAt gives x 1920 to RIGHT.
        QTest::newRow("right edge clamps to the last column") << QPointF(1920, 10) << QColor(255, 255, 255);
        // On the denser screen a logical point covers two pixels; the fraction picks one.
        QTest::newRow("dense screen") << QPointF(1920 + 10.5, 20.25) << QColor(21, 40, 0);
        // The point scales to (2560, 1440), one past the end both ways, and must be clamped to
        // pixel (2559, 1439).
        QTest::newRow("dense screen bottom right edge")
            << QPointF(3200, 720) << QColor(2559 % 256, 1439 % 256, (9 + 40) % 256);
        QTest::newRow("gap between screens") << QPointF(2500, 900) << QColor();
        QTest::newRow("outside every screen") << QPointF(-0.5, 0) << QColor();
    }

    void pixelAt()
    {
        QFETCH(QPointF, point);
        QFETCH(QColor, expected);
        const QColor colour = mixedDesktop().pixelAt(point);
        // Validity is compared first because an invalid QColor also reports black from rgb(), so a
        // missed screen could otherwise pass for a black pixel.
        QCOMPARE(colour.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(colour.rgb(), expected.rgb());
    }

    void cropAcrossMixedDensities()
    {
        const DesktopSnapshot desktop = mixedDesktop();
        // The area takes 20 logical columns from each screen. The denser one sets the output
        // density of 2, so 40×20 units become 80×40 pixels.
        const QImage crop = desktop.crop(QRect(1900, 100, 40, 20));
        QCOMPARE(crop.size(), QSize(80, 40));
        QCOMPARE(crop.format(), QImage::Format_RGB32);
        QCOMPARE(crop.devicePixelRatio(), 1.0);

        // Right half: the dense screen's own pixels, copied one to one.
        const QImage dense = desktop.screens()[1].image;
        // Crop column 40 is logical x 1920, RIGHT's column 0, and crop row 0 is logical y 100,
        // RIGHT's row 200.
        for (int y = 0; y < 40; ++y) {
            for (int x = 40; x < 80; ++x)
                QCOMPARE(crop.pixel(x, y), dense.pixel(x - 40, 200 + y));
        }
        // Left half: one-pixel stripes blown up to twice the size with smoothing, so greys
        // appear between black and white (an unfiltered copy would have only those two).
        bool grey = false;
        // Two columns at either end of the enlarged part are left out, and the limits 20 and 235
        // keep nearly black or white values from counting as grey.
        for (int x = 2; x < 38 && !grey; ++x) {
            const int red = qRed(crop.pixel(x, 20));
            grey = red > 20 && red < 235;
        }
        QVERIFY2(grey, "the lower-density part was not scaled smoothly");
    }

    void cropAtEqualDensityIsExact()
    {
        const QImage source = pattern(QSize(300, 200));
        const DesktopSnapshot desktop({ { QStringLiteral("only"), QRect(-100, 50, 300, 200), 1.0, source } });
        // The screen starts at (-100, 50), so this area begins 10 pixels in and 10 down; the
        // negative origin shows that offsets are taken relative to the screen.
        const QImage crop = desktop.crop(QRect(-90, 60, 120, 80));
        QCOMPARE(crop.format(), QImage::Format_RGB32);
        QCOMPARE(crop, source.copy(10, 10, 120, 80));
    }

    // Exactly one screen at its own density, or the whole desktop where its image was given, is
    // the snapshot's own pixels; anything else is put together.
    void cropSharesWhatItCan_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<int>("sharedWith"); // screen index; 2 for the whole image; -1 for none

        QTest::newRow("the first screen") << QRect(0, 0, 1920, 1080) << 0;
        QTest::newRow("the dense screen at its density") << QRect(1920, 0, 1280, 720) << 1;
        QTest::newRow("the whole desktop") << QRect(0, 0, 3200, 1080) << 2;
        // One row short of LEFT is enough to require a copy, even though the area starts at the
        // screen's first pixel.
        QTest::newRow("part of a screen") << QRect(0, 0, 1920, 1079) << -1;
        // The extra column lies on RIGHT, so the result is at density 2 and LEFT has to be
        // enlarged.
        QTest::newRow("a screen and a pixel of the next") << QRect(0, 0, 1921, 720) << -1;
    }

    void cropSharesWhatItCan()
    {
        QFETCH(QRect, rect);
        QFETCH(int, sharedWith);
        const DesktopSnapshot mixed = mixedDesktop();
        // Only the image's identity matters here, not its pixels.
        const QImage whole = solid(QSize(3200, 1080), Qt::blue, QImage::Format_ARGB32_Premultiplied);
        // The whole image is 3200×1080, the size of the virtual geometry at one pixel per unit.
        const DesktopSnapshot desktop(mixed.screens(), whole);

        const QImage crop = desktop.crop(rect);
        // Copying a QImage shares its buffer, so the list's entries keep the addresses of the
        // originals.
        const QList<QImage> owners = { desktop.screens()[0].image, desktop.screens()[1].image, whole };
        int owner = -1;
        for (int i = 0; i < owners.size(); ++i) {
            if (crop.constBits() == owners[i].constBits())
                owner = i;
        }
        // The owner is compared before the contents, so a needless copy fails even if its pixels
        // are right. For unshared areas, equality with the plain snapshot's crop also shows that
        // no blue from the whole image got in.
        QCOMPARE(owner, sharedWith);
        if (owner >= 0)
            QCOMPARE(crop.size(), owners[owner].size());
        else
            QCOMPARE(crop, mixed.crop(rect)); // as without the whole image
    }

    void cropKeepsTransparencyOutsideTheScreens()
    {
        const DesktopSnapshot desktop(
            { { QStringLiteral("only"), QRect(0, 0, 100, 100), 1.0, solid(QSize(100, 100), Qt::red) } });
        // The area runs from 80 to 119 both ways but the screen ends at 99, so only the top left
        // 20×20 pixels are covered. The uncovered rest is why the result needs an alpha format.
        const QImage crop = desktop.crop(QRect(80, 80, 40, 40));
        QCOMPARE(crop.size(), QSize(40, 40));
        QCOMPARE(crop.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(crop.pixel(5, 5), qRgb(255, 0, 0));
        QCOMPARE(qAlpha(crop.pixel(30, 5)), 0);
        QCOMPARE(qAlpha(crop.pixel(5, 30)), 0);
        QCOMPARE(qAlpha(crop.pixel(30, 30)), 0);
    }

    void cropGivesNothingForNothing_data()
    {
        QTest::addColumn<QRect>("rect");
        // A null image is expected both for an area off every screen and for an empty area inside
        // one.
        QTest::newRow("touches no screen") << QRect(500, 500, 10, 10);
        QTest::newRow("zero width") << QRect(10, 10, 0, 10);
        QTest::newRow("zero height") << QRect(10, 10, 10, 0);
    }

    void cropGivesNothingForNothing()
    {
        QFETCH(QRect, rect);
        const DesktopSnapshot desktop(
            { { QStringLiteral("only"), QRect(0, 0, 100, 100), 1.0, solid(QSize(100, 100), Qt::red) } });
        QVERIFY(desktop.crop(rect).isNull());
        QVERIFY(DesktopSnapshot().crop(QRect(0, 0, 10, 10)).isNull());
    }

    void cropNormalisesTheRectangle()
    {
        const DesktopSnapshot desktop = mixedDesktop();
        const QRect normal(1900, 100, 40, 20);
        // A width of -40 from x 1940 covers columns 1900 to 1939. The first comparison confirms
        // that QRect sees it that way, so the second tests crop alone.
        const QRect mirrored(1940, 100, -40, 20);
        QCOMPARE(mirrored.normalized(), normal);
        QCOMPARE(desktop.crop(mirrored), desktop.crop(normal));
    }

    void fromCombinedImage_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<double>("ratio");
        // The layout is 3840 units wide, so the expected ratio is the image width over that: 3840
        // / 3840 = 1 and 7680 / 3840 = 2.
        QTest::newRow("one pixel per unit") << QSize(3840, 1080) << 1.0;
        QTest::newRow("two pixels per unit") << QSize(7680, 2160) << 2.0;
    }

    void fromCombinedImage()
    {
        QFETCH(QSize, imageSize);
        QFETCH(double, ratio);
        QImage combined(imageSize, QImage::Format_ARGB32);
        QPainter painter(&combined);
        // The two fills together cover the whole image, which starts out uninitialised.
        painter.fillRect(QRect(0, 0, imageSize.width() / 2, imageSize.height()), Qt::red);
        painter.fillRect(QRect(imageSize.width() / 2, 0, imageSize.width() / 2, imageSize.height()), Qt::blue);
        // Painting has to finish before the image is handed on and its buffer read or shared.
        painter.end();

        // The layout supplies names and geometry only; its images stay empty because the pixels
        // come from the combined picture.
        const QList<ScreenImage> layout { { QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), 1.0, {} },
            { QStringLiteral("DP-2"), QRect(1920, 0, 1920, 1080), 1.0, {} } };
        const DesktopSnapshot snapshot = DesktopSnapshot::fromCombinedImage(combined, layout);
        QCOMPARE(snapshot.screens().size(), 2);
        for (int i = 0; i < 2; ++i) {
            const ScreenImage &screen = snapshot.screens()[i];
            QCOMPARE(screen.name, layout[i].name);
            QCOMPARE(screen.geometry, layout[i].geometry);
            // Both screens declare 1.0, yet the second row expects 2.0: here the density measured
            // from the picture wins over the declared one.
            QCOMPARE(screen.devicePixelRatio, ratio);
            QCOMPARE(screen.image.size(), QSize(1920, 1080) * ratio);
            QCOMPARE(screen.image.format(), QImage::Format_RGB32);
            const QRgb expected = i == 0 ? qRgb(255, 0, 0) : qRgb(0, 0, 255);
            // Checking the first and last pixel of each part shows that the cut falls exactly
            // between the red and blue halves.
            QCOMPARE(screen.image.pixel(0, 0), expected);
            QCOMPARE(screen.image.pixel(screen.image.width() - 1, screen.image.height() - 1), expected);
        }
    }

    // The portal's image of outputs at scales 1 and 2 is at scale 2 throughout: the scale-1 screen
    // gets its own size back, each of its pixels the average of the four it was enlarged to.
    void fromCombinedImageGivesEachScreenItsScale()
    {
        // The desktop is 1280 + 640 = 1920 units wide and 800 high, so at scale 2 the picture is
        // 3840×1600. RIGHT fills only the upper 800 rows of its part.
        QImage combined(QSize(2560 + 1280, 1600), QImage::Format_RGB32);
        combined.fill(Qt::blue);
        // Columns alternate black and white on the first screen's part.
        for (int y = 0; y < 1600; ++y) {
            auto *line = reinterpret_cast<QRgb *>(combined.scanLine(y));
            for (int x = 0; x < 2560; ++x)
                line[x] = x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        }
        const QList<ScreenImage> layout { { QStringLiteral("LEFT"), QRect(0, 0, 1280, 800), 1.0, {} },
            { QStringLiteral("RIGHT"), QRect(1280, 0, 640, 400), 2.0, {} } };
        const DesktopSnapshot snapshot = DesktopSnapshot::fromCombinedImage(combined, layout);
        QCOMPARE(snapshot.screens().size(), 2);
        const ScreenImage &left = snapshot.screens()[0];
        QCOMPARE(left.devicePixelRatio, 1.0);
        QCOMPARE(left.image.size(), QSize(1280, 800));
        // Each pixel averages two black and two white ones, 127.5, hence 128 with a tolerance of
        // 2. Picking a single source pixel would give 0 or 255 and fail.
        for (const QPoint &point : { QPoint(0, 0), QPoint(640, 400), QPoint(1279, 799) }) {
            const QColor colour = left.image.pixelColor(point);
            QVERIFY2(std::abs(colour.red() - 128) <= 2 && colour.red() == colour.blue(), qPrintable(colour.name()));
        }
        const ScreenImage &right = snapshot.screens()[1];
        QCOMPARE(right.devicePixelRatio, 2.0);
        QCOMPARE(right.image.size(), QSize(1280, 800));
        QCOMPARE(right.image.pixel(0, 0), qRgb(0, 0, 255));

        // The screen alone comes out at its own size; across both, at the highest density.
        QCOMPARE(snapshot.crop(left.geometry).size(), QSize(1280, 800));
        QCOMPARE(snapshot.crop(snapshot.virtualGeometry()).size(), QSize(3840, 1600));
    }

    // The portal's picture already has the scale-1 screen at the higher density: an area across
    // both screens takes those pixels as they are, not the screen brought down and enlarged again
    // (which blurs the detail the compositor showed). The scale-2 screen shares the picture's pixels.
    void cropAcrossScreensKeepsThePortalsPixels()
    {
        const QImage combined = pattern(QSize(2560 + 1280, 1600));
        const QList<ScreenImage> layout { { QStringLiteral("LEFT"), QRect(0, 0, 1280, 800), 1.0, {} },
            { QStringLiteral("RIGHT"), QRect(1280, 0, 640, 400), 2.0, {} } };
        const DesktopSnapshot snapshot = DesktopSnapshot::fromCombinedImage(combined, layout);
        // The area takes 80 units from LEFT and 120 from RIGHT. Doubled, it is the picture's
        // 400×300 block at (2400, 200), and it stays above RIGHT's lower edge, so no transparency
        // is needed.
        const QImage across = snapshot.crop(QRect(1200, 100, 200, 150));
        QCOMPARE(across.size(), QSize(400, 300));
        QCOMPARE(across.format(), QImage::Format_RGB32);
        QCOMPARE(across, combined.copy(QRect(2400, 200, 400, 300)));
        const QImage &right = snapshot.screens()[1].image;
        QCOMPARE(right, combined.copy(QRect(2560, 0, 1280, 800)));
        // RIGHT starts 2560 pixels into the first row, at 4 bytes each. The image is therefore a
        // view into the picture's buffer and depends on those pixels staying alive.
        QCOMPARE(right.constBits(), combined.constBits() + 2560 * 4);
    }

    void fromCombinedImageOfNothing()
    {
        const QList<ScreenImage> layout { { QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), 1.0, {} } };
        // Either missing input, a null picture or an empty layout, must give an empty snapshot.
        QVERIFY(DesktopSnapshot::fromCombinedImage(QImage(), layout).isEmpty());
        QVERIFY(DesktopSnapshot::fromCombinedImage(solid(QSize(10, 10), Qt::red), {}).isEmpty());
    }
};

// The platform variable must be set before QGuiApplication is constructed, since that is when Qt
// chooses its platform plugin. The result of qExec becomes the exit code, so a failed test makes
// the process report failure.
int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    tst_DesktopSnapshot test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DesktopSnapshot.moc"
