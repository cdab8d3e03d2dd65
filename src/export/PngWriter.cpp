#include "export/PngWriter.h"

#include <QCoreApplication>
#include <QImage>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "export/DeflateBlocks.h"
#include <libdeflate.h>

namespace ivoreld::png
{
namespace
{

// libdeflate at 6 compresses filtered screenshots a little better than zlib at 6 and in about a
// third of the time; higher levels cost much more time for a percent or two.
constexpr int kDeflateLevel = 6;
// Readers take IDAT chunks of any size; moderate ones keep streaming readers' buffers small.
constexpr qsizetype kIdatChunkBytes = 1 << 20;
// Below this many pixels a second thread costs more to start than it saves.
constexpr size_t kTwoThreadPixels = size_t(1) << 18;
// Compressing in two parts costs a walk through the first part's output; below this many bytes of
// filtered rows it is not worth it.
constexpr size_t kTwoThreadCompressBytes = size_t(4) << 20;

constexpr uint8_t kColourTypeRgb = 2;
constexpr uint8_t kColourTypeRgba = 6;

enum class Alpha { Opaque, Binary, Soft };

QString encodeError(const QString &reason)
{
    return QCoreApplication::translate("ImageOutput", "Could not encode the image: %1").arg(reason);
}

// Alpha 0 and 255 need no colour key or alpha channel decisions beyond this scan; anything in
// between needs a real alpha channel.
Alpha alphaOf(const QImage &image)
{
    bool transparent = false;
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        bool rowTransparent = false;
        bool rowSoft = false;
        for (int x = 0; x < width; ++x) {
            const uint8_t alpha = uint8_t(pixels[x] >> 24);
            rowTransparent |= alpha == 0;
            rowSoft |= uint8_t(alpha - 1) < 254;
        }
        if (rowSoft)
            return Alpha::Soft;
        transparent |= rowTransparent;
    }
    return transparent ? Alpha::Binary : Alpha::Opaque;
}

// A colour that no opaque pixel has, to mark the transparent ones with; none when every one of the
// 16.7 million colours is taken. Screens seldom touch all 4096 cells of 16 levels a channel, and a
// table of those cells stays in the processor's nearest cache: only when every cell is touched are
// the colours themselves counted, in a table of 2 MiB.
std::optional<QRgb> freeColour(const QImage &image)
{
    const int width = image.width();
    // A byte a cell, and transparent pixels marking one past the end: plain stores, which do not
    // wait for each other as setting bits in shared words would.
    constexpr uint32_t kCells = 4096;
    std::array<uint8_t, kCells + 1> touched {};
    for (int y = 0; y < image.height(); ++y) {
        const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = pixels[x];
            const uint32_t cell = ((pixel >> 12) & 0xf00) | ((pixel >> 8) & 0xf0) | ((pixel >> 4) & 0xf);
            touched[pixel >> 24 ? cell : kCells] = 1;
        }
    }
    for (uint32_t cell = 0; cell < kCells; ++cell) {
        if (!touched[cell])
            return QRgb(((cell & 0xf00) << 12) | ((cell & 0xf0) << 8) | ((cell & 0xf) << 4));
    }

    std::vector<uint64_t> used((1u << 24) / 64, 0);
    for (int y = 0; y < image.height(); ++y) {
        const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = pixels[x];
            if (pixel >> 24) {
                const uint32_t colour = pixel & 0xffffff;
                used[colour >> 6] |= uint64_t(1) << (colour & 63);
            }
        }
    }
    for (size_t word = 0; word < used.size(); ++word) {
        if (~used[word])
            return QRgb(word * 64 + size_t(std::countr_one(used[word])));
    }
    return std::nullopt;
}

struct Layout {
    bool alpha = false;
    bool premultiplied = false;
    std::optional<QRgb> key;
    int bytesPerPixel() const { return alpha ? 4 : 3; }
};

// Each channel to the nearest value of c × 255 / alpha (halves up). The framework's own conversion
// rounds some halves down.
QRgb unpremultiplied(QRgb pixel, uint32_t alpha)
{
    const auto channel = [alpha](uint32_t value) { return std::min(255u, (value * 255 + alpha / 2) / alpha); };
    return qRgba(int(channel(uint32_t(qRed(pixel)))), int(channel(uint32_t(qGreen(pixel)))),
        int(channel(uint32_t(qBlue(pixel)))), int(alpha));
}

// Where the processor has them, the filters run on 256-bit vectors; the loops below are written so
// that the compiler can vectorise them (no branches that depend on the data).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define IVORELD_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define IVORELD_VECTOR_CLONES
#endif

// Rows are filtered as the 32-bit pixels they are in memory, four bytes a pixel: every filter works
// on each byte with the same byte of the pixels to the left and above, so the order of the channels
// and an extra byte change nothing for the ones written, and the rows need no packing before the
// filters can run. `counted` is 0xff for the bytes that are written and 0 for the alpha byte of RGB.
//
// Each filter returns the sum of its output bytes read as signed values: the usual measure of how
// well a row will compress. Sums are kept in 32 bits (vector lanes stay narrow), which holds rows
// of up to 16 MiB; longer rows are filtered in pieces of that size.
constexpr size_t kSumPiece = size_t(1) << 24;

inline uint8_t magnitude(uint8_t value)
{
    return uint8_t(int8_t(value) < 0 ? -int8_t(value) : int8_t(value));
}

IVORELD_VECTOR_CLONES uint32_t costOfNone(const uint8_t *row, const uint8_t *counted, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += uint32_t(magnitude(row[i]) & counted[i]);
    return sum;
}

// The filters below fill out[begin, end) and return its cost. `begin` is 0 or a multiple of four
// past the first pixel; the first pixel has no left neighbour (read as 0).
inline size_t firstWithLeft(size_t begin, size_t end)
{
    return begin == 0 ? std::min<size_t>(4, end) : begin;
}

IVORELD_VECTOR_CLONES uint32_t filterSub(
    const uint8_t *row, const uint8_t *counted, size_t begin, size_t end, uint8_t *out)
{
    uint32_t sum = 0;
    const size_t head = firstWithLeft(begin, end);
    for (size_t i = begin; i < head; ++i) {
        out[i] = row[i];
        sum += uint32_t(magnitude(row[i]) & counted[i]);
    }
    for (size_t i = head; i < end; ++i) {
        const uint8_t value = uint8_t(row[i] - row[i - 4]);
        out[i] = value;
        sum += uint32_t(magnitude(value) & counted[i]);
    }
    return sum;
}

IVORELD_VECTOR_CLONES uint32_t filterUp(
    const uint8_t *row, const uint8_t *previous, const uint8_t *counted, size_t begin, size_t end, uint8_t *out)
{
    uint32_t sum = 0;
    for (size_t i = begin; i < end; ++i) {
        const uint8_t value = uint8_t(row[i] - previous[i]);
        out[i] = value;
        sum += uint32_t(magnitude(value) & counted[i]);
    }
    return sum;
}

IVORELD_VECTOR_CLONES uint32_t filterAverage(
    const uint8_t *row, const uint8_t *previous, const uint8_t *counted, size_t begin, size_t end, uint8_t *out)
{
    uint32_t sum = 0;
    const size_t head = firstWithLeft(begin, end);
    for (size_t i = begin; i < head; ++i) {
        const uint8_t value = uint8_t(row[i] - (previous[i] >> 1));
        out[i] = value;
        sum += uint32_t(magnitude(value) & counted[i]);
    }
    for (size_t i = head; i < end; ++i) {
        const uint8_t value = uint8_t(row[i] - ((unsigned(row[i - 4]) + unsigned(previous[i])) >> 1));
        out[i] = value;
        sum += uint32_t(magnitude(value) & counted[i]);
    }
    return sum;
}

IVORELD_VECTOR_CLONES uint32_t filterPaeth(
    const uint8_t *row, const uint8_t *previous, const uint8_t *counted, size_t begin, size_t end, uint8_t *out)
{
    uint32_t sum = 0;
    const size_t head = firstWithLeft(begin, end);
    // Without a left neighbour the predictor is the byte above.
    for (size_t i = begin; i < head; ++i) {
        const uint8_t value = uint8_t(row[i] - previous[i]);
        out[i] = value;
        sum += uint32_t(magnitude(value) & counted[i]);
    }
    for (size_t i = head; i < end; ++i) {
        const int16_t left = row[i - 4];
        const int16_t up = previous[i];
        const int16_t upLeft = previous[i - 4];
        const int16_t toLeft = int16_t(up - upLeft < 0 ? upLeft - up : up - upLeft);
        const int16_t toUp = int16_t(left - upLeft < 0 ? upLeft - left : left - upLeft);
        const int16_t total = int16_t(left + up - 2 * upLeft);
        const int16_t toUpLeft = int16_t(total < 0 ? -total : total);
        const int16_t second = toUp <= toUpLeft ? up : upLeft;
        const int16_t predictor = (toLeft <= toUp && toLeft <= toUpLeft) ? left : second;
        const uint8_t value = uint8_t(row[i] - predictor);
        out[i] = value;
        sum += uint32_t(magnitude(value) & counted[i]);
    }
    return sum;
}

enum class Filter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
constexpr int kFilterCount = 5;

// Work space of one thread: the filtered candidates of a row, and the prepared pixels of the row
// and the one above where the source's own cannot be used as they are.
struct FilterSpace {
    explicit FilterSpace(size_t rowBytes)
    {
        for (auto &candidate : candidates)
            candidate.reset(new uint8_t[rowBytes]);
        for (auto &row : prepared)
            row.reset(new uint8_t[rowBytes]);
    }
    std::array<std::unique_ptr<uint8_t[]>, kFilterCount> candidates;
    std::array<std::unique_ptr<uint8_t[]>, 2> prepared;
};

// The pixels of row y as they are written (still in memory order): transparent ones as the colour
// key or transparent black, premultiplied ones unpremultiplied. Opaque rows are used in place.
const uint8_t *preparedRow(const QImage &source, const Layout &layout, int y, uint8_t *space)
{
    const auto *pixels = reinterpret_cast<const QRgb *>(source.constScanLine(y));
    if (!layout.alpha && !layout.key)
        return reinterpret_cast<const uint8_t *>(pixels);
    auto *out = reinterpret_cast<QRgb *>(space);
    const int width = source.width();
    if (layout.key) {
        const QRgb key = *layout.key | 0xff000000u;
        for (int x = 0; x < width; ++x)
            out[x] = (pixels[x] >> 24) ? pixels[x] : key;
        return space;
    }
    for (int x = 0; x < width; ++x) {
        const QRgb pixel = pixels[x];
        const uint32_t alpha = pixel >> 24;
        if (alpha == 0)
            out[x] = 0;
        else if (layout.premultiplied && alpha != 255)
            out[x] = unpremultiplied(pixel, alpha);
        else
            out[x] = pixel;
    }
    return space;
}

// Memory-order pixels (B, G, R, A on little-endian machines) to the file's R, G, B (, A).
void writePixels(const uint8_t *filtered, int width, bool alpha, uint8_t *out)
{
    const auto *pixels = reinterpret_cast<const QRgb *>(filtered);
    if (alpha) {
        for (int x = 0; x < width; ++x, out += 4)
            qToBigEndian(uint32_t((pixels[x] << 8) | (pixels[x] >> 24)), out);
        return;
    }
    for (int x = 0; x < width; ++x, out += 3) {
        const QRgb pixel = pixels[x];
        out[0] = uint8_t(pixel >> 16);
        out[1] = uint8_t(pixel >> 8);
        out[2] = uint8_t(pixel);
    }
}

// Writes the filter byte and the filtered row that costs least into `out` (1 + width × bpp bytes).
void filterRow(const uint8_t *row, const uint8_t *previous, const uint8_t *counted, int width, bool alpha,
    FilterSpace &space, uint8_t *out)
{
    const size_t length = size_t(width) * 4;
    // Screens repeat rows a lot: a row like the one above is all zeros under Up, which nothing beats.
    if (std::memcmp(row, previous, length) == 0) {
        out[0] = uint8_t(Filter::Up);
        std::memset(out + 1, 0, size_t(width) * (alpha ? 4 : 3));
        return;
    }
    uint64_t costs[kFilterCount] = {};
    for (size_t begin = 0; begin < length; begin += kSumPiece) {
        const size_t end = std::min(length, begin + kSumPiece);
        costs[int(Filter::None)] += costOfNone(row + begin, counted + begin, end - begin);
        costs[int(Filter::Sub)] += filterSub(row, counted, begin, end, space.candidates[int(Filter::Sub)].get());
        costs[int(Filter::Up)] += filterUp(row, previous, counted, begin, end, space.candidates[int(Filter::Up)].get());
        costs[int(Filter::Average)]
            += filterAverage(row, previous, counted, begin, end, space.candidates[int(Filter::Average)].get());
        costs[int(Filter::Paeth)]
            += filterPaeth(row, previous, counted, begin, end, space.candidates[int(Filter::Paeth)].get());
    }
    int best = int(Filter::None);
    for (int filter = 1; filter < kFilterCount; ++filter) {
        if (costs[filter] < costs[best])
            best = filter;
    }
    out[0] = uint8_t(best);
    writePixels(best == int(Filter::None) ? row : space.candidates[best].get(), width, alpha, out + 1);
}

// Filters rows [first, last) into `filtered`, one after the other.
void filterRows(const QImage &source, const Layout &layout, const uint8_t *counted, const uint8_t *zeros, int first,
    int last, uint8_t *filtered)
{
    const int width = source.width();
    const size_t outBytes = 1 + size_t(width) * size_t(layout.bytesPerPixel());
    FilterSpace space(size_t(width) * 4);
    // The first row is filtered against a row of zeros, as the format defines.
    // Row y is prepared in space y % 2, so that the row above stays where it is.
    const uint8_t *previous
        = first == 0 ? zeros : preparedRow(source, layout, first - 1, space.prepared[(first - 1) & 1].get());
    for (int y = first; y < last; ++y) {
        const uint8_t *row = preparedRow(source, layout, y, space.prepared[y & 1].get());
        filterRow(row, previous, counted, width, layout.alpha, space, filtered + size_t(y) * outBytes);
        previous = row;
    }
}

using Bytes = std::span<const uint8_t>;

void appendChunk(QByteArray &png, const char type[4], Bytes data)
{
    uint8_t header[8];
    qToBigEndian(uint32_t(data.size()), header);
    std::memcpy(header + 4, type, 4);
    png.append(reinterpret_cast<const char *>(header), 8);
    png.append(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()));
    uint32_t crc = libdeflate_crc32(0, header + 4, 4);
    // A null buffer would restart the checksum.
    if (!data.empty())
        crc = libdeflate_crc32(crc, data.data(), data.size());
    uint8_t trailer[4];
    qToBigEndian(crc, trailer);
    png.append(reinterpret_cast<const char *>(trailer), 4);
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor *compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Raw deflate; no bytes when compression failed.
struct Compressed {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    Bytes view() const { return Bytes(bytes.get(), size); }
};

// Only the pages the compressor writes are ever touched.
Compressed compress(const uint8_t *data, size_t size)
{
    Compressed result;
    const Compressor compressor(libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor)
        return result;
    const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), size);
    result.bytes.reset(new (std::nothrow) uint8_t[bound]);
    if (result.bytes)
        result.size = libdeflate_deflate_compress(compressor.get(), data, size, result.bytes.get(), bound);
    return result;
}

// The image data's zlib stream: a header, one deflate stream or two joined ones, and the checksum.
// Kept in the pieces it was made in; the data chunks copy them into the file one after the other.
struct ZlibStream {
    Compressed first;
    Compressed second; // none for one part
    // The first part's last block loses its "last" flag and is followed by an empty stored block,
    // which brings the second part to the byte boundary it was made for.
    std::array<uint8_t, 5> join {};
    size_t joinSize = 0;
    // Deflate with a 32 KiB window, default level; the header's check bits make it divisible by 31.
    std::array<uint8_t, 2> header { 0x78, 0x9c };
    std::array<uint8_t, 4> checksum {};

    std::array<Bytes, 5> pieces() const
    {
        return { Bytes(header), first.view(), Bytes(join.data(), joinSize), second.view(), Bytes(checksum) };
    }
    size_t size() const { return header.size() + first.size + joinSize + second.size + checksum.size(); }
};

void setChecksum(ZlibStream &stream, const uint8_t *data, size_t size)
{
    qToBigEndian(libdeflate_adler32(1, data, size), stream.checksum.data());
}

// The filtered rows as one deflate stream; nothing when the compressor fails.
std::optional<ZlibStream> compressInOnePart(const uint8_t *data, size_t size)
{
    ZlibStream stream;
    stream.first = compress(data, size);
    if (stream.first.size == 0)
        return std::nullopt;
    setChecksum(stream, data, size);
    return stream;
}

// Large images: the first part of the rows is filtered and compressed on a second thread while
// this one filters and compresses the rest, each part to a deflate stream of its own, and the two
// are joined. The second part cannot refer back into the first (a few bytes more in all). The
// first part's thread also walks its output to find the last block, so it takes a little less than
// half. Without a second thread, or should a part fail, the rows are compressed in one part.
// Nothing when the compressor fails.
template <typename FilterRows>
std::optional<ZlibStream> encodeOnTwoThreads(const FilterRows &filterRows, int height, uint8_t *filtered, size_t rowStride)
{
    const int split = height * 9 / 20;
    const size_t firstSize = size_t(split) * rowStride;
    const size_t size = size_t(height) * rowStride;
    ZlibStream stream;
    std::optional<deflate::LastBlock> firstEnd;
    std::thread thread;
    try {
        thread = std::thread([&] {
            filterRows(0, split);
            stream.first = compress(filtered, firstSize);
            if (stream.first.size > 0)
                firstEnd = deflate::findLastBlock(stream.first.bytes.get(), stream.first.size);
        });
    } catch (const std::system_error &) {
        filterRows(0, height);
        return compressInOnePart(filtered, size);
    }
    filterRows(split, height);
    stream.second = compress(filtered + firstSize, size - firstSize);
    thread.join();
    if (!firstEnd || stream.second.size == 0)
        return compressInOnePart(filtered, size);

    stream.first.bytes[firstEnd->headerBit / 8] &= uint8_t(~(1u << (firstEnd->headerBit % 8)));
    // An empty stored block: its three header bits (all zero) in the padding where they fit,
    // otherwise in a byte of their own; then zero length and its complement.
    const size_t padding = stream.first.size * 8 - firstEnd->endBit;
    stream.joinSize = padding >= 3 ? 4 : 5;
    static constexpr uint8_t kEmptyStoredBlock[5] = { 0, 0, 0, 0xff, 0xff };
    std::memcpy(stream.join.data(), kEmptyStoredBlock + (5 - stream.joinSize), stream.joinSize);
    setChecksum(stream, filtered, size);
    return stream;
}

// A PNG file as it was made: everything before the image data, and the image data's stream.
struct EncodedPng {
    QByteArray head; // the signature and the chunks before the image data
    ZlibStream stream;

    qsizetype size() const
    {
        const qsizetype chunks = qsizetype(stream.size()) / kIdatChunkBytes + 1;
        return head.size() + qsizetype(stream.size()) + 12 * chunks + 12;
    }
};

bool put(const Sink &write, Bytes bytes)
{
    return write(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// The file through `write`: the head, the stream in data chunks of at most kIdatChunkBytes each,
// copied from its pieces as they come, then the end chunk.
bool writeEncoded(const EncodedPng &png, const Sink &write)
{
    if (!write(png.head.constData(), png.head.size()))
        return false;
    const auto pieces = png.stream.pieces();
    auto piece = pieces.begin();
    size_t offset = 0;
    for (size_t left = png.stream.size(); left > 0;) {
        const size_t length = std::min(size_t(kIdatChunkBytes), left);
        uint8_t header[8];
        qToBigEndian(uint32_t(length), header);
        std::memcpy(header + 4, "IDAT", 4);
        if (!put(write, Bytes(header)))
            return false;
        uint32_t crc = libdeflate_crc32(0, header + 4, 4);
        for (size_t taken = 0; taken < length;) {
            if (offset == piece->size()) {
                ++piece;
                offset = 0;
                continue;
            }
            const Bytes bytes = piece->subspan(offset, std::min(length - taken, piece->size() - offset));
            if (!put(write, bytes))
                return false;
            crc = libdeflate_crc32(crc, bytes.data(), bytes.size());
            offset += bytes.size();
            taken += bytes.size();
        }
        uint8_t trailer[4];
        qToBigEndian(crc, trailer);
        if (!put(write, Bytes(trailer)))
            return false;
        left -= length;
    }
    QByteArray end;
    appendChunk(end, "IEND", Bytes());
    return write(end.constData(), end.size());
}

} // namespace

bool canWrite(const QImage &image)
{
    switch (image.format()) {
    case QImage::Format_Invalid:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return false;
    default:
        return true;
    }
}

namespace
{

std::optional<EncodedPng> encodePng(const QImage &image, QString *error)
{
    if (image.isNull() || !canWrite(image)) {
        if (error)
            *error = encodeError(QCoreApplication::translate("ImageOutput", "unsupported image"));
        return std::nullopt;
    }

    // Rows are read as 32-bit pixels; the formats screens and painters give are used as they are.
    QImage source = image;
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    default:
        source = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        break;
    }

    Layout layout;
    if (source.format() != QImage::Format_RGB32) {
        switch (alphaOf(source)) {
        case Alpha::Opaque:
            break;
        case Alpha::Binary:
            layout.key = freeColour(source);
            layout.alpha = !layout.key;
            break;
        case Alpha::Soft:
            layout.alpha = true;
            break;
        }
        layout.premultiplied = source.format() == QImage::Format_ARGB32_Premultiplied;
    }

    const int width = source.width();
    const int height = source.height();
    const size_t rowBytes = size_t(width) * size_t(layout.bytesPerPixel());
    const size_t filteredBytes = (rowBytes + 1) * size_t(height);

    // Every byte is written by the filters: no need to clear the buffer first.
    std::unique_ptr<uint8_t[]> filtered(new (std::nothrow) uint8_t[filteredBytes]);
    const std::unique_ptr<uint8_t[]> counted(new (std::nothrow) uint8_t[size_t(width) * 4]);
    const std::unique_ptr<uint8_t[]> zeros(new (std::nothrow) uint8_t[size_t(width) * 4]());
    if (!filtered || !counted || !zeros) {
        if (error)
            *error = encodeError(QCoreApplication::translate("ImageOutput", "not enough memory"));
        return std::nullopt;
    }
    const uint32_t countedBytes = layout.alpha ? 0xffffffffu : 0x00ffffffu;
    for (int x = 0; x < width; ++x)
        std::memcpy(counted.get() + size_t(x) * 4, &countedBytes, 4);

    // Rows are filtered independently of each other: large images are split between two threads,
    // which gives the same bytes as one.
    const auto filterPart = [&](int first, int last) {
        filterRows(source, layout, counted.get(), zeros.get(), first, last, filtered.get());
    };
    const bool twoCores = height > 1 && std::thread::hardware_concurrency() > 1;
    std::optional<ZlibStream> stream;
    if (twoCores && filteredBytes >= kTwoThreadCompressBytes) {
        stream = encodeOnTwoThreads(filterPart, height, filtered.get(), rowBytes + 1);
    } else {
        std::thread top;
        if (twoCores && size_t(width) * size_t(height) >= kTwoThreadPixels) {
            try {
                top = std::thread(filterPart, 0, height / 2);
            } catch (const std::system_error &) {
                // Out of threads: this one does it all.
            }
        }
        filterPart(top.joinable() ? height / 2 : 0, height);
        if (top.joinable())
            top.join();
        stream = compressInOnePart(filtered.get(), filteredBytes);
    }
    source = QImage();
    filtered.reset();
    if (!stream) {
        if (error)
            *error = encodeError(QCoreApplication::translate("ImageOutput", "the compressor failed"));
        return std::nullopt;
    }

    QByteArray png;
    png.append("\x89PNG\r\n\x1a\n", 8);

    uint8_t header[13];
    qToBigEndian(uint32_t(width), header);
    qToBigEndian(uint32_t(height), header + 4);
    header[8] = 8; // bits per channel
    header[9] = layout.alpha ? kColourTypeRgba : kColourTypeRgb;
    header[10] = 0; // deflate
    header[11] = 0; // adaptive filtering
    header[12] = 0; // not interlaced
    appendChunk(png, "IHDR", Bytes(header));

    // The screen's density, as the general writer records it.
    if (image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0) {
        uint8_t density[9];
        qToBigEndian(uint32_t(qMax(0, image.dotsPerMeterX())), density);
        qToBigEndian(uint32_t(qMax(0, image.dotsPerMeterY())), density + 4);
        density[8] = 1; // per metre
        appendChunk(png, "pHYs", Bytes(density));
    }

    if (layout.key) {
        // Sixteen-bit samples, of which 8-bit images use the low byte.
        const uint8_t key[6]
            = { 0, uint8_t(qRed(*layout.key)), 0, uint8_t(qGreen(*layout.key)), 0, uint8_t(qBlue(*layout.key)) };
        appendChunk(png, "tRNS", Bytes(key));
    }

    return EncodedPng { png, std::move(*stream) };
}

} // namespace

QByteArray writePng(const QImage &image, QString *error)
{
    const std::optional<EncodedPng> encoded = encodePng(image, error);
    if (!encoded)
        return QByteArray();
    // The whole file, so that it is never moved while it grows.
    QByteArray png;
    png.reserve(encoded->size());
    writeEncoded(*encoded, [&png](const char *data, qsizetype size) {
        png.append(data, size);
        return true;
    });
    return png;
}

bool writePng(const QImage &image, const Sink &write, QString *error)
{
    const std::optional<EncodedPng> encoded = encodePng(image, error);
    return encoded && writeEncoded(*encoded, write);
}

} // namespace ivoreld::png
