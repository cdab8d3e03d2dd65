#include "text/TextImage.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ivoreld
{

namespace
{

// Screen text is 10 to 16 pixels high at a pixel ratio of 1; the engine reads best at about three
// times that. Text that is already large loses nothing from the scaling but time.
constexpr double kSmallTextScale = 3.0;
// Above this many engine pixels the scaling costs more time in layout analysis than it gains in
// accuracy: large selections are read at a smaller scale.
constexpr qint64 kScaledPixelBudget = qint64(16) * 1000 * 1000;
// Areas of this size decide each whether they are light text on a dark ground: small enough for a
// terminal beside a dialog, large enough that the ground outweighs the strokes of large text.
constexpr int kTile = 48;

// The most frequent of 16 grey bands is the ground: text covers less of an area than its background.
bool isDarkGround(const QImage &grey, const QRect &area)
{
    std::array<int, 16> bands {};
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar *line = grey.constScanLine(y);
        for (int x = area.left(); x <= area.right(); ++x)
            ++bands[line[x] >> 4];
    }
    const auto ground = std::max_element(bands.begin(), bands.end()) - bands.begin();
    return ground < 8;
}

void invert(QImage &grey, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        uchar *line = grey.scanLine(y);
        for (int x = area.left(); x <= area.right(); ++x)
            line[x] = uchar(255 - line[x]);
    }
}

} // namespace

TextImage prepareTextImage(const QImage &capture, double pixelRatio)
{
    TextImage result;
    if (capture.isNull())
        return result;
    QImage grey = capture.convertToFormat(QImage::Format_Grayscale8);
    grey.setDevicePixelRatio(1.0);
    for (int top = 0; top < grey.height(); top += kTile) {
        for (int left = 0; left < grey.width(); left += kTile) {
            const QRect area = QRect(left, top, kTile, kTile).intersected(grey.rect());
            if (isDarkGround(grey, area))
                invert(grey, area);
        }
    }

    double scale = std::clamp(kSmallTextScale / std::max(pixelRatio, 1.0), 1.0, kSmallTextScale);
    const double pixels = double(grey.width()) * grey.height();
    if (pixels * scale * scale > double(kScaledPixelBudget))
        scale = std::max(1.0, std::sqrt(double(kScaledPixelBudget) / pixels));
    if (scale > 1.0) {
        const QSize size(qRound(grey.width() * scale), qRound(grey.height() * scale));
        grey = grey.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scale = double(size.width()) / capture.width();
    }
    result.image = grey;
    result.scale = scale;
    return result;
}

bool hasDetail(const QImage &capture)
{
    if (capture.isNull() || capture.width() < 2 || capture.height() < 2)
        return false;
    const QImage image = capture.convertToFormat(QImage::Format_RGB32);
    const QRgb first = image.pixel(0, 0) & RGB_MASK;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & RGB_MASK) != first)
                return true;
        }
    }
    return false;
}

} // namespace ivoreld
