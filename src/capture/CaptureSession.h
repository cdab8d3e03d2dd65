#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>

#include "annotate/EditableImage.h"
#include "annotate/Style.h"
#include "annotate/Tool.h"
#include "base/CaptureMode.h"
#include "capture/DesktopSnapshot.h"
#include "capture/SelectionModel.h"
#include "capture/WindowList.h"

class QKeyEvent;
class QTimer;

namespace ivoreld
{

namespace annotate
{
class Document;
class ToolController;
} // namespace annotate

class CaptureOverlay;
class RedactionProposals;
class TextEngine;

// One interactive capture over the frozen desktop. The overlays only draw and forward input in
// desktop logical coordinates; every decision lives here: what is highlighted under the pointer,
// how presses, drags and keys change the selection or go to the annotation tools, and how the
// capture ends. It ends exactly once, with `captured`, `editRequested`, `areaChosen` or `cancelled`, followed by
// `finished` after its overlays are gone.
class CaptureSession : public QObject
{
    Q_OBJECT

public:
    enum class Mode {
        Region, // drag an area; hover offers windows and, where no window is, whole screens
        Window, // hover offers windows only, and a click on one confirms at once
    };

    // Handle tolerance for presses on the selection, and the hit tolerance given to the tools.
    static constexpr int kHandleTolerance = 6;
    static constexpr qreal kToolHitTolerance = 4.0;
    // While a tool draws, only the grips themselves resize: squares this far around the corners and
    // the edges' middles, a little more than the drawn handles.
    static constexpr int kGripRadius = 5;

    CaptureSession(DesktopSnapshot snapshot, QList<WindowInfo> windows, Mode mode, QObject *parent = nullptr);
    ~CaptureSession() override;

    void setDefaultAction(OutputAction action) { m_defaultAction = action; }
    // The engine with which the frozen desktop is read for Redact while the overlay is open, and
    // the languages; set before start(). Without one, nothing is read until Redact is asked for,
    // and that reading makes an engine of its own.
    void setTextEngine(std::shared_ptr<TextEngine> engine, const QStringList &languages);
    // Only an area is chosen, to record: no annotation tools and no other outputs; Return (or a
    // click on a window in window mode) ends the session with `areaChosen`.
    void setAreaOnly(bool areaOnly);
    bool areaOnly() const { return m_areaOnly; }
    OutputAction defaultAction() const { return m_defaultAction; }

    // Overlays prepared for the screens (see CaptureOverlay) are used where one fits a screen of
    // the snapshot; the session owns them all, and deletes those it has no use for.
    void start(const QList<CaptureOverlay *> &prepared = {});
    void bringToFront();

    void mousePressed(const QPointF &point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void mouseMoved(const QPointF &point, Qt::KeyboardModifiers modifiers);
    void mouseReleased(const QPointF &point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void mouseDoubleClicked(const QPointF &point, Qt::MouseButton button);
    void keyPressed(QKeyEvent *event);
    // The wheel's angle in eighths of a degree: a notch (120) is one size step of the active tool.
    void wheelTurned(int angleDelta);

    void triggerAction(OutputAction action);
    void cancel();
    // Redact: the findings within the selection shown as proposals (see RedactionProposals).
    void showRedaction();

    // One size step more or less for the active tool (the wheel, + and -), shown for a moment.
    void changeSize(int steps);
    bool sizeShown() const { return m_sizeShown; }
    // The list of keys, toggled with F1 or ?; the first capture's hint points to it.
    void setHelpShown(bool shown);
    bool helpShown() const { return m_helpShown; }
    void showKeyHint();
    void dismissKeyHint();
    bool keyHintShown() const { return m_keyHint; }
    QString keyHintText() const;

    // The next left press anywhere takes the colour of the frozen screen under it.
    void startColorPick();
    bool pickingColor() const { return m_pickingColor; }
    // Colours the user chose in the colour dialog, shown in every overlay's palette.
    void setCustomColors(const QList<QColor> &colors);
    const QList<QColor> &customColors() const { return m_customColors; }

    // A tool other than AdjustSelection over a settled selection.
    bool annotating() const;
    // What a left press at the point would take hold of.
    SelectionModel::Handle handleAt(const QPoint &point) const;
    // The screen the toolbar belongs on; null without a selection.
    QRect toolbarScreen() const;
    // The selection in output pixels: the size renderSelection() gives.
    QSize selectionPixelSize() const;
    QImage renderSelection() const;
    annotate::EditableImage editableSelection() const;

    static QList<annotate::Tool> annotationTools();

    const DesktopSnapshot &snapshot() const { return m_snapshot; }
    Mode mode() const { return m_mode; }
    const SelectionModel &selection() const { return m_selection; }
    annotate::Document *document() const { return m_document; }
    annotate::ToolController *tools() const { return m_tools; }
    RedactionProposals *proposals() const { return m_proposals; }
    QPoint cursor() const { return m_cursor; }
    bool cursorKnown() const { return m_cursorKnown; }
    QRect hoverRect() const { return m_hoverRect; }
    const QString &hoverLabel() const { return m_hoverLabel; }
    bool isDone() const { return m_done; }
    // A selection gesture (draw, move, resize) is under way.
    bool selecting() const { return m_selection.drag() != SelectionModel::Drag::None; }

Q_SIGNALS:
    void captured(const QImage &image, const QRect &selection, ivoreld::OutputAction action);
    void editRequested(const ivoreld::annotate::EditableImage &image, const QRect &selection);
    void areaChosen(const QRect &selection);
    void annotationStyleChanged(const ivoreld::annotate::Style &style);
    void customColorsChanged(const QList<QColor> &colors);
    void cancelled();
    void finished();

private:
    void updateHover();
    void readDesktop();
    void setCursor(const QPointF &point);
    void nudge(int key, Qt::KeyboardModifiers modifiers);
    // Makes the change from `before` to the present selection a step of the undo stack.
    void recordSelection(const QRect &before, bool nudge);
    void restoreSelection(const QRect &rect);
    // Escape with annotations that a cancel would lose: leaves the tool instead, once.
    bool leaveToolBeforeCancel();
    void confirmHover();
    void openTextInput(const QPointF &position, const QString &text, const annotate::Style &style);
    void finish();
    void changed();
    void repaintArea(const QRectF &rect);
    QList<CaptureOverlay *> liveOverlays() const;

    DesktopSnapshot m_snapshot;
    QList<WindowInfo> m_windows;
    Mode m_mode;
    SelectionModel m_selection;
    annotate::Document *m_document;
    annotate::ToolController *m_tools;
    RedactionProposals *m_proposals;
    bool m_readInBackground = false;
    OutputAction m_defaultAction = OutputAction::Default;
    QList<QPointer<CaptureOverlay>> m_overlays;
    QPoint m_cursor;
    bool m_cursorKnown = false;
    QRect m_hoverRect;
    QString m_hoverLabel;
    QRect m_pressSelection;
    int m_wheelAngle = 0;
    bool m_sizeShown = false;
    QTimer *m_sizeTimer;
    bool m_helpShown = false;
    bool m_keyHint = false;
    bool m_pickingColor = false;
    QList<QColor> m_customColors;
    bool m_done = false;
    bool m_areaOnly = false;
};

} // namespace ivoreld
