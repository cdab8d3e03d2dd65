/*
 * Undo commands for a document's items and image, each holding what it needs to run both ways. The
 * concrete steps decide what to change and when, while their shared base holds the document
 * pointer and forwards the change. Items are held by shared pointer, so one that an undo or a
 * delete took off the list lives on in its step.
 */
#pragma once

#include <QImage>
#include <QUndoCommand>

#include "annotate/Document.h"

namespace ivoreld::annotate
{

// The undo steps of a document, each named for what it does. They reach the document's list only
// through the primitives below, which emit the document's signals.
class DocumentEdit : public QUndoCommand
{
public:
    DocumentEdit(Document *document, const QString &text);

protected:
    // Document befriends this class alone and friendship is not inherited, so derived steps reach
    // its private members through these wrappers.
    Document::Item take(qsizetype index) { return m_document->takeItem(index); }
    void insert(qsizetype index, Document::Item item) { m_document->insertItem(index, std::move(item)); }
    void set(qsizetype index, Document::Item item) { m_document->setItem(index, std::move(item)); }
    void applyCrop(const QImage &image, const QPointF &offset) { m_document->applyCrop(image, offset); }
    void notifyChanged(const QRectF &rect) { m_document->notifyChanged(rect); }

private:
    // Not owned: the document must be alive whenever a step runs.
    Document *m_document;
};

class AddEdit : public DocumentEdit
{
public:
    AddEdit(Document *document, Document::Item item, qsizetype index);
    void redo() override;
    void undo() override;

private:
    Document::Item m_item;
    qsizetype m_index;
};

class DeleteEdit : public DocumentEdit
{
public:
    DeleteEdit(Document *document, Document::Item item, qsizetype index);
    void redo() override;
    void undo() override;

private:
    Document::Item m_item;
    qsizetype m_index;
};

class ChangeEdit : public DocumentEdit
{
public:
    ChangeEdit(Document *document, Document::Item oldItem, Document::Item newItem, qsizetype index);
    void redo() override;
    void undo() override;

private:
    // Undo puts the former object itself back, not a copy, so older steps holding that pointer
    // still act on the listed item.
    Document::Item m_oldItem;
    Document::Item m_newItem;
    qsizetype m_index;
};

class MoveEdit : public DocumentEdit
{
public:
    MoveEdit(Document *document, Document::Item item, const QPointF &offset, bool alreadyApplied);
    void redo() override;
    void undo() override;

private:
    void moveBy(const QPointF &offset);

    // Moved in place, so it must be the very object in the document's list.
    Document::Item m_item;
    QPointF m_offset;
    // True only until the first redo() of a move that a drag has already made.
    bool m_skip;
};

class CropEdit : public DocumentEdit
{
public:
    CropEdit(Document *document, const QImage &oldImage, const QImage &croppedImage, const QPointF &offset);
    void redo() override;
    void undo() override;

private:
    // QImage shares its pixels between copies, so holding one here does not duplicate them by
    // itself.
    QImage m_oldImage;
    QImage m_croppedImage;
    QPointF m_offset;
};

} // namespace ivoreld::annotate
