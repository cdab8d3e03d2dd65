#include "text/TextImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
// Whether the ground is dark is decided for each small block by the area around it: small enough
// for a terminal beside a dialog, large enough that the ground outweighs the strokes of large text.
// As the area is centred on the block, a block near the edge of a light window on a dark desktop
// goes with the side it lies on, and the first letters of a line are not turned over with the
// desktop beside them.
constexpr int kBlock = 8;
constexpr int kReach = 24;

// How many pixels are dark in each rectangle from the origin, one row and column larger than the image.
std::vector<int> darkCounts(const QImage &grey)
{
    const int width = grey.width() + 1;
    std::vector<int> counts(std::size_t(width) * (grey.height() + 1), 0);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *line = grey.constScanLine(y);
        int row = 0;
        for (int x = 0; x < grey.width(); ++x) {
            row += line[x] < 128;
            counts[std::size_t(y + 1) * width + x + 1] = counts[std::size_t(y) * width + x + 1] + row;
        }
    }
    return counts;
}

void invert(QImage &grey, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        uchar *line = grey.scanLine(y);
        for (int x = area.left(); x <= area.right(); ++x)
            line[x] = uchar(255 - line[x]);
    }
}

// Light text on a dark ground is turned into dark text on a light one, block by block.
void darkenTextOnDarkGround(QImage &grey)
{
    const std::vector<int> counts = darkCounts(grey);
    const int width = grey.width() + 1;
    const auto count = [&](int x, int y) { return counts[std::size_t(y) * width + x]; };
    for (int top = 0; top < grey.height(); top += kBlock) {
        for (int left = 0; left < grey.width(); left += kBlock) {
            const QRect block = QRect(left, top, kBlock, kBlock).intersected(grey.rect());
            const QRect around = block.adjusted(-kReach, -kReach, kReach, kReach).intersected(grey.rect());
            const int x0 = around.left(), y0 = around.top(), x1 = around.right() + 1, y1 = around.bottom() + 1;
            const int dark = count(x1, y1) - count(x0, y1) - count(x1, y0) + count(x0, y0);
            if (2 * qint64(dark) > qint64(around.width()) * around.height())
                invert(grey, block);
        }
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
    darkenTextOnDarkGround(grey);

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
