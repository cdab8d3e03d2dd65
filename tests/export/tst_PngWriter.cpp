/*
 * Encodes generated images as PNG and reads each result back, in the main test with two decoders:
 * a small one written here, which also checks the file's structure, and the framework's. Both
 * results and the source pass through visible(), which clears colours under zero alpha, before
 * they are compared. The generators vary size, format and alpha, so that the writer has to choose
 * between plain RGB, RGB with a colour key, and RGBA. Further tests cover density, several data
 * chunks, output handed to a callback piece by piece, and 16-bit samples.
 */
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>
#include <cstdlib>
#include <optional>

#include "export/ImageEncoding.h"
#include "export/PngWriter.h"

using namespace ivoreld;

namespace
{

// A second reading of the files, apart from the framework's reader: the chunk structure and CRCs
// checked here, the pixels inflated by zlib and unfiltered by hand.
struct DecodedPng {
    int width = 0;
    int height = 0;
    // Stays -1 when no header chunk is found, which the decoder then reports as an unsupported
    // colour type.
    int colourType = -1;
    bool hasKey = false;
    // Set only when the density chunk is 9 bytes long and gives its unit as the metre.
    bool hasDensity = false;
    quint32 densityX = 0;
    quint32 densityY = 0;
    int idatChunks = 0;
    QImage image; // ARGB32
    // Empty after a full decode. With a text in it, the other fields may be only partly filled.
    QString problem;
};

// The CRC that PNG prescribes, worked out bit by bit without a table. A chunk's CRC covers its
// type and data but not its length field.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (char byte : bytes) {
        crc ^= quint8(byte);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out is 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Picks the neighbour nearest to a + b - c. Ties go to a, then b, then c, and writer and reader
// must agree on that order. With a = 50, b = 80 and c = 60 the estimate is 70: b and c are both 10
// away, so b is taken.
int paethPredictor(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Walks the chunks while collecting the compressed data, then inflates it in one go and undoes the
// row filters from top to bottom. It accepts only what the fast writer is expected to produce:
// 8-bit RGB or RGBA, not interlaced.
DecodedPng decodeIndependently(const QByteArray &png)
{
    DecodedPng result;
    if (!png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) {
        result.problem = QStringLiteral("no signature");
        return result;
    }
    QByteArray idat;
    QByteArray key;
    qsizetype offset = 8;
    bool ended = false;
    // Twelve bytes is the smallest chunk: length, type and CRC around no data.
    while (offset + 12 <= png.size() && !ended) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + offset);
        const QByteArray type = png.mid(offset + 4, 4);
        const QByteArray data = png.mid(offset + 8, length);
        const quint32 crc = qFromBigEndian<quint32>(png.constData() + offset + 8 + length);
        if (crc != crc32(type + data)) {
            result.problem = QStringLiteral("bad CRC in ") + QString::fromLatin1(type);
            return result;
        }
        if (type == "IHDR") {
            result.width = int(qFromBigEndian<quint32>(data.constData()));
            result.height = int(qFromBigEndian<quint32>(data.constData() + 4));
            if (data.at(8) != 8 || data.at(10) != 0 || data.at(11) != 0 || data.at(12) != 0)
                result.problem = QStringLiteral("unexpected header fields");
            result.colourType = data.at(9);
        } else if (type == "IDAT") {
            // The data chunks are pieces of a single zlib stream and may be split anywhere, so
            // they are joined before inflating.
            idat += data;
            ++result.idatChunks;
        } else if (type == "tRNS") {
            key = data;
            result.hasKey = true;
        } else if (type == "pHYs") {
            result.hasDensity = data.size() == 9 && data.at(8) == 1;
            result.densityX = qFromBigEndian<quint32>(data.constData());
            result.densityY = qFromBigEndian<quint32>(data.constData() + 4);
        } else if (type == "IEND") {
            ended = true;
        }
        offset += 12 + length;
    }
    // The second condition also refuses bytes left over after the end chunk.
    if (!ended || offset != png.size()) {
        result.problem = QStringLiteral("no IEND at the end");
        return result;
    }
    const int bpp = result.colourType == 6 ? 4 : result.colourType == 2 ? 3 : 0;
    if (bpp == 0) {
        result.problem = QStringLiteral("colour type %1").arg(result.colourType);
        return result;
    }
    const qsizetype stride = qsizetype(result.width) * bpp;
    // Each row is preceded by one byte that names its filter. An RGB image of 301 × 97 has rows of
    // 903 bytes and so needs 904 × 97 = 87688.
    const qsizetype expected = (stride + 1) * result.height;
    // qUncompress wants the expected size as four big-endian bytes in front of the zlib stream,
    // which a PNG file does not contain.
    QByteArray sized(4, Qt::Uninitialized);
    qToBigEndian(quint32(expected), sized.data());
    const QByteArray raw = qUncompress(sized + idat);
    // Data that cannot be inflated gives an empty array, so this check catches it as well.
    if (raw.size() != expected) {
        result.problem = QStringLiteral("inflated %1 bytes, expected %2").arg(raw.size()).arg(expected);
        return result;
    }

    result.image = QImage(result.width, result.height, QImage::Format_ARGB32);
    // The filters treat the row above the first one as all zeros.
    QByteArray previous(stride, 0);
    QByteArray row(stride, 0);
    for (int y = 0; y < result.height; ++y) {
        const auto *in = reinterpret_cast<const quint8 *>(raw.constData() + y * (stride + 1));
        const int filter = in[0];
        auto *out = reinterpret_cast<quint8 *>(row.data());
        const auto *up = reinterpret_cast<const quint8 *>(previous.constData());
        for (qsizetype i = 0; i < stride; ++i) {
            // The neighbour to the left is read from the output, as filters predict from restored
            // bytes and not from filtered ones. It is the same channel of the previous pixel,
            // hence the distance of bpp, and counts as 0 at the start of a row.
            const int a = i >= bpp ? out[i - bpp] : 0;
            const int b = up[i];
            const int c = i >= bpp ? up[i - bpp] : 0;
            int predictor = 0;
            switch (filter) {
            case 0:
                break;
            case 1:
                predictor = a;
                break;
            case 2:
                predictor = b;
                break;
            case 3:
                // The sum is taken as an int, since two bytes can add up to 510.
                predictor = (a + b) / 2;
                break;
            case 4:
                predictor = paethPredictor(a, b, c);
                break;
            default:
                result.problem = QStringLiteral("filter %1 in row %2").arg(filter).arg(y);
                return result;
            }
            // The addition wraps at 256, as the format demands: 200 with a predictor of 100 gives
            // 44.
            out[i] = quint8(in[1 + i] + predictor);
        }
        auto *pixels = reinterpret_cast<QRgb *>(result.image.scanLine(y));
        for (int x = 0; x < result.width; ++x) {
            const quint8 *p = out + x * bpp;
            int alpha = bpp == 4 ? p[3] : 255;
            // The key holds three 16-bit big-endian samples, so for 8-bit pixels each high byte is
            // 0 and the low one is compared. The key 00 7a 00 3c 00 5e makes the colour 7a3c5e
            // transparent.
            if (result.hasKey && key.size() == 6 && p[0] == quint8(key.at(1)) && p[1] == quint8(key.at(3))
                && p[2] == quint8(key.at(5)) && key.at(0) == 0 && key.at(2) == 0 && key.at(4) == 0)
                alpha = 0;
            pixels[x] = qRgba(p[0], p[1], p[2], alpha);
        }
        // The row just restored becomes the one above. The older buffer is reused, and the next
        // pass overwrites every byte of it.
        std::swap(previous, row);
    }
    return result;
}

QImage readWithFramework(const QByteArray &png)
{
    QBuffer buffer;
    // The data has to be set before the buffer is opened, as QBuffer ignores it afterwards.
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

// Premultiplied pixels with their colour restored to the nearest of c × 255 / alpha.
QImage unpremultipliedExactly(const QImage &image)
{
    QImage result(image.size(), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(in[x]);
            // Adding half of alpha rounds to the nearest value: c = 64 with alpha 128 is 127.5
            // exactly and gives 128. Zero alpha is handled apart to avoid dividing by it, and the
            // limit covers a colour larger than its alpha.
            const auto restore = [alpha](int c) { return alpha ? std::min(255, (c * 255 + alpha / 2) / alpha) : 0; };
            out[x] = qRgba(restore(qRed(in[x])), restore(qGreen(in[x])), restore(qBlue(in[x])), alpha);
        }
    }
    return result;
}

// The pixels as they look: colours of fully transparent pixels do not count.
QImage visible(const QImage &image)
{
    // Premultiplied images are restored by the exact formula above, so that the expected values do
    // not depend on how the framework rounds.
    QImage result = image.format() == QImage::Format_ARGB32_Premultiplied
        ? unpremultipliedExactly(image)
        : image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto *pixels = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            if (qAlpha(pixels[x]) == 0)
                pixels[x] = 0;
        }
    }
    return result;
}

// Where two images of equal size first differ, for the failure message.
QString firstDifference(const QImage &actual, const QImage &expected)
{
    // The loops below take the size of the first image for both, so unequal sizes have to return
    // here.
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    for (int y = 0; y < actual.height(); ++y) {
        // Pixels are compared as raw 32-bit words, so both images must be in the same 32-bit
        // format, as the results of visible() are.
        const auto *a = reinterpret_cast<const QRgb *>(actual.constScanLine(y));
        const auto *e = reinterpret_cast<const QRgb *>(expected.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            if (a[x] != e[x])
                return QStringLiteral("(%1,%2) is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(a[x], 8, 16, QLatin1Char('0'))
                    .arg(e[x], 8, 16, QLatin1Char('0'));
        }
    }
    return QString();
}

// The alpha kind chooses the transparency: 0 is opaque, 1 is either 0 or 255 for each pixel, 2 is
// any value. The seed makes the image repeatable.
QImage noise(int width, int height, QImage::Format format, quint32 seed, int alphaKind)
{
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto *pixels = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // One number serves the whole pixel: the top byte decides the alpha and the lower
            // three give the colour where the area is noisy.
            const quint32 value = random.generate();
            int alpha = 255;
            if (alphaKind == 1)
                alpha = (value >> 24) & 1 ? 255 : 0;
            else if (alphaKind == 2)
                alpha = int(value >> 24);
            // Smooth areas between the noise, so that every filter gets chosen somewhere.
            const QRgb colour = (x / 7 + y / 5) % 3 ? qRgb(x * 3, y * 2, x + y) : value;
            // One tile in three, each 7 × 5 pixels, is noise and the others are gradients. The
            // gradients wrap because qRgb keeps eight bits: x = 86 gives a red of 258 - 256 = 2.
            pixels[x] = qRgba(qRed(colour), qGreen(colour), qBlue(colour), alpha);
        }
    }
    return format == QImage::Format_ARGB32 ? image : image.convertToFormat(format);
}

QImage screenshot(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(246, 246, 248));
    QPainter painter(&image);
    painter.fillRect(0, 0, width, 28, QColor(40, 44, 52));
    painter.setPen(Qt::black);
    // Text starts at y = 48, so an image 30 pixels high has only the flat background and the bar.
    for (int y = 48; y < height; y += 16)
        painter.drawText(12, y, QStringLiteral("void deliver(const QImage &image) // line %1").arg(y));
    painter.end();
    return image;
}

// Every one of the 16.7 million colours once (but `missing`, which is replaced by its neighbour),
// then transparency: no colour but the missing one is left for a key.
QImage everyColourAndAGap(int missing = -1)
{
    // 4096 × 4096 is 2^24, one pixel for each RGB colour. The extra row adds the transparency.
    QImage image(4096, 4097, QImage::Format_ARGB32);
    for (int y = 0; y < 4096; ++y) {
        auto *pixels = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < 4096; ++x) {
            // The position is the colour: 0x7a3c5e lies in row 0x7a3 at column 0xc5e. If that one
            // is missing, 0x7a3c5f appears twice; the default of -1 matches nothing.
            const int colour = y * 4096 + x;
            pixels[x] = 0xff000000u | quint32(colour == missing ? colour + 1 : colour);
        }
    }
    // Alpha here is either 0 or 255, so a key would do if a colour were free. Without a gap the
    // file has to be RGBA.
    auto *last = reinterpret_cast<QRgb *>(image.scanLine(4096));
    for (int x = 0; x < 4096; ++x)
        last[x] = x % 2 ? 0xff123456u : 0x00abcdefu;
    return image;
}

} // namespace

class tst_PngWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pixelsReadBackExactly_data()
    {
        QTest::addColumn<QImage>("image");
        // Colour type 2 is RGB and 6 is RGBA. The expected type follows from the pixels rather
        // than the source format: an ARGB32 image with no transparency counts as RGB.
        QTest::addColumn<int>("colourType");
        QTest::addColumn<bool>("keyed");

        const auto argb = QImage::Format_ARGB32;
        const auto premultiplied = QImage::Format_ARGB32_Premultiplied;
        QTest::newRow("opaque screenshot") << screenshot(301, 97) << 2 << false;
        QTest::newRow("opaque noise, odd width") << noise(333, 41, QImage::Format_RGB32, 1, 0) << 2 << false;
        QTest::newRow("ARGB32 that is all opaque") << noise(64, 64, argb, 2, 0) << 2 << false;
        QTest::newRow("binary alpha") << noise(257, 33, argb, 3, 1) << 2 << true;
        QTest::newRow("binary alpha, premultiplied") << noise(129, 31, premultiplied, 4, 1) << 2 << true;
        QTest::newRow("soft alpha") << noise(255, 37, argb, 5, 2) << 6 << false;
        QTest::newRow("soft alpha, premultiplied") << noise(199, 53, premultiplied, 6, 2) << 6 << false;
        QTest::newRow("1x1 opaque") << noise(1, 1, QImage::Format_RGB32, 7, 0) << 2 << false;
        // With a single transparent pixel no opaque colour is in use, so a key must be enough here
        // too.
        QImage transparent(1, 1, argb);
        transparent.fill(QColor(10, 20, 30, 0));
        QTest::newRow("1x1 transparent") << transparent << 2 << true;
        QTest::newRow("1xN soft") << noise(1, 300, argb, 8, 2) << 6 << false;
        QTest::newRow("Nx1 binary") << noise(300, 1, argb, 9, 1) << 2 << true;
        QTest::newRow("16384-wide rows, soft") << noise(16384, 3, argb, 10, 2) << 6 << false;
        QTest::newRow("16384-wide rows, opaque") << noise(16384, 2, QImage::Format_RGB32, 11, 0) << 2 << false;
        QTest::newRow("RGB888 source") << noise(77, 19, QImage::Format_RGB888, 12, 0) << 2 << false;
        QTest::newRow("RGBA8888 source, soft") << noise(77, 19, QImage::Format_RGBA8888, 13, 2) << 6 << false;
        QTest::newRow("grayscale source") << noise(50, 20, QImage::Format_Grayscale8, 14, 0) << 2 << false;
        QTest::newRow("every colour taken") << everyColourAndAGap() << 6 << false;
        QTest::newRow("every colour but one") << everyColourAndAGap(0x7a3c5e) << 2 << true;
        // Large enough to be filtered in two halves: the rows where one half meets the other.
        QTest::newRow("large screenshot, odd height") << screenshot(1501, 1001) << 2 << false;
        QTest::newRow("large binary alpha, premultiplied") << noise(640, 481, premultiplied, 16, 1) << 2 << true;
        QTest::newRow("large soft alpha, premultiplied") << noise(700, 400, premultiplied, 17, 2) << 6 << false;
        // The second half starts on an odd row: the row above it is prepared too.
        QTest::newRow("large binary alpha, odd half") << noise(640, 1002, premultiplied, 18, 1) << 2 << true;
        QTest::newRow("large soft alpha, odd half") << noise(520, 1006, argb, 19, 2) << 6 << false;
    }

    void pixelsReadBackExactly()
    {
        QFETCH(QImage, image);
        QFETCH(int, colourType);
        QFETCH(bool, keyed);

        // The preset text shows whether a successful call writes to the error string; it must not.
        QString error = QStringLiteral("untouched");
        const QByteArray png = encodeImage(image, ImageFormat::Png, 90, &error);
        QVERIFY(!png.isEmpty());
        QCOMPARE(error, QStringLiteral("untouched"));

        const QImage expected = visible(image);
        const DecodedPng own = decodeIndependently(png);
        QVERIFY2(own.problem.isEmpty(), qPrintable(own.problem));
        QCOMPARE(own.colourType, colourType);
        QCOMPARE(own.hasKey, keyed);
        const QString ownDifference = firstDifference(visible(own.image), expected);
        QVERIFY2(ownDifference.isEmpty(), qPrintable(ownDifference));

        const QImage framework = readWithFramework(png);
        QVERIFY(!framework.isNull());
        // A colour key has to reach the framework as transparency too, though such a file has no
        // alpha channel of its own.
        QCOMPARE(framework.hasAlphaChannel(), colourType == 6 || keyed);
        const QString frameworkDifference = firstDifference(visible(framework), expected);
        QVERIFY2(frameworkDifference.isEmpty(), qPrintable(frameworkDifference));
    }

    void densityIsKept()
    {
        QImage image = screenshot(40, 30);
        // The two densities differ, so swapped axes would show. They come to about 144 and 96 dots
        // per inch.
        image.setDotsPerMeterX(5669);
        image.setDotsPerMeterY(3780);
        const QByteArray png = encodeImage(image, ImageFormat::Png, 90);
        const DecodedPng own = decodeIndependently(png);
        QVERIFY(own.hasDensity);
        QCOMPARE(own.densityX, 5669u);
        QCOMPARE(own.densityY, 3780u);
        const QImage framework = readWithFramework(png);
        QCOMPARE(framework.dotsPerMeterX(), 5669);
        QCOMPARE(framework.dotsPerMeterY(), 3780);
    }

    void largeImagesSpanSeveralDataChunks()
    {
        // Noise with a full range of alpha compresses poorly, which keeps the data large enough
        // for more than one chunk.
        const QImage image = noise(1024, 1024, QImage::Format_ARGB32, 15, 2);
        const QByteArray png = encodeImage(image, ImageFormat::Png, 90);
        const DecodedPng own = decodeIndependently(png);
        QVERIFY2(own.problem.isEmpty(), qPrintable(own.problem));
        QVERIFY2(own.idatChunks > 1, qPrintable(QString::number(own.idatChunks)));
        QCOMPARE(visible(own.image), visible(image));
    }

    // Handed over piece by piece, the file is the one made in memory, to the byte; a writer that
    // stops is not called again and the write fails.
    void piecesMakeTheSameFile()
    {
        // Two threads' parts, several data chunks and a colour key.
        const QImage image = noise(1400, 1100, QImage::Format_ARGB32_Premultiplied, 20, 1);
        const QByteArray whole = png::writePng(image);
        QVERIFY(!whole.isEmpty());
        QByteArray pieces;
        int calls = 0;
        // Returning true asks for the next piece. The bytes are copied into the array during the
        // call.
        QVERIFY(png::writePng(image, [&](const char *data, qsizetype size) {
            ++calls;
            pieces.append(data, size);
            return true;
        }));
        QVERIFY(calls > 3);
        QCOMPARE(pieces, whole);

        qsizetype taken = 0;
        int callsAfterRefusal = 0;
        QString error;
        // The callback refuses once more than half of the file has been handed over. That call
        // finds taken still within the half and is not counted; a further one would find it beyond
        // and be counted.
        QVERIFY(!png::writePng(
            image,
            [&](const char *, qsizetype size) {
                if (taken > whole.size() / 2)
                    ++callsAfterRefusal;
                taken += size;
                return taken <= whole.size() / 2;
            },
            &error));
        QCOMPARE(callsAfterRefusal, 0);
        // Had the whole file come as one piece, taken would equal its size, so this also shows
        // that the writer stopped early.
        QVERIFY(taken < whole.size());
        // A stop asked for by the callback is reported by the return value alone, without an error
        // text.
        QVERIFY(error.isEmpty());
    }

    void deepImagesKeepTheirDepth()
    {
        // More than 8 bits a channel goes through the general writer, which writes 16-bit samples.
        QImage image(16, 8, QImage::Format_RGBA64);
        // The largest samples are 15 × 4001 = 60015 and 7 × 7001 = 49007, which fit in 16 bits.
        // Most are not multiples of 257, so a detour through 8 bits would change them.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, QColor::fromRgba64(x * 4001, y * 7001, 12345, 65535));
        }
        const QByteArray png = encodeImage(image, ImageFormat::Png, 90);
        // Byte 24 is the bit depth: it follows the 8-byte signature, the chunk's length and type,
        // and the 4-byte width and height.
        QCOMPARE(quint8(png.at(24)), quint8(16));
        const QImage framework = readWithFramework(png);
        QCOMPARE(framework.convertToFormat(QImage::Format_RGBA64), image);
    }
};

// Drawing text in screenshot() needs the font support of a GUI application, so the guiless variant
// would not do.
QTEST_MAIN(tst_PngWriter)
#include "tst_PngWriter.moc"
