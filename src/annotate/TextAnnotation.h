#pragma once

#include <QFont>
#include <QString>

#include "annotate/Annotation.h"

namespace ivoreld::annotate
{

// Text, either outlined in the contrasting colour or as a label on a filled box.
class TextAnnotation : public Annotation
{
public:
    TextAnnotation(const Style &style, const QPointF &position, const QString &text);

    QPointF position; // top-left corner of the first line
    QString text; // lines separated by line feeds

    static QFont font(const Style &style);
    static qreal labelPadding(const Style &style);
    // The lines' extent: the widest line by the number of lines times the line spacing.
    QRectF textRect() const;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const Source &source) const override;
    void translate(const QPointF &offset) override;
    std::unique_ptr<Annotation> clone() const override;
    void setDrag(const QPointF &start, const QPointF &current, Qt::KeyboardModifiers modifiers) override;
    bool isEmpty() const override;
    QPainterPath hitShape() const override;
    bool hitShapeIsFilled() const override;

private:
    struct Layout {
        QString text;
        qreal fontPixelSize = -1;
        QSizeF size;
        qreal ascent = 0;
        qreal lineSpacing = 0;
        // For texts of ordinary length: the glyphs and their outline relative to `position`, made once, since
        // turning text into outlines costs far more than filling them.
        QPainterPath glyphs;
        QPainterPath outline;
        bool glyphsReady = false;
    };
    // Measuring is the costly part of bounds and hit tests, so it is kept until the text or the size changes.
    const Layout &layout() const;
    // The glyphs of the lines that meet the area (relative to `position`; all of them for a null area).
    QPainterPath glyphPath(const QRectF &area) const;
    // The label box and the glyphs, with `position` at the painter's origin.
    void paintShapes(QPainter *painter, const QPainterPath &glyphs, const QPainterPath &outline) const;
    // Filling glyph outlines is slow, so texts of ordinary length are drawn once into an image at the
    // device's scale and then copied; false when the painter's transformation does not allow that.
    bool paintFromRaster(QPainter *painter) const;

    // The text as device pixels, for one scale, one sub-pixel offset and one colour.
    struct Raster {
        QImage image;
        QPoint offset;
        qreal scaleX = 0;
        qreal scaleY = 0;
        QPointF fraction;
        QColor color;
        bool filled = false;
    };
    mutable Raster m_raster;
    qreal outlineWidth() const;

    mutable Layout m_layout;
};

} // namespace ivoreld::annotate
