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
#include <optional>
#include <vector>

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

constexpr uint8_t kColourTypeRgb = 2;
constexpr uint8_t kColourTypeRgba = 6;

enum class Filter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
constexpr int kFilterCount = 5;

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
// 16.7 million colours is taken.
std::optional<QRgb> freeColour(const QImage &image)
{
    std::vector<uint64_t> used((1u << 24) / 64, 0);
    const int width = image.width();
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

void packRgb(const QRgb *pixels, int width, uint8_t *out)
{
    for (int x = 0; x < width; ++x, out += 3) {
        const QRgb pixel = pixels[x];
        out[0] = uint8_t(pixel >> 16);
        out[1] = uint8_t(pixel >> 8);
        out[2] = uint8_t(pixel);
    }
}

void packKeyed(const QRgb *pixels, int width, QRgb key, uint8_t *out)
{
    for (int x = 0; x < width; ++x, out += 3) {
        const QRgb pixel = (pixels[x] >> 24) ? pixels[x] : key;
        out[0] = uint8_t(pixel >> 16);
        out[1] = uint8_t(pixel >> 8);
        out[2] = uint8_t(pixel);
    }
}

// Each channel to the nearest value of c × 255 / alpha (halves up). The framework's own conversion
// rounds some halves down.
QRgb unpremultiplied(QRgb pixel, uint32_t alpha)
{
    const auto channel = [alpha](uint32_t value) { return std::min(255u, (value * 255 + alpha / 2) / alpha); };
    return qRgba(int(channel(uint32_t(qRed(pixel)))), int(channel(uint32_t(qGreen(pixel)))),
        int(channel(uint32_t(qBlue(pixel)))), int(alpha));
}

// Fully transparent pixels are written as transparent black: their colour is invisible, and one
// colour for all of them compresses best.
void packRgba(const QRgb *pixels, int width, bool premultiplied, uint8_t *out)
{
    for (int x = 0; x < width; ++x, out += 4) {
        QRgb pixel = pixels[x];
        const uint32_t alpha = pixel >> 24;
        if (alpha == 0)
            pixel = 0;
        else if (premultiplied && alpha != 255)
            pixel = unpremultiplied(pixel, alpha);
        out[0] = uint8_t(pixel >> 16);
        out[1] = uint8_t(pixel >> 8);
        out[2] = uint8_t(pixel);
        out[3] = uint8_t(alpha);
    }
}

// Where the processor has them, the filters run on 256-bit vectors; the loops below are written so
// that the compiler can vectorise them (no branches that depend on the data).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define IVORELD_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define IVORELD_VECTOR_CLONES
#endif

// The sum of the filtered bytes read as signed values: the usual measure of how well a row will
// compress.
IVORELD_VECTOR_CLONES uint64_t cost(const uint8_t *bytes, size_t length)
{
    uint32_t sum = 0;
    uint64_t total = 0;
    // Partial sums in 32 bits (at most 128 a byte) keep the vector lanes narrow.
    constexpr size_t kBlock = size_t(1) << 20;
    for (size_t start = 0; start < length; start += kBlock) {
        const size_t end = std::min(length, start + kBlock);
        sum = 0;
        for (size_t i = start; i < end; ++i) {
            const int8_t value = int8_t(bytes[i]);
            sum += uint32_t(value < 0 ? -value : value);
        }
        total += sum;
    }
    return total;
}

// Each byte minus the prediction of the given filter from its left neighbour (`row`, `bpp` bytes
// back) and the byte above (`previous`); the first `bpp` bytes have no left neighbour (0).
IVORELD_VECTOR_CLONES void filterSub(const uint8_t *row, size_t length, size_t bpp, uint8_t *out)
{
    const size_t head = std::min(bpp, length);
    for (size_t i = 0; i < head; ++i)
        out[i] = row[i];
    for (size_t i = head; i < length; ++i)
        out[i] = uint8_t(row[i] - row[i - bpp]);
}

IVORELD_VECTOR_CLONES void filterUp(const uint8_t *row, const uint8_t *previous, size_t length, uint8_t *out)
{
    for (size_t i = 0; i < length; ++i)
        out[i] = uint8_t(row[i] - previous[i]);
}

IVORELD_VECTOR_CLONES void filterAverage(
    const uint8_t *row, const uint8_t *previous, size_t length, size_t bpp, uint8_t *out)
{
    const size_t head = std::min(bpp, length);
    for (size_t i = 0; i < head; ++i)
        out[i] = uint8_t(row[i] - (previous[i] >> 1));
    for (size_t i = head; i < length; ++i)
        out[i] = uint8_t(row[i] - ((unsigned(row[i - bpp]) + unsigned(previous[i])) >> 1));
}

IVORELD_VECTOR_CLONES void filterPaeth(
    const uint8_t *row, const uint8_t *previous, size_t length, size_t bpp, uint8_t *out)
{
    const size_t head = std::min(bpp, length);
    // Without a left neighbour the predictor is the byte above.
    for (size_t i = 0; i < head; ++i)
        out[i] = uint8_t(row[i] - previous[i]);
    for (size_t i = head; i < length; ++i) {
        const int16_t left = row[i - bpp];
        const int16_t up = previous[i];
        const int16_t upLeft = previous[i - bpp];
        const int16_t toLeft = int16_t(up - upLeft < 0 ? upLeft - up : up - upLeft);
        const int16_t toUp = int16_t(left - upLeft < 0 ? upLeft - left : left - upLeft);
        const int16_t sum = int16_t(left + up - 2 * upLeft);
        const int16_t toUpLeft = int16_t(sum < 0 ? -sum : sum);
        const int16_t second = toUp <= toUpLeft ? up : upLeft;
        const int16_t predictor = (toLeft <= toUp && toLeft <= toUpLeft) ? left : second;
        out[i] = uint8_t(row[i] - predictor);
    }
}

// Writes the filter byte and the filtered row that costs least into `out` (1 + length bytes).
void filterRow(const uint8_t *row, const uint8_t *previous, size_t length, size_t bpp,
    std::array<std::vector<uint8_t>, kFilterCount> &candidates, uint8_t *out)
{
    // Screens repeat rows a lot: a row like the one above is all zeros under Up, which nothing beats.
    if (std::memcmp(row, previous, length) == 0) {
        out[0] = uint8_t(Filter::Up);
        std::memset(out + 1, 0, length);
        return;
    }
    filterSub(row, length, bpp, candidates[int(Filter::Sub)].data());
    filterUp(row, previous, length, candidates[int(Filter::Up)].data());
    filterAverage(row, previous, length, bpp, candidates[int(Filter::Average)].data());
    filterPaeth(row, previous, length, bpp, candidates[int(Filter::Paeth)].data());

    Filter best = Filter::None;
    uint64_t bestCost = cost(row, length);
    for (Filter filter : { Filter::Sub, Filter::Up, Filter::Average, Filter::Paeth }) {
        const uint64_t filterCost = cost(candidates[int(filter)].data(), length);
        if (filterCost < bestCost) {
            best = filter;
            bestCost = filterCost;
        }
    }
    out[0] = uint8_t(best);
    std::memcpy(out + 1, best == Filter::None ? row : candidates[int(best)].data(), length);
}

void appendChunk(QByteArray &png, const char type[4], const uint8_t *data, qsizetype length)
{
    uint8_t header[8];
    qToBigEndian(uint32_t(length), header);
    std::memcpy(header + 4, type, 4);
    png.append(reinterpret_cast<const char *>(header), 8);
    png.append(reinterpret_cast<const char *>(data), length);
    uint32_t crc = libdeflate_crc32(0, header + 4, 4);
    // A null buffer would restart the checksum.
    if (length > 0)
        crc = libdeflate_crc32(crc, data, size_t(length));
    uint8_t trailer[4];
    qToBigEndian(crc, trailer);
    png.append(reinterpret_cast<const char *>(trailer), 4);
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor *compressor) const { libdeflate_free_compressor(compressor); }
};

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

QByteArray writePng(const QImage &image, QString *error)
{
    if (image.isNull() || !canWrite(image)) {
        if (error)
            *error = encodeError(QCoreApplication::translate("ImageOutput", "unsupported image"));
        return QByteArray();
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
    const size_t bpp = size_t(layout.bytesPerPixel());
    const size_t rowBytes = size_t(width) * bpp;

    std::vector<uint8_t> filtered((rowBytes + 1) * size_t(height));
    std::vector<uint8_t> rows[2] = { std::vector<uint8_t>(rowBytes, 0), std::vector<uint8_t>(rowBytes, 0) };
    std::array<std::vector<uint8_t>, kFilterCount> candidates;
    for (auto &candidate : candidates)
        candidate.resize(rowBytes);
    for (int y = 0; y < height; ++y) {
        const auto *pixels = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        uint8_t *row = rows[y & 1].data();
        const uint8_t *previous = rows[(y + 1) & 1].data();
        if (layout.alpha)
            packRgba(pixels, width, layout.premultiplied, row);
        else if (layout.key)
            packKeyed(pixels, width, *layout.key, row);
        else
            packRgb(pixels, width, row);
        // The first row is filtered against a row of zeros, as the format defines.
        filterRow(row, previous, rowBytes, bpp, candidates, filtered.data() + size_t(y) * (rowBytes + 1));
    }
    source = QImage();

    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor) {
        if (error)
            *error = encodeError(QCoreApplication::translate("ImageOutput", "not enough memory"));
        return QByteArray();
    }
    std::vector<uint8_t> compressed(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
    const size_t compressedSize = libdeflate_zlib_compress(
        compressor.get(), filtered.data(), filtered.size(), compressed.data(), compressed.size());
    std::vector<uint8_t>().swap(filtered);
    if (compressedSize == 0) {
        if (error)
            *error = encodeError(QCoreApplication::translate("ImageOutput", "the compressor failed"));
        return QByteArray();
    }

    QByteArray png;
    const qsizetype chunks = qsizetype(compressedSize) / kIdatChunkBytes + 1;
    png.reserve(8 + 25 + 21 + 15 + qsizetype(compressedSize) + 12 * chunks + 12);
    png.append("\x89PNG\r\n\x1a\n", 8);

    uint8_t header[13];
    qToBigEndian(uint32_t(width), header);
    qToBigEndian(uint32_t(height), header + 4);
    header[8] = 8; // bits per channel
    header[9] = layout.alpha ? kColourTypeRgba : kColourTypeRgb;
    header[10] = 0; // deflate
    header[11] = 0; // adaptive filtering
    header[12] = 0; // not interlaced
    appendChunk(png, "IHDR", header, sizeof header);

    // The screen's density, as the general writer records it.
    if (image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0) {
        uint8_t density[9];
        qToBigEndian(uint32_t(qMax(0, image.dotsPerMeterX())), density);
        qToBigEndian(uint32_t(qMax(0, image.dotsPerMeterY())), density + 4);
        density[8] = 1; // per metre
        appendChunk(png, "pHYs", density, sizeof density);
    }

    if (layout.key) {
        // Sixteen-bit samples, of which 8-bit images use the low byte.
        const uint8_t key[6]
            = { 0, uint8_t(qRed(*layout.key)), 0, uint8_t(qGreen(*layout.key)), 0, uint8_t(qBlue(*layout.key)) };
        appendChunk(png, "tRNS", key, sizeof key);
    }

    for (size_t offset = 0; offset < compressedSize; offset += size_t(kIdatChunkBytes)) {
        const size_t length = std::min(size_t(kIdatChunkBytes), compressedSize - offset);
        appendChunk(png, "IDAT", compressed.data() + offset, qsizetype(length));
    }
    appendChunk(png, "IEND", nullptr, 0);
    return png;
}

} // namespace ivoreld::png
