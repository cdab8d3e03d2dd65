#include "editor/EditorCanvas.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "annotate/Document.h"
#include "annotate/ToolController.h"
#include "capture/OverlayLabel.h"
#include "capture/OverlayLayout.h"
#include "redact/RedactionProposals.h"

namespace ivoreld
{

namespace
{

using annotate::Tool;

const QColor kAccent(59, 130, 246);
const QColor kCropShade(0, 0, 0, 120);
const QColor kCheckerGrey(204, 204, 204);
constexpr int kCheckerCell = 8;
constexpr int kHandleRadius = 3;
// Applied as a power of the wheel steps: two steps in give 1.25 × 1.25 = 1.5625 times the zoom.
constexpr qreal kZoomStep = 1.25;

// Two cells by two: the brush repeats it across the image.
QPixmap checkerTile()
{
    QPixmap tile(2 * kCheckerCell, 2 * kCheckerCell);
    tile.fill(Qt::white);
    QPainter painter(&tile);
    // The two grey cells lie on one diagonal, so copies of the tile join into an unbroken
    // checkerboard.
    painter.fillRect(kCheckerCell, 0, kCheckerCell, kCheckerCell, kCheckerGrey);
    painter.fillRect(0, kCheckerCell, kCheckerCell, kCheckerCell, kCheckerGrey);
    return tile;
}

// Opposite corners share a diagonal cursor, as do opposite edges, because they are dragged along
// the same line.
Qt::CursorShape cropCursor(SelectionModel::Handle handle)
{
    switch (handle) {
    case SelectionModel::Handle::None:
        return Qt::CrossCursor;
    case SelectionModel::Handle::Inside:
        return Qt::SizeAllCursor;
    case SelectionModel::Handle::TopLeft:
    case SelectionModel::Handle::BottomRight:
        return Qt::SizeFDiagCursor;
    case SelectionModel::Handle::TopRight:
    case SelectionModel::Handle::BottomLeft:
        return Qt::SizeBDiagCursor;
    case SelectionModel::Handle::Top:
    case SelectionModel::Handle::Bottom:
        return Qt::SizeVerCursor;
    case SelectionModel::Handle::Left:
    case SelectionModel::Handle::Right:
        return Qt::SizeHorCursor;
    }
    // Reached just for a value outside the enum. Leaving out a default case lets the compiler warn
    // when a new handle is added.
    return Qt::CrossCursor;
}

// The document point under a pointer position, whole units for the crop box.
QPoint cropPoint(const QPointF &documentPoint)
{
    // A position that selectionPoint() can't convert becomes (0, 0), the top left corner of the
    // image.
    return selectionPoint(documentPoint).value_or(QPoint());
}

} // namespace

EditorCanvas::EditorCanvas(annotate::ToolController *tools, QWidget *parent)
    : QWidget(parent)
    , m_document(tools->document())
    , m_tools(tools)
    , m_checkerboard(checkerTile())
{
    // Move events are needed without a button held, so that the cursor can follow what is under
    // the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background, so paintEvent() must cover the whole exposed area
    // itself. Its first fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resetCropBounds();

    connect(m_document, &annotate::Document::changed, this, &EditorCanvas::docChanged);
    connect(m_tools, &annotate::ToolController::repaintNeeded, this, &EditorCanvas::docChanged);
    connect(m_document, &annotate::Document::imageChanged, this, [this] {
        // An undo or redo of a crop takes a crop box being drawn with it: the window hears of it.
        const bool hadCropBox = m_cropBox.hasSelection();
        resetCropBounds();
        if (hadCropBox)
            Q_EMIT cropBoxChanged();
        updateGeometry();
        resize(sizeHint());
        update();
    });
    connect(m_tools, &annotate::ToolController::textEditRequested, this, &EditorCanvas::beginTextInput);
    // Leaving the crop tool discards an unapplied box. The cursor is refreshed at once, as the
    // pointer may not move after the tool changes.
    connect(m_tools, &annotate::ToolController::toolChanged, this, [this](Tool tool) {
        if (tool != Tool::Crop)
            cancelCrop();
        updateCursor(mapFromGlobal(QCursor::pos()));
    });
}

EditorCanvas::~EditorCanvas() = default;

// Top left corner of the image in widget coordinates: centred while there is room, otherwise at
// the margin. An image 400 wide at zoom 1.5 takes 600 of a 1000 wide widget and starts at 200, if
// kMargin is no larger than that.
QPointF EditorCanvas::origin() const
{
    const QSizeF size = m_document->size();
    return QPointF(std::max((width() - size.width() * m_zoom) / 2, qreal(kMargin)),
        std::max((height() - size.height() * m_zoom) / 2, qreal(kMargin)));
}

QPointF EditorCanvas::toDoc(const QPointF &point) const
{
    return (point - origin()) / m_zoom;
}

QRectF EditorCanvas::toWidget(const QRectF &rect) const
{
    return QRectF(rect.topLeft() * m_zoom + origin(), rect.size() * m_zoom);
}

// Grown outwards to whole pixels, so a partly covered pixel at the edge counts as image.
QRect EditorCanvas::imageRect() const
{
    return toWidget(QRectF(QPointF(0, 0), m_document->size())).toAlignedRect();
}

// Rounded up so the last partial pixel fits: 333 units at zoom 1.25 are 416.25, which gives 417
// plus both margins.
QSize EditorCanvas::sizeHint() const
{
    const QSizeF size = m_document->size();
    return QSize(
        int(std::ceil(size.width() * m_zoom)) + 2 * kMargin, int(std::ceil(size.height() * m_zoom)) + 2 * kMargin);
}

// In a scroll area the parent is the viewport and its parent is the area. The result is null when
// the canvas is placed elsewhere, so callers have to check it.
QAbstractScrollArea *EditorCanvas::scrollArea() const
{
    QWidget *viewport = parentWidget();
    return viewport ? qobject_cast<QAbstractScrollArea *>(viewport->parentWidget()) : nullptr;
}

// Zooms around the middle of the visible part. A value that is the same after clamping returns
// early, without a signal and without ending text input.
void EditorCanvas::setZoom(qreal zoom)
{
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (qFuzzyCompare(zoom, m_zoom))
        return;
    // The text box got the old zoom when it was created, so it is closed before the scale changes.
    finishTextInput();

    QAbstractScrollArea *area = scrollArea();
    QPointF centre;
    if (area) {
        const QWidget *viewport = area->viewport();
        centre = toDoc(mapFrom(viewport, QPointF(viewport->width(), viewport->height()) / 2));
    }

    m_zoom = zoom;
    // At zoom 4, one screen pixel is 0.25 document units.
    m_tools->setUnitsPerScreenPixel(1 / zoom);
    resize(sizeHint());
    updateGeometry();

    if (area) {
        centreOn(centre);
        // Scroll bars that the new size brings or takes away come on a later turn and change the
        // view's size: the same point is put back in the middle of the view then.
        QMetaObject::invokeMethod(
            this,
            [this, centre, zoom] {
                // Several zoom steps can queue several calls. One whose zoom has since been
                // replaced does nothing, so it can't pull the view back to an old centre.
                if (m_zoom == zoom)
                    centreOn(centre);
            },
            Qt::QueuedConnection);
    }
    update();
    Q_EMIT zoomChanged(zoom);
}

// Scrolls so that the point is half a viewport from the left and top: a point at x = 900 in a 600
// wide viewport needs a scroll value of 600. The scroll bars limit the value to their range, so
// points near the border end up off centre.
void EditorCanvas::centreOn(const QPointF &documentPoint)
{
    QAbstractScrollArea *area = scrollArea();
    if (!area)
        return;
    const QWidget *viewport = area->viewport();
    const QPointF position = origin() + documentPoint * m_zoom;
    // Rounded, not cut off: cutting would creep the view a unit up and left with every step.
    area->horizontalScrollBar()->setValue(qRound(position.x() - viewport->width() * 0.5));
    area->verticalScrollBar()->setValue(qRound(position.y() - viewport->height() * 0.5));
}

// Takes the tighter of the two ratios and never enlarges. With 1000 × 1000 left inside the
// margins, a 2000 × 1000 document gives 0.5 and 1, so 0.5 is used, subject to kMinZoom. An empty
// document returns 1 before the division.
qreal EditorCanvas::fitZoom(const QSize &viewport) const
{
    const QSizeF size = m_document->size();
    if (size.width() <= 0 || size.height() <= 0)
        return 1.0;
    const qreal fit
        = std::min((viewport.width() - 2 * kMargin) / size.width(), (viewport.height() - 2 * kMargin) / size.height());
    return std::clamp(fit, kMinZoom, 1.0);
}

void EditorCanvas::resetCropBounds()
{
    const QSizeF size = m_document->size();
    // The second corner of a QRect is inclusive, hence the - 1: a width of 800 gives columns 0 to
    // 799.
    m_cropBox.setBounds(QRect(QPoint(0, 0), QPoint(int(size.width()) - 1, int(size.height()) - 1)));
    m_cropBox.clear();
    m_cropBox.setRect(QRect());
}

bool EditorCanvas::cropping() const
{
    return m_tools->tool() == Tool::Crop;
}

// Six screen pixels in whole document units, rounded up so that it never reaches zero: 12 at zoom
// 0.5, 2 at zoom 4.
int EditorCanvas::cropTolerance() const
{
    return int(std::ceil(6 / m_zoom));
}

void EditorCanvas::applyCrop()
{
    if (!m_cropBox.hasSelection())
        return;
    // The rect is copied and the box cleared before the crop. If crop() raises imageChanged, that
    // handler then finds no box, and cropBoxChanged is sent once, from the end of this method.
    const QRectF rect(m_cropBox.rect());
    m_cropBox.clear();
    m_cropBox.setRect(QRect());
    m_document->crop(rect);
    // A crop of the whole image changes nothing: the box still goes.
    update();
    Q_EMIT cropBoxChanged();
}

void EditorCanvas::cancelCrop()
{
    if (!m_cropBox.hasSelection())
        return;
    m_cropBox.clear();
    m_cropBox.setRect(QRect());
    update();
    Q_EMIT cropBoxChanged();
}

void EditorCanvas::docChanged(const QRectF &rect)
{
    // An empty rect stands for the whole canvas.
    if (rect.isEmpty()) {
        update();
        return;
    }
    // The extra two pixels on each side leave room for antialiased edges that spill over the
    // rounded rect.
    update(toWidget(rect).toAlignedRect().adjusted(-2, -2, 2, 2));
}

void EditorCanvas::beginTextInput(const QPointF &position, const QString &text, const annotate::Style &style)
{
    finishTextInput();
    auto *input = new annotate::TextInput(style, m_zoom, this);
    input->setPlainText(text);
    input->moveCursor(QTextCursor::End);
    const QPointF at = origin() + position * m_zoom;
    input->placeAt(QPoint(qRound(at.x()), qRound(at.y())));
    connect(m_tools, &annotate::ToolController::styleChanged, input, &annotate::TextInput::setTextStyle);
    connect(input, &annotate::TextInput::finished, this, [this, input](const QString &typed) {
        // The press that took the focus away from the box only ends the typing.
        m_ignoreNextPress = true;
        // Clears the flag on the next turn of the event loop. A press that comes later, after
        // typing ended in some other way, is not swallowed.
        QTimer::singleShot(0, this, [this] { m_ignoreNextPress = false; });
        input->hide();
        // The box is still sending its signal at this point, so it can't be deleted directly.
        input->deleteLater();
        m_tools->commitText(typed);
        setFocus();
    });
    m_textInput = input;
    input->show();
    input->setFocus();
}

void EditorCanvas::finishTextInput()
{
    if (m_textInput)
        m_textInput->finish();
}

// Works from back to front: background, checkerboard, image, annotations, tool overlay and
// proposals. Those from the image on are drawn in document units under a scaled painter. The crop
// box follows after restore(), in widget pixels, so its lines and handles keep their size at any
// zoom.
void EditorCanvas::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, palette().color(QPalette::Mid));

    const QImage &image = m_document->image();
    const QRect shown = imageRect();
    if (image.hasAlphaChannel()) {
        // Ties the pattern to the image corner, so it scrolls along with the image and partial
        // repaints match up.
        painter.setBrushOrigin(shown.topLeft());
        painter.fillRect(shown.intersected(area), QBrush(m_checkerboard));
        painter.setBrushOrigin(0, 0);
    }

    const QSizeF size = m_document->size();
    painter.save();
    painter.translate(origin());
    painter.scale(m_zoom, m_zoom);
    painter.setClipRect(QRectF(QPointF(0, 0), size), Qt::IntersectClip);
    // From two screen pixels per image pixel up, each pixel is shown as a sharp square.
    const qreal screenPixelsPerImagePixel = m_zoom * devicePixelRatioF() / m_document->scale();
    // At zoom 1 on a display with ratio 2, an image of scale 2 has one screen pixel per image
    // pixel and is smoothed. At zoom 3 it has three and is drawn sharp.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, screenPixelsPerImagePixel < 2);
    // The raster engine scales only the part inside the clip: the cost follows the exposed area,
    // not the image.
    painter.drawImage(QRectF(QPointF(0, 0), size), image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF exposed(toDoc(area.topLeft()), QSizeF(area.size()) / m_zoom);
    m_document->paint(&painter, exposed);
    m_tools->paintOverlay(&painter);
    if (m_proposals)
        m_proposals->paint(&painter, 1 / m_zoom);
    painter.restore();

    if (cropping() && m_cropBox.hasSelection())
        paintCropBox(painter);
}

void EditorCanvas::paintCropBox(QPainter &painter) const
{
    const QRect shown = imageRect();
    const QRect box = toWidget(QRectF(m_cropBox.rect())).toAlignedRect();
    // Subtracting the box leaves up to four rectangles around it, so the part to be kept is not
    // shaded.
    for (const QRect &part : QRegion(shown).subtracted(QRegion(box)))
        painter.fillRect(part, kCropShade);

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(kAccent, 1));
    painter.setBrush(Qt::NoBrush);
    // The half pixel puts the pen on pixel centres: a box at x = 5 with width 10 is outlined from
    // 5.5 to 14.5, which fills columns 5 and 14 and stays inside the box.
    painter.drawRect(QRectF(box.x() + 0.5, box.y() + 0.5, box.width() - 1, box.height() - 1));

    const int x1 = box.left(), y1 = box.top(), x2 = box.right(), y2 = box.bottom();
    const int xm = (x1 + x2) / 2, ym = (y1 + y2) / 2;
    painter.setBrush(Qt::white);
    for (const QPoint &point : { QPoint(x1, y1), QPoint(xm, y1), QPoint(x2, y1), QPoint(x2, ym), QPoint(x2, y2),
             QPoint(xm, y2), QPoint(x1, y2), QPoint(x1, ym) }) {
        painter.drawRect(
            QRect(point - QPoint(kHandleRadius, kHandleRadius), point + QPoint(kHandleRadius, kHandleRadius)));
    }
    if (m_cropBox.drag() != SelectionModel::Drag::None)
        paintCropSize(painter, box);
}

QString EditorCanvas::cropSizeText() const
{
    // In the image's own pixels: the size the cropped image will have.
    const QSizeF size = QSizeF(m_cropBox.rect().size()) * m_document->scale();
    // A box of 400 × 300 units in a document of scale 2 reads 800 × 600.
    return tr("%1 × %2").arg(qRound(size.width())).arg(qRound(size.height()));
}

void EditorCanvas::paintCropSize(QPainter &painter, const QRect &box) const
{
    // The same label as the capture overlay's selection size.
    QFont font = this->font();
    // A font sized in pixels reports -1 here, so it is set to 9 points as well.
    if (font.pointSizeF() < 9)
        font.setPointSizeF(9);
    font.setWeight(QFont::Bold);
    const QString text = cropSizeText();
    const QRect label = overlay::sizeLabelRect(QFontMetrics(font), box, text, width());
    painter.save();
    painter.setFont(font);
    overlay::paintLabel(painter, label, text);
    painter.restore();
}

void EditorCanvas::mousePressEvent(QMouseEvent *event)
{
    press(event);
}

// Also called for double clicks with the drawing tools. The order matters: a press that ends
// typing does nothing else, whether the box is still open here or has already closed on losing
// focus and set m_ignoreNextPress. Panning comes before the tools, so it works with each of them.
void EditorCanvas::press(QMouseEvent *event)
{
    if (hasTextInput()) {
        finishTextInput();
        return;
    }
    if (m_ignoreNextPress) {
        m_ignoreNextPress = false;
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        m_panning = true;
        m_panLast = event->globalPosition().toPoint();
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    // Asked before the left button filter, so the proposals see other buttons too. The last
    // argument is four screen pixels in document units, such as 2 at zoom 2.
    if (m_proposals && m_proposals->press(toDoc(event->position()), event->button(), 4 / m_zoom))
        return;
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF point = toDoc(event->position());
    if (!cropping()) {
        m_tools->press(point, event->modifiers(), 4 / m_zoom);
        return;
    }
    m_cropBox.press(cropPoint(point), cropTolerance());
    update();
}

void EditorCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (m_panning) {
        // Global coordinates, because scrolling moves the canvas under the pointer and local ones
        // would shift with it. Moving 10 pixels left raises the scroll value by 10, so the image
        // follows the hand.
        const QPoint now = event->globalPosition().toPoint();
        if (QAbstractScrollArea *area = scrollArea()) {
            const QPoint delta = m_panLast - now;
            area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value() + delta.x());
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + delta.y());
        }
        m_panLast = now;
        return;
    }
    const QPointF point = toDoc(event->position());
    if (cropping()) {
        if (m_cropBox.drag() != SelectionModel::Drag::None) {
            m_cropBox.move(cropPoint(point));
            update();
            Q_EMIT cropBoxChanged();
        }
    } else if (m_tools->dragging()) {
        m_tools->move(point, event->modifiers());
    }
    updateCursor(event->position());
}

void EditorCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton && m_panning) {
        // Reset first, as updateCursor() returns early while panning and would leave the closed
        // hand in place.
        m_panning = false;
        updateCursor(event->position());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF point = toDoc(event->position());
    if (!cropping()) {
        m_tools->release(point, event->modifiers());
    } else if (m_cropBox.drag() != SelectionModel::Drag::None) {
        m_cropBox.release(cropPoint(point));
        update();
        Q_EMIT cropBoxChanged();
    }
}

// Qt delivers the second press of a quick pair as a double click. Drawing tools get it as an
// ordinary press, or fast clicking would lose strokes. The crop tool applies the box if the click
// is inside it, and the select tool opens text for editing.
void EditorCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF point = toDoc(event->position());
    switch (m_tools->tool()) {
    case Tool::Crop:
        if (m_cropBox.hasSelection() && QRectF(m_cropBox.rect()).contains(point))
            applyCrop();
        return;
    case Tool::Select:
        m_tools->editTextAt(point, 4 / m_zoom);
        return;
    default:
        press(event);
        return;
    }
}

void EditorCanvas::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        // Without Ctrl the event passes on to the parent, which lets a surrounding scroll area
        // scroll.
        event->ignore();
        return;
    }
    // A usual wheel notch is 120, so 240 gives two steps. Integer division turns smaller movements
    // into zero: the zoom stays, but the event is still accepted and doesn't scroll the view.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        setZoom(m_zoom * std::pow(kZoomStep, steps));
    event->accept();
}

// The pointer must not be null, as its signal is connected here. The empty rect makes docChanged()
// repaint the whole canvas.
void EditorCanvas::setProposals(RedactionProposals *proposals)
{
    m_proposals = proposals;
    connect(proposals, &RedactionProposals::changed, this, [this] { docChanged(QRectF()); });
}

// Offers the key to the proposals, then the crop box, the selection and the tools. Escape
// therefore undoes one thing at a time: with a crop box drawn, it removes the box and leaves a
// selected item selected. Keys nobody wants are ignored, so the parent gets them.
void EditorCanvas::keyPressEvent(QKeyEvent *event)
{
    if (m_proposals && m_proposals->handleKey(event))
        return;
    const int key = event->key();
    if (cropping() && m_cropBox.hasSelection()) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            applyCrop();
            return;
        }
        if (key == Qt::Key_Escape) {
            cancelCrop();
            return;
        }
    }
    if (key == Qt::Key_Escape && m_tools->selected()) {
        m_tools->select(nullptr);
        return;
    }
    if (!m_tools->handleKey(event))
        event->ignore();
}

// Leaves the closed hand alone during a pan. For the crop and select tools the shape depends on
// what lies under the position, with the same tolerances that presses use.
void EditorCanvas::updateCursor(const QPointF &position)
{
    if (m_panning)
        return;
    switch (m_tools->tool()) {
    case Tool::Text:
        setCursor(Qt::IBeamCursor);
        return;
    case Tool::Crop:
        setCursor(cropCursor(m_cropBox.handleAt(cropPoint(toDoc(position)), cropTolerance())));
        return;
    case Tool::Select:
        setCursor(m_document->itemAt(toDoc(position), 4 / m_zoom) ? Qt::SizeAllCursor : Qt::ArrowCursor);
        return;
    default:
        setCursor(Qt::CrossCursor);
        return;
    }
}

} // namespace ivoreld
