/*
 * Carries out the document's undo steps in both directions. Each step stores its items, index or
 * images when it is constructed and changes the document only from redo() and undo(), which the
 * undo stack calls; pushing a step calls redo() at once. A stored index stays right because the
 * stack runs steps in strict order, so the list must look as it did when the step was first
 * applied.
 */
#include "annotate/DocumentEdits.h"

#include <QCoreApplication>

namespace ivoreld::annotate
{

namespace
{

// QT_TRANSLATE_NOOP only marks a text for extraction and the lookup happens here, so the context
// must equal the one in the markers.
QString label(const char *text)
{
    return QCoreApplication::translate("ivoreld::annotate::Document", text);
}

} // namespace

DocumentEdit::DocumentEdit(Document *document, const QString &text)
    : QUndoCommand(text)
    , m_document(document)
{
}

AddEdit::AddEdit(Document *document, Document::Item item, qsizetype index)
    : DocumentEdit(document, label(QT_TRANSLATE_NOOP("ivoreld::annotate::Document", "Add")))
    , m_item(std::move(item))
    , m_index(index)
{
}

void AddEdit::redo()
{
    insert(m_index, m_item);
}

void AddEdit::undo()
{
    take(m_index);
}

DeleteEdit::DeleteEdit(Document *document, Document::Item item, qsizetype index)
    : DocumentEdit(document, label(QT_TRANSLATE_NOOP("ivoreld::annotate::Document", "Delete")))
    , m_item(std::move(item))
    , m_index(index)
{
}

void DeleteEdit::redo()
{
    // The list gives up its pointer, but m_item keeps the item alive for undo().
    take(m_index);
}

void DeleteEdit::undo()
{
    insert(m_index, m_item);
}

ChangeEdit::ChangeEdit(Document *document, Document::Item oldItem, Document::Item newItem, qsizetype index)
    : DocumentEdit(document, label(QT_TRANSLATE_NOOP("ivoreld::annotate::Document", "Change")))
    , m_oldItem(std::move(oldItem))
    , m_newItem(std::move(newItem))
    , m_index(index)
{
}

void ChangeEdit::redo()
{
    set(m_index, m_newItem);
}

void ChangeEdit::undo()
{
    set(m_index, m_oldItem);
}

MoveEdit::MoveEdit(Document *document, Document::Item item, const QPointF &offset, bool alreadyApplied)
    : DocumentEdit(document, label(QT_TRANSLATE_NOOP("ivoreld::annotate::Document", "Move")))
    , m_item(std::move(item))
    , m_offset(offset)
    , m_skip(alreadyApplied)
{
}

void MoveEdit::moveBy(const QPointF &offset)
{
    // The old bounds must be read before the item shifts. Bounds of (0, 0, 10, 10) moved by (20,
    // 0) report (0, 0, 30, 10), which repaints both places.
    const QRectF before = m_item->boundingRect();
    m_item->translate(offset);
    notifyChanged(before.united(m_item->boundingRect()));
}

void MoveEdit::redo()
{
    // A move recorded after a live drag has already happened once.
    if (m_skip) {
        // Only the first redo() is skipped; after an undo() the item is back at its start and must
        // really move.
        m_skip = false;
        return;
    }
    moveBy(m_offset);
}

void MoveEdit::undo()
{
    moveBy(-m_offset);
}

CropEdit::CropEdit(Document *document, const QImage &oldImage, const QImage &croppedImage, const QPointF &offset)
    : DocumentEdit(document, label(QT_TRANSLATE_NOOP("ivoreld::annotate::Document", "Crop")))
    , m_oldImage(oldImage)
    , m_croppedImage(croppedImage)
    , m_offset(offset)
{
}

void CropEdit::redo()
{
    // Items shift against the crop: an m_offset of (30, 20) passes (-30, -20) here and (30, 20) in
    // undo().
    applyCrop(m_croppedImage, -m_offset);
}

void CropEdit::undo()
{
    applyCrop(m_oldImage, m_offset);
}

} // namespace ivoreld::annotate
