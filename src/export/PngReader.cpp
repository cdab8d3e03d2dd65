#include "export/PngReader.h"

#include <QFile>
#include <QImageReader>
#include <QtEndian>
#include <cstdio>
#include <memory>

#if defined(IVORELD_HAVE_SPNG)
#include <spng.h>
#endif

namespace ivoreld::png
{

namespace
{

#if defined(IVORELD_HAVE_SPNG)

// Larger than any desktop of today; the decoder refuses a header beyond it before allocating anything.
constexpr quint32 kMaxSide = 32768;

struct ContextFree {
    void operator()(spng_ctx *context) const { spng_ctx_free(context); }
};
struct FileClose {
    void operator()(FILE *file) const { std::fclose(file); }
};

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

QString spngReason(int code)
{
    return QString::fromUtf8(spng_strerror(code));
}

// A row of 8-bit RGBA, as the decoder wrote it into the image, turned into the image's own 32-bit
// pixels (0xAARRGGBB) in place: red and blue change places. Whole words at a time, which the
// compiler turns into vector instructions; bytes one by one it cannot.
void toImagePixels(QRgb *row, int width, bool opaque)
{
    const QRgb alpha = opaque ? 0xff000000u : 0u;
    for (int x = 0; x < width; ++x) {
        const QRgb rgba = qFromLittleEndian(row[x]);
        row[x] = alpha | (rgba & 0xff00ff00u) | ((rgba & 0xffu) << 16) | ((rgba >> 16) & 0xffu);
    }
}

bool decode(const QString &path, Alpha alpha, QImage *image, QString *error)
{
    std::unique_ptr<FILE, FileClose> file(std::fopen(QFile::encodeName(path).constData(), "rb"));
    if (!file)
        return fail(error, QStringLiteral("cannot open the file"));
    // Every chunk, the pixel data included, has its own CRC checked: the checksum of the zlib stream
    // over the same bytes again would cost a pass of its own.
    std::unique_ptr<spng_ctx, ContextFree> context(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
    if (!context)
        return fail(error, QStringLiteral("out of memory"));
    spng_ctx *ctx = context.get();
    spng_set_image_limits(ctx, kMaxSide, kMaxSide);
    int code = spng_set_png_file(ctx, file.get());
    spng_ihdr header {};
    if (code == 0)
        code = spng_get_ihdr(ctx, &header);
    if (code != 0)
        return fail(error, spngReason(code));

    // The file says whether it has transparency: an alpha channel or a transparent colour.
    spng_trns transparent {};
    const bool hasAlpha = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
        || header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || spng_get_trns(ctx, &transparent) == 0;
    const bool opaque = alpha == Alpha::Drop || !hasAlpha;
    QImage decoded(int(header.width), int(header.height), opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    if (decoded.isNull())
        return fail(error, QStringLiteral("the image is too large"));
    const int width = decoded.width();

    // 32-bit images have no padding at the end of their rows: the decoder writes straight into them.
    const size_t rowBytes = size_t(width) * 4;
    if (header.interlace_method != SPNG_INTERLACE_NONE) {
        // Rows of an interlaced file come in seven passes: the whole image is decoded first.
        code = spng_decode_image(ctx, decoded.bits(), size_t(decoded.sizeInBytes()), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
        if (code != 0)
            return fail(error, spngReason(code));
        for (int y = 0; y < decoded.height(); ++y)
            toImagePixels(reinterpret_cast<QRgb *>(decoded.scanLine(y)), width, opaque);
        *image = std::move(decoded);
        return true;
    }

    // Row by row, each turned into the image's pixels while it is still in the cache.
    code = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS);
    if (code != 0)
        return fail(error, spngReason(code));
    for (int y = 0; y < decoded.height(); ++y) {
        uchar *row = decoded.scanLine(y);
        code = spng_decode_row(ctx, row, rowBytes);
        // The last row ends the image: that is success, not an error.
        if (code != 0 && !(code == SPNG_EOI && y == decoded.height() - 1))
            return fail(error, spngReason(code));
        toImagePixels(reinterpret_cast<QRgb *>(row), width, opaque);
    }
    *image = std::move(decoded);
    return true;
}

#endif

} // namespace

QImage readPng(const QString &path, Alpha alpha, QString *error)
{
#if defined(IVORELD_HAVE_SPNG)
    QImage image;
    if (!decode(path, alpha, &image, error))
        return {};
    return image;
#else
    // Built without the fast decoder: the framework's reader does the same, a little slower.
    QImageReader reader(path, "png");
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = reader.errorString();
        return {};
    }
    if (alpha == Alpha::Drop || !image.hasAlphaChannel())
        return std::move(image).convertToFormat(QImage::Format_RGB32);
    return std::move(image).convertToFormat(QImage::Format_ARGB32);
#endif
}

} // namespace ivoreld::png
