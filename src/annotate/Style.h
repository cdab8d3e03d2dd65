#pragma once

#include <QColor>
#include <QMetaType>

namespace ivoreld::annotate
{

// How new items look: one colour, one of five size steps, and whether shapes and text are filled.
struct Style {
    QColor color { 239, 68, 68 };
    int size = 1; // 0 … 4; other values are clamped where sizes are derived
    bool filled = false;
    // Logical units per pixel on the screen where the item was drawn. The size steps are what the
    // user sees: on an image shown at a quarter of its size, a line is four times as wide in the
    // image, and keeps that width when the image is saved.
    qreal unitsPerScreenPixel = 1.0;

    // Sizes in logical units for the clamped size step, as they appeared on the screen. The
    // strength of the effects follows the image instead.
    qreal strokeWidth() const;
    qreal highlighterWidth() const;
    qreal fontPixelSize() const;
    qreal stepDiameter() const;
    qreal effectStrength() const;

    friend bool operator==(const Style &a, const Style &b)
    {
        return a.color == b.color && a.size == b.size && a.filled == b.filled
            && a.unitsPerScreenPixel == b.unitsPerScreenPixel;
    }
    friend bool operator!=(const Style &a, const Style &b) { return !(a == b); }
};

// Dark ink on light colours, white on dark ones.
QColor contrastingColor(const QColor &color);

} // namespace ivoreld::annotate

Q_DECLARE_METATYPE(ivoreld::annotate::Style)
