/*
 * Holds an image and a list of annotations above it, with later items painted over earlier ones.
 * Callers change it through add(), remove(), replace(), moveItem() and crop(), which check their
 * arguments and push an edit on the undo stack. The methods from insertItem() on change the list
 * or image directly and record nothing. Items use document units, which are image pixels divided
 * by the scale. A revision counter rises whenever the image or the source provider changes, and
 * tells effect boxes that their cached pixels are out of date.
 */
#include "annotate/Document.h"

#include <QPainter>
#include <QUndoStack>
#include <algorithm>
#include <cmath>

#include "annotate/DocumentEdits.h"
#include "annotate/StepAnnotation.h"

namespace ivoreld::annotate
{

namespace
{

// The pixel rectangle a document rectangle touches, aligned outward and kept inside the image. Coordinates
// are limited to just beyond the image first: the result is the same, and huge values cannot overflow.
QRect pixelRect(const QRectF &rect, qreal scale, const QSize &imageSize)
{
    // At a scale of 2, a span from 10.2 to 20.6 becomes 20.4 to 41.2 and is widened to pixels 20
    // up to 42, 22 in all.
    const QRectF scaled = QRectF(rect.topLeft() * scale, rect.bottomRight() * scale).normalized();
    const auto limit = [](qreal value, int size) { return std::clamp<qreal>(value, -1, size + 1); };
    const QRectF limited(QPointF(limit(scaled.left(), imageSize.width()), limit(scaled.top(), imageSize.height())),
        QPointF(limit(scaled.right(), imageSize.width()), limit(scaled.bottom(), imageSize.height())));
    return limited.toAlignedRect().intersected(QRect(QPoint(0, 0), imageSize));
}

// To be checked before pixelRect(), because std::clamp() lets NaN through.
bool isFinite(const QRectF &rect)
{
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width())
        && std::isfinite(rect.height());
}

} // namespace

Document::Document(QObject *parent)
    : QObject(parent)
    , m_undoStack(new QUndoStack(this))
{
}

Document::~Document() = default;

void Document::setImage(const QImage &image, qreal scale)
{
    m_image = image;
    ++m_revision;
    // A scale that is zero, negative or not finite falls back to 1, since size() and source()
    // divide by it.
    m_scale = scale > 0 && std::isfinite(scale) ? scale : 1.0;
    Q_EMIT imageChanged();
    Q_EMIT changed(QRectF());
}

QSizeF Document::size() const
{
    return QSizeF(m_image.width() / m_scale, m_image.height() / m_scale);
}

// The higher revision makes effect boxes fetch their pixels from the new provider at their next
// paint.
void Document::setSourceProvider(SourceProvider provider)
{
    m_sourceProvider = std::move(provider);
    ++m_revision;
}

// A provider takes precedence over the document's own image; with neither, the Source is empty and
// effect boxes paint plain grey.
Source Document::source() const
{
    if (m_sourceProvider)
        return Source { m_sourceProvider, m_revision };
    if (m_image.isNull())
        return Source {};
    // The image is captured by value, which shares its data without copying pixels, so the Source
    // stays usable after the document gets another image.
    return Source {
        [image = m_image, scale = m_scale](const QRectF &rect) -> SourcePixels {
            if (!isFinite(rect))
                return {};
            const QRect part = pixelRect(rect, scale, image.size());
            if (part.isEmpty())
                return { QImage(), QRectF() };
            // The rectangle returned is that of the whole pixels copied, so it can be slightly
            // larger than the one asked for, or smaller at the image's edge.
            return { image.copy(part), QRectF(QPointF(part.topLeft()) / scale, QSizeF(part.size()) / scale) };
        },
        m_revision
    };
}

// Compares addresses, not contents. The editing methods treat -1 as "not ours" and do nothing.
qsizetype Document::indexOf(const Annotation *item) const
{
    if (!item)
        return -1;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() == item)
            return i;
    }
    return -1;
}

// Searches from the end, so the topmost item under the point wins.
Annotation *Document::itemAt(const QPointF &point, qreal tolerance) const
{
    for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
        if (m_items[i]->hitTest(point, tolerance))
            return m_items[i].get();
    }
    return nullptr;
}

// Gaps are not filled: with steps 1 and 3 left the next is 4, but after deleting 3 from 1, 2, 3 it
// is 3 again.
int Document::nextStepNumber() const
{
    int largest = 0;
    for (const Item &item : m_items) {
        if (item->kind == Annotation::Kind::Step)
            largest = std::max(largest, static_cast<const StepAnnotation *>(item.get())->number);
    }
    return largest + 1;
}

void Document::setHidden(const Annotation *item)
{
    if (item == m_hidden)
        return;
    // Locked before m_hiddenAlive is overwritten. The weak pointer shows whether the item hidden
    // until now still exists; m_hidden alone could not, and is only compared.
    const std::shared_ptr<const Annotation> previous = m_hiddenAlive.lock();
    m_hidden = item;
    const qsizetype index = indexOf(item);
    m_hiddenAlive = index >= 0 ? m_items[index] : nullptr;
    if (previous)
        Q_EMIT changed(previous->boundingRect());
    if (item)
        Q_EMIT changed(item->boundingRect());
}

void Document::paint(QPainter *painter, const QRectF &area) const
{
    const Source pixels = source();
    // An empty area means no limit, so everything is painted.
    const bool limited = area.width() > 0 && area.height() > 0;
    for (const Item &item : m_items) {
        if (item.get() == m_hidden)
            continue;
        if (limited && !item->boundingRect().intersects(area))
            continue;
        item->paint(painter, pixels);
    }
}

QImage Document::render() const
{
    if (m_image.isNull())
        return QImage();
    // Converted because QPainter cannot draw on every image format, such as indexed ones.
    QImage result = m_image.convertToFormat(
        m_image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // With another ratio the painter would scale by it on top of m_scale.
    result.setDevicePixelRatio(1);
    if (m_items.isEmpty())
        return result;
    const Source pixels = source();
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(m_scale, m_scale);
    painter.setClipRect(QRectF(QPointF(0, 0), size()));
    // Unlike paint(), this includes the hidden item.
    for (const Item &item : m_items)
        item->paint(&painter, pixels);
    return result;
}

Document::Items Document::cloneItems(const QPointF &offset) const
{
    Items clones;
    clones.reserve(m_items.size());
    for (const Item &item : m_items) {
        Item clone = item->clone();
        clone->translate(offset);
        clones.append(std::move(clone));
    }
    return clones;
}

void Document::add(Item item)
{
    if (!item)
        return;
    // push() takes ownership of the edit and runs its redo() at once. The current size as index
    // puts the item on top.
    m_undoStack->push(new AddEdit(this, std::move(item), m_items.size()));
}

void Document::remove(const Annotation *item)
{
    const qsizetype index = indexOf(item);
    if (index < 0)
        return;
    m_undoStack->push(new DeleteEdit(this, m_items[index], index));
}

void Document::replace(const Annotation *oldItem, Item newItem)
{
    const qsizetype index = indexOf(oldItem);
    if (index < 0 || !newItem)
        return;
    m_undoStack->push(new ChangeEdit(this, m_items[index], std::move(newItem), index));
}

void Document::moveItem(const Annotation *item, const QPointF &offset, bool alreadyApplied)
{
    const qsizetype index = indexOf(item);
    // A zero offset is dropped, so a click without movement leaves no undo step.
    if (index < 0 || offset == QPointF(0, 0) || !std::isfinite(offset.x()) || !std::isfinite(offset.y()))
        return;
    m_undoStack->push(new MoveEdit(this, m_items[index], offset, alreadyApplied));
}

void Document::crop(const QRectF &rect)
{
    if (m_image.isNull() || !isFinite(rect))
        return;
    const QRect part = pixelRect(rect, m_scale, m_image.size());
    if (part.isEmpty() || part == m_image.rect())
        return;
    // The edit receives the images from before and after the crop, and the cut's top-left corner
    // in document units.
    m_undoStack->push(new CropEdit(this, m_image, m_image.copy(part), QPointF(part.topLeft()) / m_scale));
}

void Document::insertItem(qsizetype index, Item item)
{
    if (!item)
        return;
    // Taken first, because the item is moved into the list on the next line.
    const QRectF bounds = item->boundingRect();
    m_items.insert(std::clamp<qsizetype>(index, 0, m_items.size()), std::move(item));
    Q_EMIT changed(bounds);
}

void Document::notifyChanged(const QRectF &rect)
{
    Q_EMIT changed(rect);
}

Document::Item Document::takeItem(qsizetype index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    Item item = m_items.takeAt(index);
    // The item has left the list but is still held here, so receivers get a valid pointer while
    // indexOf() no longer finds it.
    Q_EMIT itemRemoved(item.get());
    Q_EMIT changed(item->boundingRect());
    return item;
}

void Document::setItem(qsizetype index, Item item)
{
    if (index < 0 || index >= m_items.size() || !item)
        return;
    Item old = std::exchange(m_items[index], std::move(item));
    Q_EMIT itemRemoved(old.get());
    // Covers both outlines, so the old drawing is cleared where the new item does not reach.
    Q_EMIT changed(old->boundingRect().united(m_items[index]->boundingRect()));
}

void Document::applyCrop(const QImage &image, const QPointF &offset)
{
    m_image = image;
    ++m_revision;
    // Items are shifted in place by the offset as given, so its sign is the caller's choice.
    for (const Item &item : m_items)
        item->translate(offset);
    Q_EMIT imageChanged();
    Q_EMIT changed(QRectF());
}

} // namespace ivoreld::annotate
