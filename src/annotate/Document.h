#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QRectF>
#include <functional>
#include <memory>

#include "annotate/Annotation.h"

class QPainter;
class QUndoStack;

namespace ivoreld::annotate
{

// The items over one image, bottom to top, and the undo stack through which every edit goes. It paints onto
// any painter, so the capture overlay, the editor canvas and the saved image share one renderer.
//
// Its pixels come either from its own image (the editor, which can crop it) or from a provider (a capture
// session, which crops the frozen desktop). Document units are logical: the image covers (0, 0) to size().
class Document : public QObject
{
    Q_OBJECT

public:
    using Item = std::shared_ptr<Annotation>;
    using Items = QList<Item>;
    using SourceProvider = std::function<SourcePixels(const QRectF &)>;

    explicit Document(QObject *parent = nullptr);
    ~Document() override;

    // Not undoable. A scale that is not positive counts as 1.
    void setImage(const QImage &image, qreal scale);
    const QImage &image() const { return m_image; }
    qreal scale() const { return m_scale; }
    QSizeF size() const;
    void setSourceProvider(SourceProvider provider);
    int revision() const { return m_revision; }
    Source source() const;

    const Items &items() const { return m_items; }
    QUndoStack *undoStack() const { return m_undoStack; }
    qsizetype indexOf(const Annotation *item) const;
    // The topmost item hit at the point, the hidden one included; null when none is.
    Annotation *itemAt(const QPointF &point, qreal tolerance) const;
    int nextStepNumber() const;
    // An item that paint() leaves out (the text under an open text box); null for none.
    void setHidden(const Annotation *item);
    const Annotation *hidden() const { return m_hidden; }

    // Items meeting the area (all of them for an empty area), in order, with this document's pixels.
    void paint(QPainter *painter, const QRectF &area) const;
    // The image with every item painted into it; a null image without an image.
    QImage render() const;
    Items cloneItems(const QPointF &offset) const;

    // Undoable edits: each pushes one step, which runs at once. Items not in the list, null items, no-op
    // moves and empty or whole-image crops push nothing.
    void add(Item item);
    void remove(const Annotation *item);
    void replace(const Annotation *oldItem, Item newItem);
    void moveItem(const Annotation *item, const QPointF &offset, bool alreadyApplied);
    void crop(const QRectF &rect);

    // Puts an item in the list outside the undo stack (an editor loading what a capture handed over).
    void insertItem(qsizetype index, Item item);
    void notifyChanged(const QRectF &rect);

Q_SIGNALS:
    // An area in document units needs repainting; a null rectangle means everything.
    void changed(const QRectF &rect);
    void itemRemoved(const ivoreld::annotate::Annotation *item);
    void imageChanged();

private:
    friend class DocumentEdit;

    Item takeItem(qsizetype index);
    void setItem(qsizetype index, Item item);
    void applyCrop(const QImage &image, const QPointF &offset);

    QUndoStack *m_undoStack;
    Items m_items;
    const Annotation *m_hidden = nullptr;
    // Keeps track of whether the hidden item still exists: an undo may have dropped it meanwhile.
    std::weak_ptr<const Annotation> m_hiddenAlive;
    QImage m_image;
    qreal m_scale = 1.0;
    SourceProvider m_sourceProvider;
    int m_revision = 1;
};

} // namespace ivoreld::annotate
