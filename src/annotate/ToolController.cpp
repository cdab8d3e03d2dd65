/*
 * Runs a small state machine over pointer and key input: press() starts a drawing or a move,
 * move() updates it and release() turns it into a document edit. An item being drawn lives in
 * m_pending, outside the document, until finishDrawing() adds it; a moved item is changed in place
 * and its total offset is recorded at the end. Text takes a separate path, from beginText()
 * through the host's box to commitText(), and m_editingText blocks presses and keys in between.
 * Selection is a plain pointer into the document, so it is cleared when the document reports the
 * item removed.
 */
#include "annotate/ToolController.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QUndoStack>
#include <cmath>

#include "annotate/AnnotationFactory.h"
#include "annotate/Document.h"
#include "annotate/TextAnnotation.h"

namespace ivoreld::annotate
{

namespace
{

const QColor kAccent(59, 130, 246);

bool isFinite(const QPointF &point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

} // namespace

ToolController::ToolController(Document *document, QObject *parent)
    : QObject(parent)
    , m_document(document)
{
    connect(m_document, &Document::itemRemoved, this, [this](const Annotation *item) {
        if (item != m_selected)
            return;
        // Taken while m_selected is still set, because the frame to erase is computed from the
        // item's bounds. The item must therefore still be alive when this signal arrives.
        const QRectF area = overlayRect();
        m_selected = nullptr;
        Q_EMIT repaintNeeded(area);
        Q_EMIT selectionChanged();
    });
    connect(m_document, &Document::changed, this, [this](const QRectF &rect) {
        // An empty rectangle stands for everything and has to be passed on as such: united with
        // the overlay it would shrink to the overlay alone.
        if (m_selected)
            Q_EMIT repaintNeeded(rect.isEmpty() ? QRectF() : rect.united(overlayRect()));
    });
}

ToolController::~ToolController() = default;

void ToolController::setTool(Tool tool)
{
    if (tool == m_tool)
        return;
    // A drag belongs to the tool that began it, so it is ended before the tool changes. An
    // unfinished drawing is simply dropped, as the document has not seen it yet.
    if (m_drag == Drag::Drawing) {
        const QRectF area = m_pending->boundingRect();
        m_pending.reset();
        m_drag = Drag::None;
        Q_EMIT repaintNeeded(area);
    } else if (m_drag == Drag::Moving) {
        // The item has already moved: keep that move undoable rather than dropping it.
        m_drag = Drag::None;
        if (m_moveOffset != QPointF(0, 0))
            m_document->moveItem(m_selected, m_moveOffset, true);
    }
    m_tool = tool;
    if (tool != Tool::Select)
        select(nullptr);
    Q_EMIT toolChanged(tool);
}

void ToolController::setStyle(const Style &style)
{
    if (style == m_style)
        return;
    m_style = style;
    // While a box is open the style goes to the text being typed and is applied by commitText();
    // m_style has it as well, for later items.
    if (m_editingText) {
        m_textStyle = style;
    } else if (m_selected && m_selected->style != style) {
        // The change is made on a clone and swapped in through the document, leaving the original
        // as it was. The selection then has to follow to the replacement.
        std::shared_ptr<Annotation> restyled = m_selected->clone();
        restyled->style = style;
        // A new colour leaves the item as large as it is; a new size step is one as seen now.
        if (style.size == m_selected->style.size)
            restyled->style.unitsPerScreenPixel = m_selected->style.unitsPerScreenPixel;
        m_document->replace(m_selected, restyled);
        select(restyled.get());
    }
    Q_EMIT styleChanged(style);
}

void ToolController::select(Annotation *item)
{
    if (item == m_selected)
        return;
    // The old frame must be erased and the new one drawn, so the areas before and after the switch
    // are united.
    const QRectF before = overlayRect();
    m_selected = item;
    Q_EMIT selectionChanged();
    Q_EMIT repaintNeeded(before.united(overlayRect()));
}

void ToolController::deleteSelected()
{
    Annotation *item = m_selected;
    if (!item)
        return;
    // Deselecting first repaints the frame while the item still exists; the local pointer keeps it
    // reachable for the removal.
    select(nullptr);
    m_document->remove(item);
}

bool ToolController::press(const QPointF &point, Qt::KeyboardModifiers, qreal tolerance)
{
    // Consumes the press without starting a drag, so no edit runs beside the open text box.
    if (m_editingText)
        return true;
    if (m_drag != Drag::None || !isFinite(point))
        return false;
    m_dragStart = point;

    if (m_tool == Tool::Select) {
        Annotation *item = m_document->itemAt(point, tolerance);
        // A press on empty ground finds null, which clears the selection and starts no drag.
        select(item);
        if (item) {
            m_drag = Drag::Moving;
            m_moveOffset = QPointF(0, 0);
            m_lastPoint = point;
        }
        return true;
    }
    if (m_tool == Tool::Text) {
        // The text's first line is centred on the click rather than hanging below it.
        if (!editTextAt(point, tolerance))
            beginText(QString(), m_style, nullptr, QPointF(point.x() - 2, point.y() - 0.6 * m_style.fontPixelSize()));
        return true;
    }
    if (!isDrawingTool(m_tool))
        return false;

    m_pending = createAnnotation(m_tool, m_style, point, m_document->nextStepNumber());
    if (!m_pending)
        return false;
    m_drag = Drag::Drawing;
    Q_EMIT repaintNeeded(m_pending->boundingRect());
    return true;
}

void ToolController::move(const QPointF &point, Qt::KeyboardModifiers modifiers)
{
    if (!isFinite(point))
        return;
    if (m_drag == Drag::Drawing) {
        const QRectF before = m_pending->boundingRect();
        m_pending->setDrag(m_dragStart, point, modifiers);
        Q_EMIT repaintNeeded(before.united(m_pending->boundingRect()));
    } else if (m_drag == Drag::Moving && m_selected) {
        // Steps are measured from the previous point and added up for the record: x positions 10,
        // 13 and 12 give steps of 3 and -1 and a total of 2.
        const QPointF delta = point - m_lastPoint;
        if (delta == QPointF(0, 0))
            return;
        m_lastPoint = point;
        m_moveOffset += delta;
        const QRectF before = m_selected->boundingRect();
        m_selected->translate(delta);
        const QRectF area = before.united(m_selected->boundingRect());
        m_document->notifyChanged(area);
        // The extra 3 units take in the selection frame, which is drawn 2 units outside the
        // bounds.
        Q_EMIT repaintNeeded(area.adjusted(-3, -3, 3, 3));
    }
}

void ToolController::release(const QPointF &point, Qt::KeyboardModifiers modifiers)
{
    if (m_drag == Drag::None)
        return;
    // Counts the release position as a last step of the drag. If it is not finite, move() ignores
    // it, but the drag still ends.
    move(point, modifiers);
    if (m_drag == Drag::Drawing) {
        finishDrawing();
        return;
    }
    m_drag = Drag::None;
    // The item already stands at its new place, so just the sum of the steps is handed over. A
    // click without movement records nothing.
    if (m_moveOffset != QPointF(0, 0))
        m_document->moveItem(m_selected, m_moveOffset, true);
}

void ToolController::finishDrawing()
{
    // The item is taken out and the drag reset before the document is touched, so slots reacting
    // to add() find the controller idle and the overlay without the item.
    std::shared_ptr<Annotation> item = std::move(m_pending);
    m_drag = Drag::None;
    const QRectF area = item->boundingRect();
    if (!item->isEmpty())
        m_document->add(item);
    Q_EMIT repaintNeeded(area);
}

void ToolController::undo()
{
    // Waits for the drag to end, as a step on the stack could change or remove the item being
    // dragged.
    if (m_drag == Drag::None)
        m_document->undoStack()->undo();
}

void ToolController::redo()
{
    if (m_drag == Drag::None)
        m_document->undoStack()->redo();
}

bool ToolController::handleKey(QKeyEvent *event)
{
    // Declining the key leaves it to the text box.
    if (m_editingText)
        return false;
    if (event->matches(QKeySequence::Undo)) {
        undo();
        return true;
    }
    if (event->matches(QKeySequence::Redo)) {
        redo();
        return true;
    }
    // Without the keypad flag, digits on the numeric keypad work like those in the main row.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    // Accepted in addition to the platform's own redo keys, which differ between systems. Z with
    // other modifiers stops here and never reaches the tool letters.
    if (key == Qt::Key_Z) {
        if (modifiers != (Qt::ControlModifier | Qt::ShiftModifier))
            return false;
        redo();
        return true;
    }
    if (key == Qt::Key_Y) {
        if (modifiers != Qt::ControlModifier)
            return false;
        redo();
        return true;
    }
    // Stands before the modifier test, so Shift+Delete deletes as well.
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        if (!m_selected)
            return false;
        deleteSelected();
        return true;
    }
    if (modifiers != Qt::NoModifier)
        return false;
    if (key >= Qt::Key_1 && key <= Qt::Key_5) {
        Style style = m_style;
        // Keys 1 to 5 become size steps 0 to 4.
        style.size = key - Qt::Key_1;
        setStyle(style);
        return true;
    }
    if (key == Qt::Key_F) {
        Style style = m_style;
        style.filled = !style.filled;
        setStyle(style);
        return true;
    }
    for (const Tool tool : std::as_const(m_tools)) {
        if (toolKey(tool) == key) {
            setTool(tool);
            return true;
        }
    }
    return false;
}

// A null item means new text; otherwise the item is hidden while the box stands in for it. All
// state is set before the signal, so the host may query the controller from its slot.
void ToolController::beginText(const QString &text, const Style &style, TextAnnotation *item, const QPointF &position)
{
    m_editingText = true;
    m_textStyle = style;
    m_editingItem = item;
    m_textPosition = position;
    select(nullptr);
    m_document->setHidden(item);
    Q_EMIT textEditRequested(position, text, style);
}

bool ToolController::editTextAt(const QPointF &point, qreal tolerance)
{
    if (m_editingText)
        return false;
    Annotation *item = m_document->itemAt(point, tolerance);
    if (!item || item->kind != Annotation::Kind::Text)
        return false;
    // Valid because the kind was checked just above.
    auto *text = static_cast<TextAnnotation *>(item);
    beginText(text->text, text->style, text, text->position);
    return true;
}

void ToolController::commitText(const QString &text)
{
    if (!m_editingText)
        return;
    // The editing state is cleared before the document changes, so a second commit returns at the
    // check above.
    TextAnnotation *item = m_editingItem;
    m_editingText = false;
    m_editingItem = nullptr;
    m_document->setHidden(nullptr);
    const bool blank = text.trimmed().isEmpty();

    if (item) {
        // An undo while the box was open may have taken the item away; then there is nothing left to edit.
        if (m_document->indexOf(item) < 0)
            return;
        // Clearing an existing text, or leaving only white space, deletes the item. Closing the
        // box with the same text and style adds no edit.
        if (blank)
            m_document->remove(item);
        else if (item->text != text || item->style != m_textStyle)
            m_document->replace(item, std::make_shared<TextAnnotation>(m_textStyle, item->position, text));
        return;
    }
    if (!blank)
        m_document->add(std::make_shared<TextAnnotation>(m_textStyle, m_textPosition, text));
}

void ToolController::paintOverlay(QPainter *painter) const
{
    if (m_pending)
        m_pending->paint(painter, m_document->source());
    if (!m_selected)
        return;
    painter->save();
    QPen pen(kAccent, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    // Keeps the line one pixel wide at any zoom.
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(m_selected->boundingRect().adjusted(-2, -2, 2, 2));
    painter->restore();
}

// Empty when nothing is drawn or selected. The margin of 4 exceeds the frame's 2, which leaves
// room for its line.
QRectF ToolController::overlayRect() const
{
    QRectF area = m_pending ? m_pending->boundingRect() : QRectF();
    if (m_selected)
        area = area.united(m_selected->boundingRect().adjusted(-4, -4, 4, 4));
    return area;
}

} // namespace ivoreld::annotate
