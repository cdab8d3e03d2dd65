/*
 * Lays out, outlines and paints text of one or more lines, either on a rounded plate or with a
 * contrasting outline. Measurements are cached first, then the glyph outlines of shorter texts,
 * then a picture of them at the current scale; each later cache depends on the earlier ones.
 * Longer texts skip the last two and outline only what the painter can reach. Glyph paths are
 * relative to the text's top-left corner, so moving the text leaves them valid.
 */
#include "annotate/TextAnnotation.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ivoreld::annotate
{

namespace
{

// Lines longer than this are shaped once and turned into outlines only where they show.
constexpr qsizetype kLongLine = 512;
// Texts up to this length keep their outlines; longer ones are outlined afresh, and only where they show.
constexpr qsizetype kCachedText = 4096;

// What the painter can reach, in its logical coordinates; generous rather than tight (a device's size is
// counted in pixels and scaled by its pixel ratio once more), and null when unknown.
QRectF reachableArea(QPainter *painter)
{
    QRectF area;
    if (const QPaintDevice *device = painter->device()) {
        bool invertible = false;
        const QTransform toLogical = painter->deviceTransform().inverted(&invertible);
        const qreal ratio = std::max<qreal>(1, device->devicePixelRatio());
        // A transform that cannot be inverted leaves the area null, and then only a clip can limit
        // it.
        if (invertible)
            area = toLogical.mapRect(QRectF(0, 0, device->width() * ratio, device->height() * ratio));
    }
    if (painter->hasClipping()) {
        const QRectF clip = painter->clipBoundingRect();
        area = area.isNull() ? clip : area.intersected(clip);
    }
    return area;
}

// The outlines of the glyphs of one long line that fall between left and right (relative to the line's start).
void addVisibleGlyphs(
    QPainterPath &path, const QPointF &baseline, const QFont &font, const QString &line, qreal left, qreal right)
{
    QTextLayout layout(line, font);
    QTextOption option;
    // Without wrapping, the one QTextLine created below holds the whole string, so its cursor
    // positions are indexes into that string.
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    if (!textLine.isValid()) {
        layout.endLayout();
        return;
    }
    textLine.setLineWidth(std::numeric_limits<int>::max() / 4);
    layout.endLayout();
    // xToCursor() gives a position between characters, so one more on each side keeps glyphs cut
    // by the edge: hits at 40 and 60 take characters 39 up to 61.
    const int from = std::max(0, textLine.xToCursor(left) - 1);
    const int to = std::min(int(line.size()), textLine.xToCursor(right) + 1);
    if (to <= from)
        return;
    // The positions in a glyph run already include the ascent; without taking it off here the line
    // would sit one ascent too low.
    const QPointF origin = baseline - QPointF(0, textLine.ascent());
    const QList<QGlyphRun> runs = layout.glyphRuns(from, to - from);
    for (const QGlyphRun &run : runs) {
        const QRawFont rawFont = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
            path.addPath(rawFont.pathForGlyph(glyphs[i]).translated(origin + positions[i]));
    }
}

} // namespace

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
    // The stroke is centred on the glyph's edge, so about half of this width shows outside the
    // letters.
    return std::max(style.fontPixelSize() / 7, 2.0);
}

const TextAnnotation::Layout &TextAnnotation::layout() const
{
    // The cache is checked by value, so changing the text or style needs no extra call. Colour and
    // fill are left out because they do not affect the measurements.
    if (m_layout.fontPixelSize == style.fontPixelSize() && m_layout.text == text)
        return m_layout;
    const QFontMetricsF metrics(font(style));
    const QStringList lines = text.split(QLatin1Char('\n'));
    qreal width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    m_layout.text = text;
    m_layout.fontPixelSize = style.fontPixelSize();
    // Splitting yields at least one line, so an empty text still has the height of one line, with
    // no width.
    m_layout.size = QSizeF(width, lines.size() * metrics.lineSpacing());
    m_layout.ascent = metrics.ascent();
    m_layout.lineSpacing = metrics.lineSpacing();
    m_layout.glyphs = QPainterPath();
    m_layout.outline = QPainterPath();
    m_layout.glyphsReady = false;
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

// A null area means the whole text; otherwise the area must be relative to the text's position, as
// the returned path is.
QPainterPath TextAnnotation::glyphPath(const QRectF &area) const
{
    const Layout &metrics = layout();
    const QFont textFont = font(style);
    // Glyphs and their outline can overhang their line. With a spacing of 20 and an outline of 3
    // the margin is 23, so an area from 100 to 200 keeps lines whose top lies between 57 and 223.
    const qreal margin = metrics.lineSpacing + outlineWidth();
    QPainterPath path;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qreal top = i * metrics.lineSpacing;
        if (!area.isNull() && (top > area.bottom() + margin || top + metrics.lineSpacing < area.top() - margin))
            continue;
        const QPointF baseline(0, top + metrics.ascent);
        if (lines[i].size() > kLongLine && !area.isNull())
            addVisibleGlyphs(path, baseline, textFont, lines[i], area.left() - margin, area.right() + margin);
        else
            path.addText(baseline, textFont, lines[i]);
    }
    return path;
}

// The painter's origin must already be at the text's position. On a plate the outline is not used;
// without one it goes first, so that the glyphs cover its inner half.
void TextAnnotation::paintShapes(QPainter *painter, const QPainterPath &glyphs, const QPainterPath &outline) const
{
    painter->setRenderHint(QPainter::Antialiasing);
    if (style.filled) {
        const qreal padding = labelPadding(style);
        painter->setPen(Qt::NoPen);
        painter->setBrush(style.color);
        painter->drawRoundedRect(
            QRectF(QPointF(0, 0), layout().size).adjusted(-padding, -padding, padding, padding), padding, padding);
        painter->fillPath(glyphs, contrastingColor(style.color));
    } else {
        painter->fillPath(outline, contrastingColor(style.color));
        painter->fillPath(glyphs, style.color);
    }
}

// Draws the text from a cached picture in device pixels, and returns false with the painter's
// state unchanged when the caller has to draw the shapes instead.
bool TextAnnotation::paintFromRaster(QPainter *painter) const
{
    const QTransform device = painter->deviceTransform();
    // The picture serves only moves and positive scales, not turns or mirroring. A view transform
    // is refused because resetting the world transform below would leave it in force.
    if (painter->viewTransformEnabled() || device.type() > QTransform::TxScale || device.m11() <= 0
        || device.m22() <= 0)
        return false;
    const QPointF at = device.map(position);
    // A device position of (100.25, 40.75) splits into (100, 40) and (0.25, 0.75). Moves by whole
    // pixels keep the fraction, and so the picture. floor() also holds below zero: -0.25 becomes
    // -1 and 0.75.
    const QPoint whole(int(std::floor(at.x())), int(std::floor(at.y())));
    const QPointF fraction = at - QPointF(whole);
    const bool stale = m_raster.image.isNull() || m_raster.scaleX != device.m11() || m_raster.scaleY != device.m22()
        || m_raster.fraction != fraction || m_raster.color != style.color || m_raster.filled != style.filled;
    if (stale) {
        const QRectF local = boundingRect().translated(-position);
        // The bounds in device pixels, relative to the whole-pixel position and rounded outwards:
        // a left edge of -5 at scale 2 with a fraction of 0.25 gives -9.75, hence -10.
        const QRect pixels = QRectF(local.left() * device.m11() + fraction.x(),
            local.top() * device.m22() + fraction.y(), local.width() * device.m11(), local.height() * device.m22())
                                 .toAlignedRect();
        // Multiplied in 64 bits because the product could overflow an int. A larger picture is not
        // made, and the caller draws the outlines directly.
        if (qint64(pixels.width()) * pixels.height() > 4096 * 4096)
            return false;
        QImage image(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter raster(&image);
        // Shifts by device pixels, so it must come before the scale. With a left edge of -10 and a
        // fraction of 0.25, the text starts at 10.25 in the picture.
        raster.translate(QPointF(-pixels.topLeft()) + fraction);
        raster.scale(device.m11(), device.m22());
        paintShapes(&raster, layout().glyphs, layout().outline);
        raster.end();
        m_raster = Raster { image, pixels.topLeft(), device.m11(), device.m22(), fraction, style.color, style.filled };
    }
    painter->save();
    painter->setWorldTransform(QTransform());
    // What stays between the painter and its device (a device pixel ratio; the offset of a widget painted
    // into its window) is undone: the ratio by the image's own, the offset by mapping back through it.
    const QTransform rest = painter->deviceTransform();
    // An image has a single pixel ratio, so both scales must be equal. The painter is restored
    // before giving up.
    if (rest.type() > QTransform::TxScale || rest.m11() <= 0 || rest.m11() != rest.m22()) {
        painter->restore();
        return false;
    }
    QImage image = m_raster.image;
    image.setDevicePixelRatio(rest.m11());
    // At a ratio of 2, a whole position of 100 and an offset of -10 make device pixel 90, which
    // maps back to 45. Picture pixels then fall one to one on device pixels and are not resampled.
    painter->drawImage(rest.inverted().map(QPointF(whole + m_raster.offset)), image);
    painter->restore();
    return true;
}

void TextAnnotation::paint(QPainter *painter, const Source &) const
{
    if (text.isEmpty())
        return;
    // A reference to m_layout itself, so the outlines stored below show through it.
    const Layout &metrics = layout();
    QPainterPath glyphs;
    QPainterPath outline;
    if (text.size() <= kCachedText) {
        if (!metrics.glyphsReady) {
            QPainterPathStroker stroker;
            stroker.setWidth(outlineWidth());
            stroker.setCapStyle(Qt::RoundCap);
            stroker.setJoinStyle(Qt::RoundJoin);
            m_layout.glyphs = glyphPath(QRectF());
            m_layout.outline = stroker.createStroke(m_layout.glyphs);
            m_layout.glyphsReady = true;
            // The picture's own check compares neither text nor font size, so new outlines have to
            // discard it here.
            m_raster = Raster {};
        }
        if (paintFromRaster(painter))
            return;
        glyphs = metrics.glyphs;
        outline = metrics.outline;
    } else {
        // Only what meets the reachable area becomes outlines: a huge text costs about what shows of it.
        QRectF area = reachableArea(painter);
        // Brings the area from the painter's coordinates into those of the glyph paths.
        glyphs = glyphPath(area.isNull() ? area : area.translated(-position));
        QPainterPathStroker stroker;
        stroker.setWidth(outlineWidth());
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        // Stroking is costly, and paintShapes() ignores the outline on a plate.
        if (!style.filled)
            outline = stroker.createStroke(glyphs);
    }
    painter->save();
    painter->translate(position);
    paintShapes(painter, glyphs, outline);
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
    // Text made only of white space counts as empty here, although paint() skips only a text
    // without characters.
    return text.trimmed().isEmpty();
}

QPainterPath TextAnnotation::hitShape() const
{
    QPainterPath path;
    // The whole rectangle rather than the glyphs, so the gaps between letters belong to the shape
    // too.
    path.addRect(textRect());
    return path;
}

bool TextAnnotation::hitShapeIsFilled() const
{
    return true;
}

} // namespace ivoreld::annotate
