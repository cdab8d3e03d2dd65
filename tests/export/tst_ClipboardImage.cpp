#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <memory>

#include "export/ClipboardImage.h"
#include "export/ImageWork.h"

using namespace ivoreld;

class tst_ClipboardImage : public QObject
{
    Q_OBJECT

private:
    // Two screens' worth of a desktop with a strip that no screen covers.
    static QImage desktop()
    {
        QImage image(300, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(0, 0, 200, 120, QColor(30, 90, 160));
        painter.fillRect(200, 0, 100, 100, QColor(240, 240, 240));
        painter.setPen(Qt::black);
        painter.drawText(10, 60, QStringLiteral("Ivoreld"));
        painter.end();
        return image;
    }

    // The pixels as they look: the colour of fully transparent pixels does not count.
    static QImage visible(const QImage &image)
    {
        QImage result = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < result.height(); ++y) {
            auto *pixels = reinterpret_cast<QRgb *>(result.scanLine(y));
            for (int x = 0; x < result.width(); ++x) {
                if (qAlpha(pixels[x]) == 0)
                    pixels[x] = 0;
            }
        }
        return result;
    }

    // Waits, running events, until every job given to the image thread so far has ended.
    static bool imageThreadIdle()
    {
        QObject marker;
        bool done = false;
        runImageWork(
            &marker, [] { return 0; }, [&done](int) { done = true; });
        return QTest::qWaitFor([&] { return done; }, 20000);
    }

private Q_SLOTS:
    void offersThePngAndTheImage()
    {
        const QImage image = desktop();
        const ClipboardImage data(image);
        QCOMPARE(
            data.formats(), QStringList({ QStringLiteral("image/png"), QStringLiteral("application/x-qt-image") }));
        QVERIFY(data.hasImage());
        QVERIFY(data.hasFormat(QStringLiteral("image/png")));
        QVERIFY(!data.hasText());
    }

    void pastesTheSamePixelsBeforeAndAfterThePngIsMade()
    {
        const QImage image = desktop();
        const QImage expected = visible(image);
        ClipboardImage data(image);
        // Straight away, possibly while the PNG is being made.
        QCOMPARE(visible(qvariant_cast<QImage>(data.imageData())), expected);
        const QByteArray png = data.data(QStringLiteral("image/png"));
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        QCOMPARE(int(png.at(25)), 2); // RGB with a colour key for the strip
        QCOMPARE(visible(QImage::fromData(png, "PNG")), expected);

        // Once made, the PNG is all that is kept; the image is decoded from it.
        QVERIFY(imageThreadIdle());
        QCOMPARE(data.data(QStringLiteral("image/png")), png);
        QCOMPARE(visible(qvariant_cast<QImage>(data.imageData())), expected);
    }

    void droppedBeforeThePngIsMade()
    {
        // The clipboard may let go of the data while the image thread still encodes it.
        for (int i = 0; i < 5; ++i)
            std::make_unique<ClipboardImage>(desktop()).reset();
        QVERIFY(imageThreadIdle());
    }
};

QTEST_MAIN(tst_ClipboardImage)
#include "tst_ClipboardImage.moc"
