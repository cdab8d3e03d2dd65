#pragma once

#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include "annotate/Style.h"
#include "annotate/TextInput.h"
#include "capture/SelectionModel.h"

class QAbstractScrollArea;

namespace ivoreld::annotate
{
class Document;
class ToolController;
} // namespace ivoreld::annotate

namespace ivoreld
{

class RedactionProposals;

// The zoomable drawing surface of the editor: the document's image centred with a margin, a
// checkerboard under transparency, the annotations, the tool controller's overlay and the crop
// box. It maps pointer positions to document units, feeds the tool controller, runs the crop box
// itself, pans with the middle button, zooms with Ctrl and the wheel around the view's centre and
// hosts the in-place text box. It sits inside a scroll area.
class EditorCanvas : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kMinZoom = 0.05;
    static constexpr qreal kMaxZoom = 16.0;
    static constexpr int kMargin = 24;

    explicit EditorCanvas(annotate::ToolController *tools, QWidget *parent = nullptr);
    ~EditorCanvas() override;

    qreal zoom() const { return m_zoom; }
    void setZoom(qreal zoom);
    // The zoom that shows the whole image in a viewport of this size, never above 1.
    qreal fitZoom(const QSize &viewport) const;

    void applyCrop();
    void cancelCrop();
    bool hasCropBox() const { return m_cropBox.hasSelection(); }
    // The crop box's size in image pixels, as its label shows it while the box is dragged.
    QString cropSizeText() const;
    // In whole document units; null without a crop box.
    QRect cropRect() const { return m_cropBox.rect(); }

    void beginTextInput(const QPointF &position, const QString &text, const annotate::Style &style);
    void finishTextInput();
    bool hasTextInput() const { return m_textInput && !m_textInput->isDone(); }

    // A null rectangle repaints everything.
    void docChanged(const QRectF &rect);
    // Redact's proposals, drawn over the annotations; presses and keys go to them while shown.
    void setProposals(RedactionProposals *proposals);

    QPointF origin() const;
    QPointF toDoc(const QPointF &point) const;
    QRectF toWidget(const QRectF &rect) const;
    QRect imageRect() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void zoomChanged(qreal zoom);
    void cropBoxChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void resetCropBounds();
    void centreOn(const QPointF &documentPoint);
    void updateCursor(const QPointF &position);
    void paintCropBox(QPainter &painter) const;
    void paintCropSize(QPainter &painter, const QRect &box) const;
    void press(QMouseEvent *event);
    QAbstractScrollArea *scrollArea() const;
    int cropTolerance() const;
    bool cropping() const;

    annotate::Document *m_document;
    annotate::ToolController *m_tools;
    QPointer<RedactionProposals> m_proposals;
    qreal m_zoom = 1.0;
    QPointer<annotate::TextInput> m_textInput;
    bool m_ignoreNextPress = false;
    bool m_panning = false;
    SelectionModel m_cropBox;
    QPoint m_panLast;
    QPixmap m_checkerboard;
};

} // namespace ivoreld
