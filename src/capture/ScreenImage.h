#pragma once

#include <QImage>
#include <QRect>
#include <QString>

namespace ivoreld
{

// One grabbed screen: where it sits on the desktop (logical coordinates) and its pixels.
struct ScreenImage {
    QString name;
    QRect geometry;
    // Image pixels per logical unit on this screen.
    double devicePixelRatio = 1.0;
    // Its own device-pixel-ratio attribute is kept at 1: the ratio above is the one that counts.
    QImage image;
};

} // namespace ivoreld
