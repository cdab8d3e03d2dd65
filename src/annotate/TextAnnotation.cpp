#include "annotate/TextAnnotation.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace ivoreld::annotate
{

TextAnnotation::TextAnnotation(const Style &style, const QPointF &position, const QString &text)
    : Annotation(Kind::Text, style)
    , position(isFinite(position) ? position : QPointF())
    , text(text)
{
}

QFont TextAnnotation::font(const Style &style)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(std::max(1, int(std::lround(style.fontPixelSize()))));
    font.setWeight(QFont::Bold);
    return font;
}

qreal TextAnnotation::labelPadding(const Style &style)
{
    return std::round(style.fontPixelSize() / 3);
}

qreal TextAnnotation::outlineWidth() const
{
    return std::max(style.fontPixelSize() / 7, 2.0);
}

const TextAnnotation::Layout &TextAnnotation::layout() const
{
    if (m_layout.fontPixelSize == style.fontPixelSize() && m_layout.text == text)
        return m_layout;
    const QFontMetricsF metrics(font(style));
    const QStringList lines = text.split(QLatin1Char('\n'));
    qreal width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    m_layout.text = text;
    m_layout.fontPixelSize = style.fontPixelSize();
    m_layout.size = QSizeF(width, lines.size() * metrics.lineSpacing());
    m_layout.ascent = metrics.ascent();
    m_layout.lineSpacing = metrics.lineSpacing();
    return m_layout;
}

QRectF TextAnnotation::textRect() const
{
    return QRectF(position, layout().size);
}

QRectF TextAnnotation::boundingRect() const
{
    const qreal margin = style.filled ? labelPadding(style) + 1 : outlineWidth() + 2;
    return textRect().adjusted(-margin, -margin, margin, margin);
}

void TextAnnotation::paint(QPainter *painter, const Source &) const
{
    if (text.isEmpty())
        return;
    const Layout &metrics = layout();
    const QFont textFont = font(style);
    // Only lines that meet the visible area are shaped: a long text costs what is on screen.
    const QRectF visible = painter->hasClipping() ? painter->clipBoundingRect() : QRectF();
    const qreal margin = metrics.lineSpacing + outlineWidth();
    QPainterPath path;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qreal top = position.y() + i * metrics.lineSpacing;
        if (!visible.isNull()
            && (top > visible.bottom() + margin || top + metrics.lineSpacing < visible.top() - margin))
            continue;
        path.addText(QPointF(position.x(), top + metrics.ascent), textFont, lines[i]);
    }

    const QColor contrast = contrastingColor(style.color);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (style.filled) {
        const qreal padding = labelPadding(style);
        painter->setPen(Qt::NoPen);
        painter->setBrush(style.color);
        painter->drawRoundedRect(textRect().adjusted(-padding, -padding, padding, padding), padding, padding);
        painter->fillPath(path, contrast);
    } else {
        painter->setPen(QPen(contrast, outlineWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(path);
        painter->fillPath(path, style.color);
    }
    painter->restore();
}

void TextAnnotation::translate(const QPointF &offset)
{
    if (isFinite(offset))
        position += offset;
}

std::unique_ptr<Annotation> TextAnnotation::clone() const
{
    return std::unique_ptr<Annotation>(new TextAnnotation(*this));
}

void TextAnnotation::setDrag(const QPointF &, const QPointF &current, Qt::KeyboardModifiers)
{
    if (isFinite(current))
        position = current;
}

bool TextAnnotation::isEmpty() const
{
    return text.trimmed().isEmpty();
}

QPainterPath TextAnnotation::hitShape() const
{
    QPainterPath path;
    path.addRect(textRect());
    return path;
}

bool TextAnnotation::hitShapeIsFilled() const
{
    return true;
}

} // namespace ivoreld::annotate
