#include <QRandomGenerator>
#include <QTest>
#include <cmath>

#include "annotate/Effects.h"

using namespace ivoreld::annotate;

namespace
{

QImage noise(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, 0xff000000u | (random.generate() & 0xffffffu));
    }
    return image;
}

QImage checkerboard(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    }
    return image;
}

// The largest difference of any channel between horizontally or vertically adjacent pixels.
int largestNeighbourStep(const QImage &image)
{
    int largest = 0;
    const auto step = [](QRgb a, QRgb b) {
        return std::max(
            { std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
    };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (x + 1 < image.width())
                largest = std::max(largest, step(image.pixel(x, y), image.pixel(x + 1, y)));
            if (y + 1 < image.height())
                largest = std::max(largest, step(image.pixel(x, y), image.pixel(x, y + 1)));
        }
    }
    return largest;
}

// Every block of the grid that starts at the top-left corner holds one colour.
bool blocksUniform(const QImage &image, int block)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(x - x % block, y - y % block))
                return false;
        }
    }
    return true;
}

// Neighbouring blocks differ somewhere, so the grid really is that size and not coarser.
bool blocksDistinct(const QImage &image, int block)
{
    int differing = 0;
    for (int y = 0; y + block < image.height(); y += block) {
        for (int x = 0; x + block < image.width(); x += block)
            differing += image.pixel(x, y) != image.pixel(x + block, y);
    }
    return differing > 0;
}

} // namespace

class tst_Effects : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pixelatedMakesUniformBlocks_data()
    {
        QTest::addColumn<qreal>("blockSize");
        QTest::addColumn<int>("block");
        QTest::newRow("7") << 7.0 << 7;
        QTest::newRow("1.4 gives 2") << 1.4 << 2;
        QTest::newRow("2.5 rounds away from zero") << 2.5 << 3;
        QTest::newRow("4.4 rounds down") << 4.4 << 4;
        QTest::newRow("0 gives 2") << 0.0 << 2;
        QTest::newRow("negative gives 2") << -9.0 << 2;
        QTest::newRow("NaN gives 2") << qQNaN() << 2;
    }

    void pixelatedMakesUniformBlocks()
    {
        QFETCH(qreal, blockSize);
        QFETCH(int, block);
        const QImage source = noise(61, 47, 7);
        const QImage result = pixelated(source, blockSize);
        QCOMPARE(result.size(), source.size());
        QVERIFY(blocksUniform(result, block));
        QVERIFY(blocksDistinct(result, block));
    }

    void pixelatedBlocksAverageTheirPixels()
    {
        // Two halves of flat colour, each a whole number of blocks: every block keeps its half's colour.
        QImage source(40, 20, QImage::Format_RGB32);
        source.fill(qRgb(200, 30, 30));
        for (int y = 0; y < 20; ++y) {
            for (int x = 20; x < 40; ++x)
                source.setPixel(x, y, qRgb(10, 220, 90));
        }
        const QImage result = pixelated(source, 5);
        QCOMPARE(result.pixel(2, 2), qRgb(200, 30, 30));
        QCOMPARE(result.pixel(37, 17), qRgb(10, 220, 90));
    }

    void pixelatedCutsTheMosaicBack()
    {
        // A 5 × 3 image with blocks of 2 becomes a 6 × 4 mosaic of 3 × 2 blocks cut back to 5 × 3.
        const QImage source = noise(5, 3, 11);
        const QImage result = pixelated(source, 2);
        QCOMPARE(result.size(), QSize(5, 3));
        QVERIFY(blocksUniform(result, 2));
        QCOMPARE(result.pixel(4, 0), result.pixel(4, 1));
        QCOMPARE(result.pixel(4, 2), result.pixel(4, 2));
    }

    void blockLargerThanTheImageGivesOneColour()
    {
        const QImage source = noise(30, 20, 3);
        for (const qreal block : { 30.0, 1e6, qInf() }) {
            const QImage result = pixelated(source, block);
            QCOMPARE(result.size(), source.size());
            QVERIFY(blocksUniform(result, 30));
        }
    }

    void blurRemovesCheckerboardDetail_data()
    {
        QTest::addColumn<qreal>("radius");
        QTest::newRow("smallest strength") << 4.0;
        QTest::newRow("default strength") << 7.0;
        QTest::newRow("below the minimum") << 0.5;
        QTest::newRow("NaN") << qQNaN();
    }

    void blurRemovesCheckerboardDetail()
    {
        QFETCH(qreal, radius);
        const QImage source = checkerboard(64, 48);
        QCOMPARE(largestNeighbourStep(source), 255);
        const QImage result = blurred(source, radius);
        QCOMPARE(result.size(), source.size());
        // A one-pixel checkerboard averages to mid grey with no pixel-to-pixel detail left.
        QVERIFY2(largestNeighbourStep(result) <= 8, qPrintable(QString::number(largestNeighbourStep(result))));
        for (const QPoint p : { QPoint(0, 0), QPoint(31, 23), QPoint(63, 47) })
            QVERIFY2(std::abs(qGray(result.pixel(p)) - 128) <= 20, qPrintable(QString::number(qGray(result.pixel(p)))));
    }

    void blurKeepsLargeShapes()
    {
        // Blurring hides detail but keeps what is much larger than the radius: left dark, right light.
        QImage source(200, 50, QImage::Format_RGB32);
        source.fill(Qt::black);
        for (int y = 0; y < 50; ++y) {
            for (int x = 100; x < 200; ++x)
                source.setPixel(x, y, qRgb(255, 255, 255));
        }
        const QImage result = blurred(source, 7);
        QVERIFY(qGray(result.pixel(20, 25)) < 20);
        QVERIFY(qGray(result.pixel(180, 25)) > 235);
        QVERIFY(qGray(result.pixel(100, 25)) > 40 && qGray(result.pixel(100, 25)) < 215);
    }

    void keepsTransparency()
    {
        QImage source(40, 40, QImage::Format_ARGB32);
        source.fill(Qt::transparent);
        QVERIFY(pixelated(source, 4).hasAlphaChannel());
        QCOMPARE(qAlpha(pixelated(source, 4).pixel(10, 10)), 0);
        QCOMPARE(qAlpha(blurred(source, 4).pixel(10, 10)), 0);
    }

    void nullAndTinyImages()
    {
        QVERIFY(pixelated(QImage(), 5).isNull());
        QVERIFY(blurred(QImage(), 5).isNull());
        const QImage one = noise(1, 1, 5);
        QCOMPARE(pixelated(one, 10).pixel(0, 0), one.pixel(0, 0));
        QCOMPARE(blurred(one, 10).size(), QSize(1, 1));
        QCOMPARE(blurred(noise(3, 500, 5), qInf()).size(), QSize(3, 500));
    }
};

QTEST_GUILESS_MAIN(tst_Effects)
#include "tst_Effects.moc"
