#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <memory>

#include "annotate/Annotation.h"
#include "annotate/Tool.h"

class QKeyEvent;
class QPainter;

namespace ivoreld::annotate
{

class Document;
class TextAnnotation;

// Turns pointer and key input, in document coordinates, into edits of a document: draws new items, selects
// and moves them, edits text through a text box its host provides, and restyles the selection. Cropping is
// left to the host, which owns the crop box and calls Document::crop.
class ToolController : public QObject
{
    Q_OBJECT

public:
    ToolController(Document *document, QObject *parent = nullptr);
    ~ToolController() override;

    Document *document() const { return m_document; }
    // The tools that their letter keys may choose.
    void setTools(const QList<Tool> &tools) { m_tools = tools; }
    const QList<Tool> &tools() const { return m_tools; }
    Tool tool() const { return m_tool; }
    const Style &style() const { return m_style; }
    Annotation *selected() const { return m_selected; }
    bool dragging() const { return m_drag != Drag::None; }
    bool editingText() const { return m_editingText; }

    void setTool(Tool tool);
    void setStyle(const Style &style);
    // How many document units one pixel of the view covers: new items are sized as they are seen.
    void setUnitsPerScreenPixel(qreal units) { m_style.unitsPerScreenPixel = units; }
    void select(Annotation *item);
    void deleteSelected();

    // Pointer input; the tolerance is in document units. Points that are not finite are ignored.
    bool press(const QPointF &point, Qt::KeyboardModifiers modifiers, qreal tolerance);
    void move(const QPointF &point, Qt::KeyboardModifiers modifiers);
    void release(const QPointF &point, Qt::KeyboardModifiers modifiers);
    bool handleKey(QKeyEvent *event);

    void beginText(const QString &text, const Style &style, TextAnnotation *item, const QPointF &position);
    bool editTextAt(const QPointF &point, qreal tolerance);
    void commitText(const QString &text);

    // The item being drawn and the selection frame, on top of the document.
    void paintOverlay(QPainter *painter) const;
    QRectF overlayRect() const;

Q_SIGNALS:
    void toolChanged(ivoreld::annotate::Tool tool);
    void styleChanged(const ivoreld::annotate::Style &style);
    void selectionChanged();
    // An area in document coordinates to repaint; an empty rectangle means everything.
    void repaintNeeded(const QRectF &rect);
    // The host opens a text box here and later hands its text to commitText.
    void textEditRequested(const QPointF &position, const QString &text, const ivoreld::annotate::Style &style);

private:
    enum class Drag { None, Drawing, Moving };

    void undo();
    void redo();
    void finishDrawing();

    Document *m_document;
    QList<Tool> m_tools;
    Tool m_tool = Tool::AdjustSelection;
    Style m_style;
    Drag m_drag = Drag::None;
    std::unique_ptr<Annotation> m_pending;
    QPointF m_dragStart;
    QPointF m_lastPoint;
    QPointF m_moveOffset;
    Annotation *m_selected = nullptr;
    bool m_editingText = false;
    TextAnnotation *m_editingItem = nullptr;
    QPointF m_textPosition;
    Style m_textStyle;
};

} // namespace ivoreld::annotate
