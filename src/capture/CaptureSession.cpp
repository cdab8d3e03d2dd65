/*
 * Runs one capture over a frozen desktop, from the first overlay to the delivered image. Overlays
 * pass pointer and key input in; the session hands it to the redaction proposals, the annotation
 * tools or the selection, depending on the current mode, and then tells the overlays to refresh
 * through changed() or repaintArea(). Selection changes go onto the annotation document's undo
 * stack, so both share one history. A session ends through triggerAction() or cancel(), which set
 * m_done, emit the result and call finish(). From then on the input handlers return early, and the
 * overlays are deleted on a later turn of the event loop.
 */
#include "capture/CaptureSession.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QUndoStack>
#include <algorithm>
#include <cmath>
#include <utility>

#include "annotate/Document.h"
#include "annotate/ToolController.h"
#include "base/Logging.h"
#include "capture/CaptureOverlay.h"
#include "capture/OverlayHelp.h"
#include "capture/SelectionEdit.h"
#include "redact/RedactionProposals.h"

namespace ivoreld
{

namespace
{

// A position that selectionPoint cannot convert becomes (0, 0).
QPoint floorPoint(const QPointF &point)
{
    return selectionPoint(point).value_or(QPoint());
}

// Qt reports the main key as Key_Return and the keypad's as Key_Enter.
bool isReturn(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Ctrl+Shift+S, which the More menu shows, also where the platform binds no Save As key.
bool isSaveAsKey(int key, Qt::KeyboardModifiers modifiers)
{
    return key == Qt::Key_S && modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
}

bool isArrow(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

// The framework screen an image was grabbed from: by name, else by its top-left corner.
QScreen *frameworkScreen(const ScreenImage &image)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (screen->name() == image.name)
            return screen;
    }
    // There is no early exit, so the last of several screens with the same corner wins. The result
    // is null when none matches, and start() hands that on to the overlay.
    QScreen *found = nullptr;
    for (QScreen *screen : screens) {
        if (screen->geometry().topLeft() == image.geometry.topLeft())
            found = screen;
    }
    return found;
}

} // namespace

// The tools are built on the document and the proposals on the tools, so the members have to be
// initialized in that order.
CaptureSession::CaptureSession(DesktopSnapshot snapshot, QList<WindowInfo> windows, Mode mode, QObject *parent)
    : QObject(parent)
    , m_snapshot(std::move(snapshot))
    , m_windows(std::move(windows))
    , m_mode(mode)
    , m_document(new annotate::Document(this))
    , m_tools(new annotate::ToolController(m_document, this))
    , m_proposals(new RedactionProposals(m_tools, this))
    , m_sizeTimer(new QTimer(this))
{
    // Long enough to read the new size after the last notch, short enough not to stay in the way.
    m_sizeTimer->setSingleShot(true);
    m_sizeTimer->setInterval(1200);
    connect(m_sizeTimer, &QTimer::timeout, this, [this] {
        m_sizeShown = false;
        changed();
    });
    m_selection.setBounds(m_snapshot.virtualGeometry());
    m_tools->setTools(annotationTools());

    // Blur and pixelate read the frozen desktop under them, cut at whole units.
    m_document->setSourceProvider([this](const QRectF &rect) {
        // toAlignedRect() grows the area to whole units: x from 10.4 to 30.4 becomes 10 to 31. The
        // grown rectangle is returned with the pixels, since they cover more than was asked for.
        const QRect aligned = rect.toAlignedRect();
        return annotate::SourcePixels { m_snapshot.crop(aligned), QRectF(aligned) };
    });

    // Edits and tool feedback repaint just the area they touch, while a change of tool goes
    // through changed() to refresh the overlays as a whole.
    connect(m_document, &annotate::Document::changed, this, &CaptureSession::repaintArea);
    connect(m_tools, &annotate::ToolController::repaintNeeded, this, &CaptureSession::repaintArea);
    connect(m_tools, &annotate::ToolController::toolChanged, this, &CaptureSession::changed);
    connect(m_tools, &annotate::ToolController::styleChanged, this, &CaptureSession::annotationStyleChanged);
    connect(m_tools, &annotate::ToolController::textEditRequested, this, &CaptureSession::openTextInput);
    // Proposals change on clicks and keys, never per pointer move: the whole overlay is repainted.
    connect(m_proposals, &RedactionProposals::changed, this, [this] {
        repaintArea(QRectF());
        changed();
    });
}

void CaptureSession::setTextEngine(std::shared_ptr<TextEngine> engine, const QStringList &languages)
{
    // Read before the move below, which leaves the pointer empty.
    m_readInBackground = bool(engine);
    m_proposals->setTextEngine(std::move(engine), languages);
}

// Needs a finished selection. The desktop is read here only if the background reading from start()
// has not provided one yet.
void CaptureSession::showRedaction()
{
    if (m_done || !m_selection.hasSelection() || selecting())
        return;
    if (!m_proposals->hasReading())
        readDesktop();
    m_proposals->show(QRectF(m_selection.rect()));
}

// Reads the whole desktop rather than the selection, so one reading serves whatever the user
// selects later.
void CaptureSession::readDesktop()
{
    const QRect desktop = m_snapshot.virtualGeometry();
    const QImage image = m_snapshot.crop(desktop);
    if (image.isNull() || desktop.width() <= 0)
        return;
    // The last argument is pixels per desktop unit: an image 3840 wide for a desktop 1920 wide
    // gives 2.0. The check above also rules out a division by zero.
    m_proposals->read(image, desktop.topLeft(), qreal(image.width()) / desktop.width());
}

// Overlays already deleted by finish() or elsewhere read as null here, and deleting null does
// nothing.
CaptureSession::~CaptureSession()
{
    for (const QPointer<CaptureOverlay> &overlay : std::as_const(m_overlays))
        delete overlay.data();
}

QList<annotate::Tool> CaptureSession::annotationTools()
{
    using annotate::Tool;
    return { Tool::Select, Tool::Rectangle, Tool::Ellipse, Tool::Arrow, Tool::Line, Tool::Pen, Tool::Highlighter,
        Tool::Text, Tool::NumberedStep, Tool::Blur, Tool::Pixelate };
}

// Takes over the prepared overlays: one that matches a screen and its geometry is attached, a new
// one is made for each screen left without, and the prepared ones that fit nowhere are deleted.
// Null entries are tolerated.
void CaptureSession::start(const QList<CaptureOverlay *> &prepared)
{
    QList<CaptureOverlay *> unused = prepared;
    for (const ScreenImage &image : m_snapshot.screens()) {
        QScreen *screen = frameworkScreen(image);
        const auto fits = std::find_if(unused.begin(), unused.end(), [&](CaptureOverlay *overlay) {
            return overlay && overlay->targetScreen() == screen && overlay->screenGeometry() == image.geometry;
        });
        if (fits != unused.end()) {
            (*fits)->attach(this, image);
            m_overlays.append(*fits);
            // Taken out of the list so that it is neither matched to a second screen nor deleted
            // below.
            unused.erase(fits);
        } else {
            m_overlays.append(new CaptureOverlay(this, image, screen));
        }
    }
    qDeleteAll(unused);

    // A Wayland client does not learn where the pointer is until it moves over its windows.
    const QPoint pointer = QCursor::pos();
    if (m_snapshot.virtualGeometry().contains(pointer) && QGuiApplication::platformName() != QLatin1String("wayland")) {
        m_cursor = pointer;
        m_cursorKnown = true;
        updateHover();
    }

    const QList<CaptureOverlay *> overlays = liveOverlays();
    for (CaptureOverlay *overlay : overlays)
        overlay->showOverlay();
    bringToFront();
    // The frozen desktop is read while the user selects, so that Redact has its proposals ready;
    // after the overlays' first picture, which must not wait for the copy this takes.
    // Only with the program's engine: a session without it (a test's) reads when Redact is asked for.
    if (m_readInBackground) {
        // By the time this runs the session may have ended, or Redact may have started a reading
        // itself, so both are checked again.
        QTimer::singleShot(0, this, [this] {
            if (!m_done && !m_proposals->hasReading())
                readDesktop();
        });
    }
}

// Raises every overlay but gives the keyboard to one: the overlay under the pointer, or the first
// if the pointer's place is unknown or on none of them.
void CaptureSession::bringToFront()
{
    if (m_done)
        return;
    const QList<CaptureOverlay *> overlays = liveOverlays();
    if (overlays.isEmpty())
        return;
    CaptureOverlay *focus = overlays.first();
    for (CaptureOverlay *overlay : overlays) {
        overlay->raise();
        if (m_cursorKnown && overlay->screenGeometry().contains(m_cursor))
            focus = overlay;
    }
    focus->takeFocus();
}

void CaptureSession::setCursor(const QPointF &point)
{
    m_cursor = floorPoint(point);
    // Hover detection stays off until a position is known, so that no window is highlighted for a
    // made-up one.
    m_cursorKnown = true;
}

// The order of the checks decides who gets the press: a drag in progress, the key help, the
// redaction proposals, a pending color pick, and only then the selection and the tools. Each one
// that takes the press returns, so that a single click does one thing.
void CaptureSession::mousePressed(const QPointF &point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    qCDebug(lcCaptureInput) << "press" << point << button;
    if (m_done)
        return;
    setCursor(point);
    // A second button pressed during an annotation drag must not start anything else.
    if (m_tools->dragging())
        return;
    // A press on the desktop while the keys are listed only puts the list away.
    if (m_helpShown) {
        setHelpShown(false);
        return;
    }
    if (m_proposals->press(point, button, kToolHitTolerance))
        return;
    if (m_pickingColor) {
        // Any button ends the pick, but only the left one takes the color.
        m_pickingColor = false;
        if (button == Qt::LeftButton) {
            annotate::Style style = m_tools->style();
            // Half a unit is added to sample the middle of the unit under the pointer: (100, 50)
            // reads at (100.5, 50.5).
            style.color = m_snapshot.pixelAt(QPointF(m_cursor) + QPointF(0.5, 0.5));
            m_tools->setStyle(style);
        }
        changed();
        return;
    }

    // Each right click steps back one level: from an annotation tool to adjusting the selection,
    // then to no selection, then out of the capture.
    if (button == Qt::RightButton) {
        if (m_tools->tool() != annotate::Tool::AdjustSelection) {
            m_tools->setTool(annotate::Tool::AdjustSelection);
            return;
        }
        if (!m_selection.hasSelection()) {
            cancel();
            return;
        }
        m_selection.clear();
        updateHover();
    } else if (button == Qt::LeftButton) {
        const SelectionModel::Handle handle = handleAt(m_cursor);
        // With a tool active, a press inside draws and a press outside is ignored, so a stray
        // click cannot replace a selection that carries annotations. The grips still resize it.
        if (annotating()) {
            if (handle == SelectionModel::Handle::Inside) {
                m_tools->press(point, modifiers, kToolHitTolerance);
                changed();
                return;
            }
            if (handle == SelectionModel::Handle::None)
                return;
        }
        // Kept for mouseReleased, which records the whole drag as one undo step.
        m_pressSelection = m_selection.rect();
        m_selection.pressHandle(m_cursor, handle);
    } else {
        return;
    }
    changed();
}

void CaptureSession::mouseMoved(const QPointF &point, Qt::KeyboardModifiers modifiers)
{
    qCDebug(lcCaptureInput) << "move" << point;
    if (m_done)
        return;
    setCursor(point);
    // A drag begun by a tool keeps receiving the moves, also when the pointer leaves the
    // selection; otherwise they go to the selection.
    if (m_tools->dragging()) {
        m_tools->move(point, modifiers);
    } else {
        m_selection.move(m_cursor);
        updateHover();
    }
    changed();
}

void CaptureSession::mouseReleased(const QPointF &point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    qCDebug(lcCaptureInput) << "release" << point << button;
    if (m_done || button != Qt::LeftButton)
        return;
    if (m_tools->dragging()) {
        m_tools->release(point, modifiers);
    } else {
        const QRect hover = m_hoverRect;
        const bool creating = m_selection.drag() == SelectionModel::Drag::Create;
        const bool click = m_selection.release(floorPoint(point));
        // A click without a drag takes the hovered window or screen as the selection. In window
        // mode that one click also completes the capture.
        if (hover.isValid() && click && creating) {
            m_selection.setRect(hover);
            if (m_mode == Mode::Window) {
                triggerAction(OutputAction::Default);
                return;
            }
        }
        // The exchange resets the stored rectangle, so a release without a matching press passes
        // an invalid one, which recordSelection ignores.
        recordSelection(std::exchange(m_pressSelection, QRect()), false);
        updateHover();
    }
    changed();
}

// With an annotation tool active a double click is left alone, since its presses belong to
// drawing.
void CaptureSession::mouseDoubleClicked(const QPointF &point, Qt::MouseButton button)
{
    if (m_done || button != Qt::LeftButton)
        return;
    if (m_tools->tool() == annotate::Tool::AdjustSelection && m_selection.hasSelection()
        && m_selection.rect().contains(floorPoint(point)))
        triggerAction(OutputAction::Default);
}

// Keys are offered in a fixed order: help, color pick, proposals, then the keys for the current
// state and finally the output shortcuts. The order matters most for Escape, which should undo the
// innermost mode and cancel the capture only when nothing else claims it.
void CaptureSession::keyPressed(QKeyEvent *event)
{
    qCDebug(lcCaptureInput) << "key" << event->key() << event->modifiers();
    if (m_done)
        return;
    const int key = event->key();
    if (key == Qt::Key_F1 || key == Qt::Key_Question) {
        // The key help is about captures and their tools; choosing an area to record has the
        // hint on the screen, which says all there is.
        if (!m_areaOnly)
            setHelpShown(!m_helpShown);
        return;
    }
    if (m_pickingColor && key == Qt::Key_Escape) {
        m_pickingColor = false;
        changed();
        return;
    }
    // Escape closes the help first; any other key closes it and does its own work as well.
    if (m_helpShown) {
        setHelpShown(false);
        if (key == Qt::Key_Escape)
            return;
    }
    if (m_proposals->handleKey(event))
        return;

    // Before a selection is finished the tools get no keys, Escape cancels at once, and Return
    // takes the hovered area if nothing is selected.
    if (!m_selection.hasSelection() || selecting()) {
        if (key == Qt::Key_Escape) {
            cancel();
            return;
        }
        if (isReturn(key)) {
            if (m_selection.hasSelection())
                triggerAction(OutputAction::Default);
            else
                confirmHover();
            return;
        }
        if (isArrow(key)) {
            nudge(key, event->modifiers());
            return;
        }
    } else {
        // The tools come first, so a key they use does not also nudge the selection or trigger an
        // output.
        if (m_tools->handleKey(event)) {
            changed();
            return;
        }
        if (key == Qt::Key_Escape) {
            if (!leaveToolBeforeCancel())
                cancel();
            return;
        }
        // The equals key counts as plus, because on many layouts they share a key and plus would
        // need Shift.
        if (annotating() && (key == Qt::Key_Plus || key == Qt::Key_Equal || key == Qt::Key_Minus)) {
            changeSize(key == Qt::Key_Minus ? -1 : 1);
            return;
        }
        if (isReturn(key)) {
            triggerAction(OutputAction::Default);
            return;
        }
        if (isArrow(key)) {
            nudge(key, event->modifiers());
            return;
        }
    }

    // The shortcuts below compare modifiers for equality, so the keypad flag is removed to keep it
    // from spoiling a match.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Choosing an area to record has no outputs of its own: Return starts, Escape cancels.
    const bool selected = m_selection.hasSelection() && !m_areaOnly;
    if (selected && event->matches(QKeySequence::Copy))
        triggerAction(OutputAction::Copy);
    else if (selected && event->matches(QKeySequence::Save))
        triggerAction(OutputAction::Save);
    else if (selected && (event->matches(QKeySequence::SaveAs) || isSaveAsKey(key, modifiers)))
        triggerAction(OutputAction::SaveAs);
    else if (selected && key == Qt::Key_E && modifiers == Qt::ControlModifier)
        triggerAction(OutputAction::Edit);
    else if (selected && key == Qt::Key_U && modifiers == Qt::ControlModifier)
        triggerAction(OutputAction::Upload);
    else if (selected && key == Qt::Key_T && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        triggerAction(OutputAction::Text);
    else if (selected && key == Qt::Key_P && modifiers == Qt::ControlModifier)
        triggerAction(OutputAction::Pin);
    else if (selected && key == Qt::Key_R && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        showRedaction();
    else if (key == Qt::Key_A && modifiers == Qt::ControlModifier) {
        // Select all also works without a selection. The old rectangle is then invalid, and no
        // undo step is recorded.
        const QRect before = m_selection.rect();
        m_selection.setRect(m_snapshot.virtualGeometry());
        recordSelection(before, false);
        updateHover();
        changed();
    }
}

void CaptureSession::wheelTurned(int angleDelta)
{
    if (m_done || !annotating())
        return;
    // Fine-grained wheels send small angles: steps count whole notches of what has come.
    m_wheelAngle += angleDelta;
    // 120 is one notch. Three events of 50 add up to 150, which gives one step and leaves 30.
    // Division truncates towards zero, so -130 gives -1 and leaves -10.
    const int steps = m_wheelAngle / 120;
    m_wheelAngle -= steps * 120;
    if (steps != 0)
        changeSize(steps);
}

void CaptureSession::changeSize(int steps)
{
    annotate::Style style = m_tools->style();
    // Sizes run from 0 to 4; a step past either end leaves the size as it is.
    style.size = std::clamp(style.size + steps, 0, 4);
    m_tools->setStyle(style);
    m_sizeShown = true;
    // Starting a running timer restarts it, so the size display stays until 1200 ms after the last
    // step.
    m_sizeTimer->start();
    changed();
}

void CaptureSession::setHelpShown(bool shown)
{
    // Once the keys have been shown, the hint pointing to them has done its work.
    if (shown)
        m_keyHint = false;
    m_helpShown = shown;
    changed();
}

void CaptureSession::showKeyHint()
{
    m_keyHint = true;
    changed();
}

// Only sets the mode: the next press in mousePressed takes the color, and Escape leaves the mode.
void CaptureSession::startColorPick()
{
    m_pickingColor = true;
    changed();
}

void CaptureSession::setCustomColors(const QList<QColor> &colors)
{
    // Stops the loop with the toolbars, which both report their colors here and receive them from
    // the signal.
    if (colors == m_customColors)
        return;
    m_customColors = colors;
    Q_EMIT customColorsChanged(colors);
}

QString CaptureSession::keyHintText() const
{
    return m_areaOnly ? overlay::recordingHintText() : overlay::keyHintText();
}

void CaptureSession::dismissKeyHint()
{
    m_keyHint = false;
    changed();
}

// Arrows move by 1, with Shift by 10; Ctrl resizes instead. Ctrl+Shift+Right thus calls nudge(10,
// 0, true).
void CaptureSession::nudge(int key, Qt::KeyboardModifiers modifiers)
{
    const int step = modifiers.testFlag(Qt::ShiftModifier) ? 10 : 1;
    const bool resize = modifiers.testFlag(Qt::ControlModifier);
    const QRect before = m_selection.rect();
    switch (key) {
    case Qt::Key_Left:
        m_selection.nudge(-step, 0, resize);
        break;
    case Qt::Key_Up:
        m_selection.nudge(0, -step, resize);
        break;
    case Qt::Key_Right:
        m_selection.nudge(step, 0, resize);
        break;
    case Qt::Key_Down:
        m_selection.nudge(0, step, resize);
        break;
    default:
        return;
    }
    recordSelection(before, true);
    changed();
}

void CaptureSession::recordSelection(const QRect &before, bool nudge)
{
    // A first selection, or one taken away, is no step: undo works on the annotations of a selection.
    const QRect after = m_selection.rect();
    if (!before.isValid() || !after.isValid() || before == after)
        return;
    const auto kind = nudge ? SelectionEdit::Kind::Nudge : SelectionEdit::Kind::Gesture;
    // The step goes onto the document's own stack, so undo takes back selection changes and
    // annotations in the order they were made. QUndoStack::push() runs the command's redo at once,
    // when the selection already equals the new rectangle.
    m_document->undoStack()->push(
        new SelectionEdit([this](const QRect &rect) { restoreSelection(rect); }, before, after, kind));
}

// Called by undo and redo. It must not call recordSelection, or undoing would push a new step.
void CaptureSession::restoreSelection(const QRect &rect)
{
    m_selection.setRect(rect);
    updateHover();
    changed();
}

// Returns true if Escape has been used up by leaving the tool. With annotations present, it thus
// takes a second Escape to throw them away; without any, the first one cancels.
bool CaptureSession::leaveToolBeforeCancel()
{
    if (m_document->items().isEmpty() || m_tools->tool() == annotate::Tool::AdjustSelection)
        return false;
    m_tools->setTool(annotate::Tool::AdjustSelection);
    return true;
}

// Return without a selection acts like a click on the highlighted area followed by the default
// action.
void CaptureSession::confirmHover()
{
    if (!m_hoverRect.isValid())
        return;
    m_selection.setRect(m_hoverRect);
    triggerAction(OutputAction::Default);
}

// Choosing only an area leaves just the selection tool, so nothing can be drawn; otherwise the
// full set is restored.
void CaptureSession::setAreaOnly(bool areaOnly)
{
    m_areaOnly = areaOnly;
    if (areaOnly)
        m_tools->setTools({ annotate::Tool::AdjustSelection });
    else
        m_tools->setTools(annotationTools());
}

// Delivers the result and ends the session. Without a selection it does nothing, and if the image
// comes out null it returns before m_done is set, so the overlays stay open and the user can try
// again.
void CaptureSession::triggerAction(OutputAction action)
{
    if (m_done || !m_selection.hasSelection())
        return;
    if (m_areaOnly) {
        // Set before the signal here and in the branches below, so that a slot calling back into
        // the session finds it already done.
        m_done = true;
        Q_EMIT areaChosen(m_selection.rect());
        finish();
        return;
    }
    // An open text box is committed first, so that its text is part of the result.
    for (CaptureOverlay *overlay : liveOverlays())
        overlay->finishTextInput();
    // Resolved before the branch below, because the configured default may itself be Edit.
    if (action == OutputAction::Default)
        action = m_defaultAction;

    const QRect rect = m_selection.rect();
    if (action == OutputAction::Edit) {
        const annotate::EditableImage editable = editableSelection();
        if (editable.image.isNull())
            return;
        m_done = true;
        Q_EMIT editRequested(editable, rect);
    } else {
        const QImage image = renderSelection();
        if (image.isNull())
            return;
        m_done = true;
        Q_EMIT captured(image, rect, action);
    }
    finish();
}

void CaptureSession::cancel()
{
    if (m_done)
        return;
    m_done = true;
    Q_EMIT cancelled();
    finish();
}

// Called once m_done is set and the result signal has gone out. The overlays disappear at once,
// but finished() follows only after they have been deleted.
void CaptureSession::finish()
{
    // The desktop's reading is of no use any more: its thread is wanted for what comes next.
    m_proposals->stopReading();
    for (CaptureOverlay *overlay : liveOverlays())
        overlay->hide();
    // An overlay may be inside its own event handler right now: it goes on the next turn.
    QTimer::singleShot(0, this, [this] {
        // The member is emptied before the deletions, so a call to changed() in between finds no
        // overlays. If the session is destroyed before this runs, the timer is dropped with it and
        // the destructor deletes them.
        const QList<QPointer<CaptureOverlay>> overlays = std::exchange(m_overlays, {});
        for (const QPointer<CaptureOverlay> &overlay : overlays)
            delete overlay.data();
        Q_EMIT finished();
    });
}

// A selected tool is not enough: there must also be a selection that is no longer being dragged
// out.
bool CaptureSession::annotating() const
{
    return m_tools->tool() != annotate::Tool::AdjustSelection && m_selection.hasSelection() && !selecting();
}

SelectionModel::Handle CaptureSession::handleAt(const QPoint &point) const
{
    return annotating() ? m_selection.gripAt(point, kGripRadius) : m_selection.handleAt(point, kHandleTolerance);
}

// Prefers the screen that holds the selection's bottom-right corner. That corner can lie on no
// screen when screens differ in height; then the screen with the largest overlap is taken.
QRect CaptureSession::toolbarScreen() const
{
    if (!m_selection.hasSelection())
        return QRect();
    const QRect rect = m_selection.rect();
    if (const ScreenImage *screen = m_snapshot.screenAt(rect.bottomRight()))
        return screen->geometry;
    QRect best;
    qint64 bestArea = 0;
    for (const ScreenImage &screen : m_snapshot.screens()) {
        const QRect part = screen.geometry.intersected(rect);
        // Computed in 64 bits, so the product cannot overflow an int. For a selection from (1800,
        // 900) to (2500, 1050) over screens of 1920x1080 and, to its right, 1280x1024, the
        // overlaps are 120 * 151 = 18120 and 581 * 124 = 72044, so the right screen wins.
        const qint64 area = qint64(part.width()) * part.height();
        if (!part.isEmpty() && area > bestArea) {
            best = screen.geometry;
            bestArea = area;
        }
    }
    return best;
}

// Uses the highest pixel ratio among the screens touched: 100x50 units across screens at 1.0 and
// 1.5 gives 150x75.
QSize CaptureSession::selectionPixelSize() const
{
    const QRect rect = m_selection.rect();
    double scale = 0.0;
    for (const ScreenImage &screen : m_snapshot.screens()) {
        if (screen.geometry.intersects(rect))
            scale = std::max(scale, screen.devicePixelRatio);
    }
    return QSize(int(std::lround(rect.width() * scale)), int(std::lround(rect.height() * scale)));
}

QImage CaptureSession::renderSelection() const
{
    const QRect rect = m_selection.rect();
    QImage image = m_snapshot.crop(rect);
    if (image.isNull() || m_document->items().isEmpty())
        return image;
    // Derived from the cropped image rather than from a screen, so annotations match its real
    // resolution: 300 pixels for 200 units gives 1.5.
    const qreal scale = qreal(image.width()) / rect.width();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    // Annotations are stored in desktop coordinates. With the scale set first, this shift is in
    // desktop units and puts the selection's top-left corner at the image's origin.
    painter.translate(-rect.topLeft());
    painter.setClipRect(QRectF(rect));
    m_document->paint(&painter, QRectF());
    return image;
}

// Unlike renderSelection, this keeps the annotations as separate items. They are clones, so the
// session's document is left unchanged.
annotate::EditableImage CaptureSession::editableSelection() const
{
    const QRect rect = m_selection.rect();
    annotate::EditableImage editable;
    editable.image = m_snapshot.crop(rect);
    editable.scale = editable.image.isNull() ? 1.0 : qreal(editable.image.width()) / rect.width();
    // Moves the items from desktop to image-relative coordinates: with a selection at (400, 300),
    // a point at (450, 320) becomes (50, 20).
    editable.items = m_document->cloneItems(-QPointF(rect.topLeft()));
    return editable;
}

// Starts by clearing the old result, so nothing is highlighted once there is a selection or one is
// being dragged. It has to run after each change to the cursor or the selection.
void CaptureSession::updateHover()
{
    m_hoverRect = QRect();
    m_hoverLabel.clear();
    if (!m_cursorKnown || m_selection.hasSelection() || selecting())
        return;
    if (const WindowInfo *window = windowAt(m_windows, m_cursor)) {
        // Cut to the desktop, since a window may reach beyond it and there are no pixels out
        // there.
        m_hoverRect = window->geometry.intersected(m_snapshot.virtualGeometry());
        m_hoverLabel = window->title.isEmpty() ? window->windowClass : window->title;
    } else if (m_mode == Mode::Region) {
        if (const ScreenImage *screen = m_snapshot.screenAt(m_cursor)) {
            m_hoverRect = screen->geometry;
            m_hoverLabel = screen->name;
        }
    }
}

void CaptureSession::openTextInput(const QPointF &position, const QString &text, const annotate::Style &style)
{
    // Looks slightly inside the text's top-left corner: a position at x = 1919 probes 1921 and so
    // opens on a screen that starts at 1920.
    const QPoint probe = floorPoint(position) + QPoint(2, 2);
    for (CaptureOverlay *overlay : liveOverlays()) {
        if (overlay->screenGeometry().contains(probe)) {
            overlay->beginTextInput(position, text, style);
            return;
        }
    }
    // No overlay can show a box there, so the text is handed straight back, and the tool
    // controller still gets an answer to its request.
    m_tools->commitText(text);
}

void CaptureSession::changed()
{
    for (CaptureOverlay *overlay : liveOverlays())
        overlay->sessionChanged();
}

void CaptureSession::repaintArea(const QRectF &rect)
{
    for (CaptureOverlay *overlay : liveOverlays())
        overlay->repaintArea(rect);
}

// Returns a separate list without overlays that are already gone, so callers can loop over it even
// if m_overlays changes meanwhile.
QList<CaptureOverlay *> CaptureSession::liveOverlays() const
{
    QList<CaptureOverlay *> overlays;
    for (const QPointer<CaptureOverlay> &overlay : m_overlays) {
        if (overlay)
            overlays.append(overlay.data());
    }
    return overlays;
}

} // namespace ivoreld
