#include "support/TestImages.h"

#include <QBuffer>
#include <QImage>

namespace ivoreld::test
{

namespace
{

void appendWord(QByteArray &out, int value)
{
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
}

// LZW data in which every code is one byte: with a minimum code size of 7, codes are 8 bits wide
// until the table fills, and a clear code well before that keeps them so.
QByteArray uncompressedLzw(int pixels, int colourIndex)
{
    constexpr int kClear = 128;
    constexpr int kEnd = 129;
    constexpr int kRun = 100;
    QByteArray codes;
    for (int done = 0; done < pixels; ++done) {
        if (done % kRun == 0)
            codes.append(char(kClear));
        codes.append(char(colourIndex));
    }
    codes.append(char(kEnd));
    QByteArray blocks;
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        blocks.append(char(block.size())).append(block);
    }
    return blocks.append(char(0));
}

} // namespace

QByteArray animatedGif(QSize size, const QList<QColor> &frames)
{
    QByteArray gif("GIF89a");
    appendWord(gif, size.width());
    appendWord(gif, size.height());
    // A global table of 128 colours (2^(6+1)), 8 bits per primary.
    gif.append(char(0xf6)).append(char(0)).append(char(0));
    for (int i = 0; i < 128; ++i) {
        const QColor colour = i < frames.size() ? frames.at(i) : QColor(Qt::black);
        gif.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue()));
    }
    // Loop for ever.
    gif.append(QByteArray::fromHex("21ff0b4e45545343415045322e300301000000"));
    for (int i = 0; i < frames.size(); ++i) {
        // Half a second each, the frame replacing the one before.
        gif.append(QByteArray::fromHex("21f9040432000000"));
        gif.append(char(0x2c));
        appendWord(gif, 0);
        appendWord(gif, 0);
        appendWord(gif, size.width());
        appendWord(gif, size.height());
        gif.append(char(0));
        gif.append(char(7));
        gif.append(uncompressedLzw(size.width() * size.height(), i));
    }
    return gif.append(char(0x3b));
}

QByteArray jpegDeclaring(QSize size)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::gray);
    small.save(&buffer, "JPEG", 50);
    // The frame header (SOF0) holds the height and width after its length and precision.
    const qsizetype frame = jpeg.indexOf(QByteArray::fromHex("ffc0"));
    if (frame < 0)
        return QByteArray();
    jpeg[frame + 5] = char(size.height() >> 8);
    jpeg[frame + 6] = char(size.height() & 0xff);
    jpeg[frame + 7] = char(size.width() >> 8);
    jpeg[frame + 8] = char(size.width() & 0xff);
    // The scan's data stops at once: the decoder fills the whole image itself.
    const qsizetype scan = jpeg.indexOf(QByteArray::fromHex("ffda"));
    const int scanHeaderLength = (uchar(jpeg.at(scan + 2)) << 8) | uchar(jpeg.at(scan + 3));
    return jpeg.left(scan + 2 + scanHeaderLength) + QByteArray::fromHex("ffd9");
}

} // namespace ivoreld::test
