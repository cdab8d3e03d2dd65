/*
 * Builds image files mostly byte by byte, so that tests control exactly what they declare: a GIF
 * with one plain colour per frame, a JPEG whose header claims a size its data does not hold, and a
 * one-colour PNG made without a full bitmap. placeFileCase() puts given content, or something that
 * is not a regular file, at a path. Byte order depends on the format: GIF words go through
 * appendWord() with the low byte first, while JPEG and PNG numbers have the high byte first.
 */
#include "support/TestImages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>

#include <sys/stat.h>

#include <zlib.h>

namespace ivoreld::test
{

namespace
{

void appendWord(QByteArray &out, int value)
{
    // For example 300, which is 0x012c, becomes the bytes 2c 01. Only the low 16 bits are kept.
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
}

// LZW data in which every code is one byte: with a minimum code size of 7, codes are 8 bits wide
// until the table fills, and a clear code well before that keeps them so.
QByteArray uncompressedLzw(int pixels, int colourIndex)
{
    // The clear code is 2^7 and the end code follows it, so colour indexes must stay below 128.
    constexpr int kClear = 128;
    constexpr int kEnd = 129;
    constexpr int kRun = 100;
    QByteArray codes;
    for (int done = 0; done < pixels; ++done) {
        // The decoder's new entries start at 130 and grow by one per code after the first, so 100
        // pixels reach 228, short of the 256 at which codes would become 9 bits wide. For 250
        // pixels there are 3 clear codes, 250 colours and one end code, 254 bytes in all.
        if (done % kRun == 0)
            codes.append(char(kClear));
        codes.append(char(colourIndex));
    }
    codes.append(char(kEnd));
    QByteArray blocks;
    // GIF data comes in blocks of at most 255 bytes, each after its length: 600 codes give blocks
    // of 255, 255 and 90. A length of zero ends the list.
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
    // Entry i is the colour of frame i, which is why the frame loop passes i as the colour index;
    // the list may hold at most 128 frames. Unused entries are black.
    for (int i = 0; i < 128; ++i) {
        const QColor colour = i < frames.size() ? frames.at(i) : QColor(Qt::black);
        gif.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue()));
    }
    // Loop for ever.
    gif.append(QByteArray::fromHex("21ff0b4e45545343415045322e300301000000"));
    for (int i = 0; i < frames.size(); ++i) {
        // Half a second each, the frame replacing the one before.
        gif.append(QByteArray::fromHex("21f9040432000000"));
        // Each frame starts at 0,0, covers the whole image and has no colour table of its own.
        gif.append(char(0x2c));
        appendWord(gif, 0);
        appendWord(gif, 0);
        appendWord(gif, size.width());
        appendWord(gif, size.height());
        gif.append(char(0));
        // The minimum code size, which has to agree with kClear in uncompressedLzw().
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
    // Counted from the marker: two bytes of marker, two of length and one of precision put the
    // height at 5 and the width at 7. A height of 20000, or 0x4e20, is stored as 4e 20.
    jpeg[frame + 5] = char(size.height() >> 8);
    jpeg[frame + 6] = char(size.height() & 0xff);
    jpeg[frame + 7] = char(size.width() >> 8);
    jpeg[frame + 8] = char(size.width() & 0xff);
    // The scan's data stops at once: the decoder fills the whole image itself.
    const qsizetype scan = jpeg.indexOf(QByteArray::fromHex("ffda"));
    // The length includes its own two bytes but not the marker. With a length of 12, as three
    // components give, the cut falls 14 bytes after the start of the marker, right behind the
    // header, and an end-of-image marker takes the place of the pixel data.
    const int scanHeaderLength = (uchar(jpeg.at(scan + 2)) << 8) | uchar(jpeg.at(scan + 3));
    return jpeg.left(scan + 2 + scanHeaderLength) + QByteArray::fromHex("ffd9");
}

QByteArray solidPng(QSize size, const QColor &colour)
{
    const auto chunk = [](QByteArray &out, const char *type, const QByteArray &data) {
        char length[4];
        qToBigEndian(quint32(data.size()), length);
        out.append(length, 4);
        // The length covers the data alone but the checksum covers type and data, so the two are
        // joined first.
        const QByteArray typed = QByteArray(type, 4) + data;
        out.append(typed);
        char crc[4];
        qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))), crc);
        out.append(crc, 4);
    };
    // The last three bytes stay zero: deflate compression, the standard filters and no
    // interlacing.
    QByteArray header(13, '\0');
    qToBigEndian(quint32(size.width()), header.data());
    qToBigEndian(quint32(size.height()), header.data() + 4);
    header[8] = 8; // bits per channel
    header[9] = 2; // RGB

    // Each row: filter "none", then the pixels.
    QByteArray row(1, '\0');
    // One row serves for the whole image, so memory grows with the width and the compressed result
    // only: 1000 pixels take 3001 bytes.
    for (int x = 0; x < size.width(); ++x)
        row.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue()));
    z_stream stream {};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray compressed;
    QByteArray buffer(1 << 16, '\0');
    for (int y = 0; y < size.height(); ++y) {
        const bool last = y + 1 == size.height();
        // deflate() moves these forward as it reads, so they are set back to the start of the row
        // each time.
        stream.next_in = reinterpret_cast<Bytef *>(row.data());
        stream.avail_in = uInt(row.size());
        // A full output buffer may mean that more is waiting, so the call repeats until some room
        // is left. Z_FINISH on the last row makes zlib write out what it still holds.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(buffer.constData(), buffer.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0 || (last && stream.avail_in > 0));
    }
    deflateEnd(&stream);

    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a");
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", compressed);
    chunk(png, "IEND", QByteArray());
    return png;
}

bool placeFileCase(const QString &path, const QByteArray &content)
{
    // The file name alone selects the case; any name not listed here gets the content as a regular
    // file.
    const QString name = QFileInfo(path).fileName();
    if (name == QLatin1String("folder.png"))
        return QDir().mkpath(path);
    // mkfifo() fails if something already exists at the path, and the result is then false.
    if (name == QLatin1String("pipe.png"))
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    // Nothing is created, and that counts as success.
    if (name == QLatin1String("missing.png"))
        return true;
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
}

} // namespace ivoreld::test
