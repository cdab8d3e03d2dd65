/*
 * Finds barcodes in an image with ZXing and describes each by kind, content and box. readCodes
 * turns the image grey, passes it to ZXing, converts the valid results through kindOf and boxOf,
 * and sorts them. Without IVORELD_HAVE_ZXING the public functions still exist: canReadCodes is
 * false, the version is empty and readCodes returns an empty list.
 */
#include "text/CodeReader.h"

#include <QCoreApplication>
#include <algorithm>

#if defined(IVORELD_HAVE_ZXING)
// Has to precede the ZXing headers: it makes text() return UTF-8 in a std::string, which readCodes
// hands to fromStdString.
#define ZX_USE_UTF8 1
#include <ZXing/BarcodeFormat.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/ZXVersion.h>
#endif

namespace ivoreld
{

#if defined(IVORELD_HAVE_ZXING)
namespace
{

QString kindOf(ZXing::BarcodeFormat format)
{
    using ZXing::BarcodeFormat;
    const auto tr = [](const char *text) { return QCoreApplication::translate("CodeReader", text); };
    switch (format) {
    case BarcodeFormat::QRCode:
    case BarcodeFormat::MicroQRCode:
        return tr("QR code");
    case BarcodeFormat::DataMatrix:
        return tr("Data Matrix code");
    case BarcodeFormat::Aztec:
        return tr("Aztec code");
    case BarcodeFormat::PDF417:
        return tr("PDF417 code");
    case BarcodeFormat::MaxiCode:
        return tr("MaxiCode");
    case BarcodeFormat::Code128:
        return tr("Code 128 barcode");
    case BarcodeFormat::Code39:
        return tr("Code 39 barcode");
    case BarcodeFormat::Code93:
        return tr("Code 93 barcode");
    case BarcodeFormat::EAN13:
        return tr("EAN-13 barcode");
    case BarcodeFormat::EAN8:
        return tr("EAN-8 barcode");
    case BarcodeFormat::UPCA:
        return tr("UPC-A barcode");
    case BarcodeFormat::UPCE:
        return tr("UPC-E barcode");
    default:
        return tr("barcode");
    }
}

// A rotated code has slanted edges, so the box is the smallest upright one around all corners.
// QRect includes both corner points: x from 10 to 29 is 20 pixels wide.
QRect boxOf(const ZXing::Position &position)
{
    int left = position.topLeft().x;
    int right = left;
    int top = position.topLeft().y;
    int bottom = top;
    for (const ZXing::PointI &point : position) {
        left = std::min(left, point.x);
        right = std::max(right, point.x);
        top = std::min(top, point.y);
        bottom = std::max(bottom, point.y);
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace
#endif

bool canReadCodes()
{
#if defined(IVORELD_HAVE_ZXING)
    return true;
#else
    return false;
#endif
}

QString codeReaderVersion()
{
#if defined(IVORELD_HAVE_ZXING)
    return QStringLiteral("zxing-cpp %1.%2.%3")
        .arg(ZXING_VERSION_MAJOR)
        .arg(ZXING_VERSION_MINOR)
        .arg(ZXING_VERSION_PATCH);
#else
    return QString();
#endif
}

QList<FoundCode> readCodes(const QImage &image)
{
    QList<FoundCode> codes;
#if defined(IVORELD_HAVE_ZXING)
    if (image.isNull())
        return codes;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The view points into grey without copying, so grey must outlive the read. QImage pads rows
    // to 4 bytes, so the stride is passed too: a width of 101 takes 104 bytes.
    const ZXing::ImageView view(
        grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum, int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::Results results = ZXing::ReadBarcodes(view, hints);
    for (const ZXing::Result &result : results) {
        if (!result.isValid())
            continue;
        codes.append(
            FoundCode { kindOf(result.format()), QString::fromStdString(result.text()), boxOf(result.position()) });
    }
    // Top edge first, left edge for equal tops: a code at top 40, left 300 comes before one at top
    // 41, left 10.
    std::sort(codes.begin(), codes.end(), [](const FoundCode &a, const FoundCode &b) {
        return std::pair(a.box.top(), a.box.left()) < std::pair(b.box.top(), b.box.left());
    });
#else
    Q_UNUSED(image);
#endif
    return codes;
}

} // namespace ivoreld
