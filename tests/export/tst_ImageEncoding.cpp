/*
 * Tests encodeImage and the lookups of MIME type and file dialog filter that go with each format.
 * Generated pictures are encoded, then decoded again by Qt's own reader or compared with what Qt's
 * plain writer makes of the same pixels. The checks cover size, format, the accepted range of
 * quality, the handling of transparency and the error text. The pictures are drawn the same way
 * each time, so encoded bytes can be compared directly within a run.
 */
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include "export/ImageEncoding.h"

using namespace ivoreld;

class tst_ImageEncoding : public QObject
{
    Q_OBJECT

private:
    // Something like a real screen: flat panels, lines of text and a noisy photo-like region.
    static QImage screenshot(int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(246, 246, 248));
        QPainter painter(&image);
        painter.fillRect(0, 0, width, 28, QColor(40, 44, 52));
        painter.fillRect(0, 28, width / 5, height - 28, QColor(230, 232, 236));
        painter.setPen(Qt::black);
        for (int y = 48; y < height; y += 16)
            painter.drawText(width / 5 + 12, y, QStringLiteral("void deliver(const QImage &image) // line %1").arg(y));
        painter.end();
        // The fixed seed makes two calls with the same size give the same pixels. The noise goes
        // in after the painter has ended, because it is written straight into the scan lines.
        QRandomGenerator random(42);
        for (int y = height / 2; y < height - 10; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = width / 2; x < width - 10; ++x)
                line[x] = qRgb((x + y) % 256, (x * 3 + int(random.bounded(24))) % 256, (y * 2) % 256);
        }
        return image;
    }

    // The yardstick for encodeImage: a bare QImageWriter. A negative compression leaves the
    // writer's default in place, and a failed write gives an empty array.
    static QByteArray plainEncode(const QImage &image, const char *format, int compression = -1)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (compression >= 0)
            writer.setCompression(compression);
        return writer.write(image) ? bytes : QByteArray();
    }

    static QImage decode(const QByteArray &bytes, QByteArray *format = nullptr)
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // The buffer has no file name to hint at a format, so the reader goes by the bytes. The
        // format is asked for before the image is read.
        reader.setDecideFormatFromContent(true);
        if (format)
            *format = reader.format();
        return reader.read();
    }

private Q_SLOTS:
    void pngIsCompressedAtLeastAsWellAsADefaultPngWriter()
    {
        const QImage image = screenshot(1280, 720);
        const QByteArray ours = encodeImage(image, ImageFormat::Png, 90);
        const QByteArray reference = plainEncode(image, "png");
        QVERIFY(!reference.isEmpty());
        QVERIFY2(ours.size() <= reference.size(),
            qPrintable(QStringLiteral("%1 bytes against %2").arg(ours.size()).arg(reference.size())));
        // The fixture shows the difference: handing the writer a plain zlib level stores the pixels raw.
        QVERIFY(plainEncode(image, "png", 6).size() > 3 * ours.size());

        // The decoder may choose another pixel layout, so its image is brought back to the
        // source's format before the two are compared.
        QCOMPARE(decode(ours).convertToFormat(QImage::Format_RGB32), image);
    }

    void pngIgnoresQuality()
    {
        const QImage image = screenshot(320, 200);
        const QByteArray reference = encodeImage(image, ImageFormat::Png, 90);
        // Values inside and outside 1 to 100 must all give the same bytes, since PNG is lossless.
        for (int quality : { -5, 0, 1, 50, 100, 1000 })
            QCOMPARE(encodeImage(image, ImageFormat::Png, quality), reference);
    }

    void bytesAreOfTheFormat_data()
    {
        QTest::addColumn<ImageFormat>("format");
        QTest::addColumn<QByteArray>("magic");
        QTest::addColumn<QByteArray>("decodedAs");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("filter");
        QTest::newRow("png") << ImageFormat::Png << QByteArray("\x89PNG\r\n\x1a\n") << QByteArray("png")
                             << QStringLiteral("image/png") << QStringLiteral("PNG image (*.png)");
        QTest::newRow("jpg") << ImageFormat::Jpg << QByteArray("\xff\xd8\xff") << QByteArray("jpeg")
                             << QStringLiteral("image/jpeg") << QStringLiteral("JPEG image (*.jpg *.jpeg)");
        QTest::newRow("webp") << ImageFormat::Webp << QByteArray("RIFF") << QByteArray("webp")
                              << QStringLiteral("image/webp") << QStringLiteral("WebP image (*.webp)");
        // A value outside the enum still encodes as PNG, but gets the generic MIME type and no
        // filter.
        QTest::newRow("unknown value") << static_cast<ImageFormat>(7) << QByteArray("\x89PNG\r\n\x1a\n")
                                       << QByteArray("png") << QStringLiteral("application/octet-stream") << QString();
    }

    void bytesAreOfTheFormat()
    {
        QFETCH(ImageFormat, format);
        QFETCH(QByteArray, magic);
        QFETCH(QByteArray, decodedAs);
        QFETCH(QString, mimeType);
        QFETCH(QString, filter);

        const QImage image = screenshot(200, 120);
        // Success must leave the caller's error text as it was, so it starts with a value that
        // would show a change.
        QString error = QStringLiteral("untouched");
        const QByteArray bytes = encodeImage(image, format, 90, &error);
        QVERIFY(bytes.startsWith(magic));
        // RIFF is a container shared with other formats; the four bytes after its tag and length
        // field say which one it is.
        if (format == ImageFormat::Webp)
            QCOMPARE(bytes.mid(8, 4), QByteArray("WEBP"));
        QByteArray detected;
        const QImage decoded = decode(bytes, &detected);
        QCOMPARE(detected, decodedAs);
        QCOMPARE(decoded.size(), image.size());
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(imageMimeType(format), mimeType);
        QCOMPARE(imageFileFilter(format), filter);
    }

    void qualityIsClamped_data()
    {
        QTest::addColumn<ImageFormat>("format");
        QTest::newRow("jpg") << ImageFormat::Jpg;
        QTest::newRow("webp") << ImageFormat::Webp;
    }

    void qualityIsClamped()
    {
        QFETCH(ImageFormat, format);
        const QImage image = screenshot(320, 200);
        const QByteArray lowest = encodeImage(image, format, 1);
        const QByteArray highest = encodeImage(image, format, 100);
        // Shows that quality matters at all for this format. If it were ignored, the equalities
        // below would hold without any clamping.
        QVERIFY(lowest.size() < encodeImage(image, format, 90).size());
        // Below the range the result equals quality 1, above it quality 100.
        QCOMPARE(encodeImage(image, format, 0), lowest);
        QCOMPARE(encodeImage(image, format, -40), lowest);
        QCOMPARE(encodeImage(image, format, 101), highest);
        QCOMPARE(encodeImage(image, format, 5000), highest);
    }

    // Straight and premultiplied alpha and another channel order, since each stores a transparent
    // pixel in its own way.
    void jpegPutsTransparencyOnWhite_data()
    {
        QTest::addColumn<QImage::Format>("pixelFormat");
        QTest::newRow("argb32") << QImage::Format_ARGB32;
        QTest::newRow("premultiplied") << QImage::Format_ARGB32_Premultiplied;
        QTest::newRow("rgba8888") << QImage::Format_RGBA8888;
    }

    void jpegPutsTransparencyOnWhite()
    {
        QFETCH(QImage::Format, pixelFormat);
        QImage image(64, 64, pixelFormat);
        // The left half stays transparent and the right half is opaque blue. Transparent pixels
        // hold black here, so merely dropping the alpha channel would turn the left half black,
        // not white.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(32, 0, 32, 64, QColor(0, 0, 255));
        painter.end();

        const QImage decoded = decode(encodeImage(image, ImageFormat::Jpg, 95));
        QCOMPARE(decoded.size(), image.size());
        // Both samples lie 24 pixels or so from the edge at x = 32, away from the colour that JPEG
        // smears across it. The limits leave room for lossy coding.
        const QColor wasTransparent = decoded.pixelColor(8, 32);
        QVERIFY2(wasTransparent.red() > 245 && wasTransparent.green() > 245 && wasTransparent.blue() > 245,
            qPrintable(wasTransparent.name()));
        const QColor opaque = decoded.pixelColor(56, 32);
        QVERIFY2(opaque.blue() > 230 && opaque.red() < 25 && opaque.green() < 25, qPrintable(opaque.name()));
    }

    void failuresAreReported()
    {
        QString error;
        QVERIFY(encodeImage(QImage(), ImageFormat::Png, 90, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("There is no image to encode."));

        // WebP cannot hold an image wider than 16383 pixels.
        QImage tooWide(20000, 2, QImage::Format_RGB32);
        tooWide.fill(Qt::gray);
        error.clear();
        // One expected warning for each of the two calls below; a message announced here that does
        // not arrive fails the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("too large")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("too large")));
        QVERIFY(encodeImage(tooWide, ImageFormat::Webp, 90, &error).isEmpty());
        QVERIFY2(error.startsWith(QStringLiteral("Could not encode the image: ")), qPrintable(error));
        // The error pointer is optional, so a failure without one must simply return nothing.
        QVERIFY(encodeImage(tooWide, ImageFormat::Webp, 90).isEmpty());
    }
};

// Drawing text needs fonts and so a GUI application, which this macro sets up.
QTEST_MAIN(tst_ImageEncoding)
#include "tst_ImageEncoding.moc"
