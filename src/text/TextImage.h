#pragma once

#include <QImage>
#include <QSize>

namespace ivoreld
{

// A capture made ready for a text engine, which reads dark text on a light ground at a size well
// above what screens show: grey, every area turned to dark-on-light, and small text scaled up.
struct TextImage {
    QImage image;
    // Engine pixels per capture pixel: boxes found in `image` divided by it fall on the capture.
    double scale = 1.0;
};

// The largest capture that is read at all, in pixels: several screens' worth of a high-density
// desktop. Larger ones are refused with a message rather than keep the machine busy for minutes.
constexpr qint64 kMaxTextCapturePixels = qint64(7680) * 4320;

// `pixelRatio` is the capture's device pixel ratio: at 2 the same text already has twice the pixels.
TextImage prepareTextImage(const QImage &capture, double pixelRatio);

// Whether the image has any detail at all: an empty or one-colour selection has no text to look for.
bool hasDetail(const QImage &capture);

} // namespace ivoreld
