/*
 * Writes small PNG files of several pixel kinds, reads them with png::readPng and compares each
 * pixel with what QImage reads from the same file. The sample images derive from one pattern,
 * apart from the palette one, and go through writePng into a temporary directory. Separate tests
 * cover interlaced files, dropping the alpha, and damaged files, which must give a null image and
 * an error text.
 */
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "export/PngReader.h"

using namespace ivoreld;

namespace
{

// An odd size, so that a row stride or a row count taken wrong shows, with every pixel different
// from its neighbours and some of them partly transparent.
QImage sample()
{
    QImage image(37, 23, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        // Red reaches 36 × 7 = 252 and green 22 × 11 = 242, so neither wraps around. Alpha cycles
        // through 255, 155 and 55.
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) % 256, 255 - (x + y) % 3 * 100));
    }
    return image;
}

QImage opaqueSample()
{
    return sample().convertToFormat(QImage::Format_RGB32);
}

// A palette of a few colours, one of them transparent.
QImage indexedSample()
{
    QImage image(37, 23, QImage::Format_Indexed8);
    image.setColorTable({ qRgba(0, 0, 0, 0), qRgb(255, 0, 0), qRgb(0, 128, 255), qRgba(10, 200, 30, 90) });
    for (int y = 0; y < image.height(); ++y) {
        // The index steps by one along a row and by two from row to row, so all four entries are
        // used: x = 1, y = 2 gives 5 % 4 = 1, the red one.
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, uint((x + 2 * y) % 4));
    }
    return image;
}

// Sixteen bits a channel whose values are 8-bit ones widened exactly, so that both readers' ways
// of narrowing them agree.
QImage deepSample()
{
    // An 8-bit 0x37 becomes 0x3737, and its high byte alone gives 0x37 back.
    return sample().convertToFormat(QImage::Format_RGBA64);
}

QImage graySample()
{
    return opaqueSample().convertToFormat(QImage::Format_Grayscale8);
}

QImage monoSample()
{
    // With a plain threshold each pixel turns black or white by itself, with no error spread to
    // its neighbours.
    return opaqueSample().convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
}

// Gives the path of the written file, or an empty string when writing failed, which the caller has
// to check before relying on the file.
QString writePng(const QTemporaryDir &dir, const QString &name, const QImage &image)
{
    const QString path = dir.filePath(name);
    QImageWriter writer(path, "png");
    return writer.write(image) ? path : QString();
}

// The pixels as the framework's reader gives them, as 32-bit ARGB.
QImage reference(const QString &path)
{
    // A file the framework cannot read stays a null image through the conversion, and
    // compareWithReference checks for that.
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// The fast PNG reader against the framework's reader, which is the reference for every kind of file.
class tst_PngReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsWhatTheFrameworkReads_data()
    {
        QTest::addColumn<QImage>("image");
        // Tells which format the reader must choose: ARGB32 for a file with transparency, RGB32
        // for one without.
        QTest::addColumn<bool>("transparent");
        QTest::newRow("RGBA") << sample() << true;
        QTest::newRow("RGB") << opaqueSample() << false;
        QTest::newRow("palette with transparent entries") << indexedSample() << true;
        QTest::newRow("16 bits a channel") << deepSample() << true;
        QTest::newRow("gray") << graySample() << false;
        QTest::newRow("1 bit") << monoSample() << false;
    }

    void readsWhatTheFrameworkReads()
    {
        QFETCH(QImage, image);
        QFETCH(bool, transparent);
        // The directory and its files are deleted when this goes out of scope, so it has to
        // outlive the comparison.
        QTemporaryDir dir;
        const QString path = writePng(dir, QStringLiteral("sample.png"), image);
        QVERIFY(!path.isEmpty());
        compareWithReference(path, transparent);
    }

    void readsInterlacedFiles()
    {
        const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
        if (convert.isEmpty())
            QSKIP("ImageMagick's convert writes the interlaced file");
        QTemporaryDir dir;
        const QString plain = writePng(dir, QStringLiteral("plain.png"), sample());
        const QString interlaced = dir.filePath(QStringLiteral("interlaced.png"));
        // An exit code of 0 also shows that the program started, as QProcess reports failures to
        // start or crashes as negative numbers. The PNG32 prefix asks for 8-bit RGBA output.
        QCOMPARE(
            QProcess::execute(convert,
                { plain, QStringLiteral("-interlace"), QStringLiteral("PNG"), QStringLiteral("PNG32:") + interlaced }),
            0);
        // Byte 28 of the header chunk is the interlace method: 1 is seven passes.
        QFile file(interlaced);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The offset counts from the start of the file: 8 bytes of signature, 8 of chunk length
        // and type, then 12 header bytes before this one. Without the check, a file left
        // uninterlaced would pass unnoticed.
        QCOMPARE(int(file.readAll().at(28)), 1);
        compareWithReference(interlaced, true);
    }

    void droppedAlphaKeepsTheStoredColours()
    {
        QTemporaryDir dir;
        const QImage original = sample();
        const QString path = writePng(dir, QStringLiteral("sample.png"), original);
        QString error;
        const QImage image = png::readPng(path, png::Alpha::Drop, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(image.format(), QImage::Format_RGB32);
        QCOMPARE(image.size(), original.size());
        for (int y = 0; y < image.height(); ++y) {
            // The colours must come through as stored, not blended by their alpha: pixel (1,1) is
            // 0x37070b01 in the file and 0xff070b01 here.
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(image.pixel(x, y), original.pixel(x, y) | 0xff000000u);
        }
    }

    void damagedFilesAreRefused_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("empty") << QStringLiteral("empty");
        QTest::newRow("not a PNG") << QStringLiteral("text");
        QTest::newRow("cut in the header") << QStringLiteral("header");
        QTest::newRow("cut in the pixels") << QStringLiteral("pixels");
        QTest::newRow("a pixel byte changed") << QStringLiteral("flipped");
    }

    void damagedFilesAreRefused()
    {
        QFETCH(QString, damage);
        QTemporaryDir dir;
        // Noise, so that the pixel data stays large and spans many reads of the decoder.
        QImage big(600, 400, QImage::Format_RGB32);
        // The fixed seed gives the same noise in each run, so a failure can be repeated.
        QRandomGenerator random(34);
        for (int y = 0; y < big.height(); ++y)
            random.fillRange(reinterpret_cast<quint32 *>(big.scanLine(y)), big.width());
        const QString path = writePng(dir, QStringLiteral("sample.png"), big);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        // Makes sure that half of the file lies far beyond the header, as the last two kinds of
        // damage need.
        QVERIFY(bytes.size() > 10000);
        // Cutting at 20 bytes leaves the signature, the header chunk's length and type, and the
        // width. The changed byte has one bit flipped and keeps the file's size, so the size gives
        // no hint of the damage.
        if (damage == QLatin1String("missing"))
            QVERIFY(QFile::remove(path));
        else if (damage == QLatin1String("empty"))
            bytes.clear();
        else if (damage == QLatin1String("text"))
            bytes = "not an image at all";
        else if (damage == QLatin1String("header"))
            bytes.truncate(20);
        else if (damage == QLatin1String("pixels"))
            bytes.truncate(bytes.size() / 2);
        else if (damage == QLatin1String("flipped"))
            bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x40);
        // The missing file must stay missing; opening it for writing would create it again.
        if (damage != QLatin1String("missing")) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
            file.close();
        }
        QString error;
        const QImage image = png::readPng(path, png::Alpha::Keep, &error);
        // A cut file must not come back as a partly filled image: the result is null as a whole,
        // with a reason given.
        QVERIFY(image.isNull());
        QVERIFY(!error.isEmpty());
    }

private:
    // A failed check in here returns only from this helper, so the tests call it as their last
    // step.
    static void compareWithReference(const QString &path, bool transparent)
    {
        const QImage expected = reference(path);
        QVERIFY(!expected.isNull());
        QString error;
        const QImage image = png::readPng(path, png::Alpha::Keep, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(image.format(), transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        QCOMPARE(image.size(), expected.size());
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // All 32 bits are compared, which includes the colour stored under a fully
                // transparent pixel.
                if (image.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3 instead of %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(image.pixel(x, y), 8, 16)
                                         .arg(expected.pixel(x, y), 8, 16)));
            }
        }
    }
};

// QImage needs no GUI application for reading and writing files, so the test runs without a
// display.
QTEST_GUILESS_MAIN(tst_PngReader)
#include "tst_PngReader.moc"
