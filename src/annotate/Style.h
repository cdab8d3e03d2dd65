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

    // Sizes in logical units for the clamped size step.
    qreal strokeWidth() const;
    qreal highlighterWidth() const;
    qreal fontPixelSize() const;
    qreal stepDiameter() const;
    qreal effectStrength() const;

    friend bool operator==(const Style &a, const Style &b)
    {
        return a.color == b.color && a.size == b.size && a.filled == b.filled;
    }
    friend bool operator!=(const Style &a, const Style &b) { return !(a == b); }
};

// Dark ink on light colours, white on dark ones.
QColor contrastingColor(const QColor &color);

} // namespace ivoreld::annotate

Q_DECLARE_METATYPE(ivoreld::annotate::Style)
