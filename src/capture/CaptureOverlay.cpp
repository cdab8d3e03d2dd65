#include "capture/CaptureOverlay.h"

#include <QBackingStore>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include <sys/mman.h>
#include <unistd.h>

#include "annotate/Document.h"
#include "annotate/TextInput.h"
#include "annotate/ToolController.h"
#include "capture/CaptureSession.h"
#include "capture/OverlayLabel.h"
#include "capture/OverlayLayout.h"
#include "redact/RedactionProposals.h"

namespace ivoreld
{

namespace
{

const QColor kShade(0, 0, 0, 110);
const QColor kAccent(59, 130, 246);
const QColor kSelectionShadow(0, 0, 0, 160);
const QColor kCrosshair(255, 255, 255, 110);

// How far a frame's drawing reaches beyond and into its rectangle: the selection's handles and
// shadow line, the highlight's outline.
constexpr int kSelectionBand = 7;
constexpr int kHoverBand = 3;

// The band of a rectangle's frame: `outside` units beyond it and `inside` units into it.
QRegion frameBand(const QRect &rect, int outside, int inside)
{
    if (!rect.isValid())
        return {};
    QRegion band(rect.adjusted(-outside, -outside, outside, outside));
    const QRect inner = rect.adjusted(inside, inside, -inside, -inside);
    if (inner.isValid())
        band -= inner;
    return band;
}

// Maps a window's whole backing store at once before its first paint. Written page by page, a
// screen-sized buffer costs thousands of page faults, which take longer than painting it.
void mapWhole(QBackingStore *store)
{
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return;
    const auto *image = static_cast<const QImage *>(device);
    const auto page = quintptr(sysconf(_SC_PAGESIZE));
    const auto begin = quintptr(image->constBits());
    if (!begin || page == 0)
        return;
    const quintptr first = begin & ~(page - 1);
    const quintptr end = (begin + quintptr(image->sizeInBytes()) + page - 1) & ~(page - 1);
    // Only a hint: a kernel without it leaves the pages to be mapped as they are written.
    madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
}

// Where two large areas differ: what turns from dimmed to clear or back.
QRegion difference(const QRect &a, const QRect &b)
{
    if (a == b)
        return {};
    return QRegion(a).xored(QRegion(b));
}

} // namespace

CaptureOverlay::CaptureOverlay(CaptureSession *session, const ScreenImage &image, QScreen *screen)
    : CaptureOverlay(screen, image.geometry)
{
    attach(session, image);
}

CaptureOverlay::CaptureOverlay(QScreen *screen, const QRect &screenGeometry)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint)
    , m_screenGeometry(screenGeometry)
    , m_screen(screen)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    setWindowTitle(QStringLiteral("Ivoreld capture"));
    // One small size of the application's icon is all a window manager shows for an overlay: the
    // application's whole set, up to 512 pixels, would be converted and sent to the server with
    // every overlay before it can appear.
    const QIcon icon = QGuiApplication::windowIcon();
    if (!icon.isNull())
        setWindowIcon(QIcon(icon.pixmap(QSize(32, 32))));
}

void CaptureOverlay::attach(CaptureSession *session, const ScreenImage &image)
{
    m_session = session;
    // The pixmap shares the snapshot's pixels where the formats allow, instead of copying a screen.
    m_background = QPixmap::fromImage(image.image, Qt::NoFormatConversion);
    m_background.setDevicePixelRatio(image.devicePixelRatio);
}

CaptureOverlay::~CaptureOverlay() = default;

void CaptureOverlay::createWindow()
{
    winId();
    if (m_screen && windowHandle())
        windowHandle()->setScreen(m_screen);
    setGeometry(m_screenGeometry);
}

void CaptureOverlay::showOverlay()
{
    createWindow();
    showFullScreen();
    m_painted = decorations();
}

void CaptureOverlay::takeFocus()
{
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

// The labels, the hint and the magnifier are repainted on every change; a frame only when it
// moves or its handles come or go, together with the area that turns from dimmed to clear or back.
void CaptureOverlay::sessionChanged()
{
    const Decorations now = decorations();
    QRegion area = now.marks | m_painted.marks;
    if (now.selection != m_painted.selection || now.handles != m_painted.handles) {
        area |= frameBand(now.selection, kSelectionBand, kSelectionBand);
        area |= frameBand(m_painted.selection, kSelectionBand, kSelectionBand);
        area |= difference(now.selection, m_painted.selection);
    }
    if (now.hover != m_painted.hover) {
        area |= frameBand(now.hover, kHoverBand, kHoverBand) | frameBand(m_painted.hover, kHoverBand, kHoverBand);
        area |= difference(now.hover, m_painted.hover);
    }
    update(area);
    m_painted = now;
    updateToolbar();
    updateCursorShape();
}

void CaptureOverlay::repaintArea(const QRectF &rect)
{
    if (rect.width() <= 0 || rect.height() <= 0) {
        update();
        return;
    }
    const QRect local = rect.toAlignedRect().adjusted(-2, -2, 2, 2).translated(-m_screenGeometry.topLeft());
    const QRect visible = local.intersected(this->rect());
    if (!visible.isEmpty())
        update(visible);
}

QPointF CaptureOverlay::desktopPosition(const QMouseEvent *event) const
{
    // The global position is mapped with the density of the screen the pointer is on. The local
    // one uses this overlay's: wrong while a drag that began here goes on over a screen of
    // another density.
    return event->globalPosition();
}

void CaptureOverlay::mousePressEvent(QMouseEvent *event)
{
    // A press that closes the More menu or an open text box does nothing else.
    if (moreMenuShown()) {
        hideMoreMenu();
        return;
    }
    if (m_textInput && !m_textInput->isDone()) {
        m_textInput->finish();
        return;
    }
    if (m_ignoreNextPress) {
        m_ignoreNextPress = false;
        return;
    }
    if (keyHintRect().contains(event->position().toPoint())) {
        m_session->dismissKeyHint();
        return;
    }
    m_session->mousePressed(desktopPosition(event), event->button(), event->modifiers());
}

void CaptureOverlay::mouseMoveEvent(QMouseEvent *event)
{
    m_session->mouseMoved(desktopPosition(event), event->modifiers());
}

void CaptureOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    m_session->mouseReleased(desktopPosition(event), event->button(), event->modifiers());
}

// The framework sends the second press of a double click as the double click alone: it is
// a press as well.
void CaptureOverlay::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
    m_session->mouseDoubleClicked(desktopPosition(event), event->button());
}

void CaptureOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && moreMenuShown()) {
        hideMoreMenu();
        return;
    }
    m_session->keyPressed(event);
}

void CaptureOverlay::wheelEvent(QWheelEvent *event)
{
    m_session->wheelTurned(event->angleDelta().y());
    event->accept();
}

QRect CaptureOverlay::localSelection() const
{
    const QRect rect = m_session->selection().rect();
    return rect.isValid() ? rect.translated(-m_screenGeometry.topLeft()) : QRect();
}

// Only a highlight that reaches this screen is drawn here: its label would otherwise be pulled onto
// every other screen.
QRect CaptureOverlay::localHover() const
{
    const QRect rect = m_session->hoverRect();
    return rect.intersects(m_screenGeometry) ? rect.translated(-m_screenGeometry.topLeft()) : QRect();
}

QPoint CaptureOverlay::localCursor() const
{
    return m_session->cursor() - m_screenGeometry.topLeft();
}

bool CaptureOverlay::pointerHere() const
{
    return m_session->cursorKnown() && m_screenGeometry.contains(m_session->cursor());
}

bool CaptureOverlay::ownsSizeLabel() const
{
    const QRect selection = m_session->selection().rect();
    if (!selection.isValid())
        return false;
    if (const ScreenImage *screen = m_session->snapshot().screenAt(selection.topLeft()))
        return screen->geometry == m_screenGeometry;
    return m_session->toolbarScreen() == m_screenGeometry;
}

bool CaptureOverlay::magnifierShown() const
{
    return pointerHere()
        && (!m_session->selection().hasSelection() || m_session->selection().drag() == SelectionModel::Drag::Create
            || m_session->pickingColor());
}

QRect CaptureOverlay::toolbarArea() const
{
    return m_toolbar && m_toolbar->isVisible() ? m_toolbar->geometry() : QRect();
}

QString CaptureOverlay::hintText() const
{
    return m_session->mode() == CaptureSession::Mode::Window
        ? tr("Click a window to capture it  ·  Drag to select an area  ·  Esc to cancel")
        : tr("Drag to select an area  ·  Click a window or screen  ·  Esc to cancel");
}

QString CaptureOverlay::sizeText() const
{
    const QSize size = m_session->selectionPixelSize();
    return tr("%1 × %2").arg(size.width()).arg(size.height());
}

QFont CaptureOverlay::labelFont() const
{
    QFont font = this->font();
    if (font.pointSizeF() < 9)
        font.setPointSizeF(9);
    font.setWeight(QFont::Bold);
    return font;
}

QRegion CaptureOverlay::paintedRegion() const
{
    return m_painted.marks | frameBand(m_painted.selection, kSelectionBand, kSelectionBand)
        | frameBand(m_painted.hover, kHoverBand, kHoverBand);
}

CaptureOverlay::Decorations CaptureOverlay::decorations() const
{
    const QFontMetrics metrics(labelFont());
    Decorations decorations;
    QRegion &region = decorations.marks;
    const QRect selection = localSelection();
    decorations.selection = selection;
    decorations.handles = m_session->selection().drag() != SelectionModel::Drag::Create;
    if (!selection.isValid()) {
        region += overlay::hintRect(metrics, hintText(), width()).adjusted(-1, -1, 1, 1);
    } else if (ownsSizeLabel()) {
        region += overlay::sizeLabelRect(metrics, selection, sizeText(), width()).adjusted(-1, -1, 1, 1);
    }
    const QRect hover = localHover();
    decorations.hover = hover;
    if (hover.isValid()) {
        if (!m_session->hoverLabel().isEmpty()) {
            const QString text = overlay::hoverLabelText(metrics, m_session->hoverLabel());
            region += overlay::hoverLabelRect(metrics, hover, text, size()).adjusted(-1, -1, 1, 1);
        }
    }
    region += helpRegion();
    if (magnifierShown()) {
        const QPoint c = localCursor();
        region += QRect(c.x() - 1, 0, 3, height());
        region += QRect(0, c.y() - 1, width(), 3);
        region += overlay::magnifierRect(metrics, c, size(), toolbarArea()).adjusted(-2, -2, 2, 2);
    }
    return decorations;
}

// Over the selection while a tool is active: what a press there would do.
Qt::CursorShape CaptureOverlay::insideShape() const
{
    switch (m_session->tools()->tool()) {
    case annotate::Tool::Text:
        return Qt::IBeamCursor;
    case annotate::Tool::Select:
        return m_session->document()->itemAt(
                   QPointF(m_session->cursor()) + QPointF(0.5, 0.5), CaptureSession::kToolHitTolerance)
            ? Qt::SizeAllCursor
            : Qt::ArrowCursor;
    default:
        return Qt::CrossCursor;
    }
}

void CaptureOverlay::updateCursorShape()
{
    if (m_session->selecting() || !pointerHere())
        return;
    using Handle = SelectionModel::Handle;
    const Handle handle = m_session->handleAt(m_session->cursor());
    Qt::CursorShape shape = Qt::CrossCursor;
    if (m_session->pickingColor()) {
        shape = Qt::CrossCursor;
    } else if (m_session->annotating() && (handle == Handle::None || handle == Handle::Inside)) {
        if (handle == Handle::None)
            shape = Qt::ArrowCursor;
        else
            shape = insideShape();
    } else {
        switch (handle) {
        case Handle::None:
            shape = Qt::CrossCursor;
            break;
        case Handle::Inside:
            shape = Qt::SizeAllCursor;
            break;
        case Handle::TopLeft:
        case Handle::BottomRight:
            shape = Qt::SizeFDiagCursor;
            break;
        case Handle::TopRight:
        case Handle::BottomLeft:
            shape = Qt::SizeBDiagCursor;
            break;
        case Handle::Top:
        case Handle::Bottom:
            shape = Qt::SizeVerCursor;
            break;
        case Handle::Left:
        case Handle::Right:
            shape = Qt::SizeHorCursor;
            break;
        }
    }
    if (cursor().shape() != shape)
        setCursor(shape);
}

// On Wayland the window learns its density only once the compositor has placed it: it is made at
// the density of the first screen and shows its first picture in buffers of that density. When it
// comes onto a screen of another scale, the platform gives it new buffers at that scale, empty,
// while the framework still counts the picture as painted, and nothing tells the widget (its screen
// and its size in logical units stay the same). Every partial repaint after it would show on black
// wherever the overlay was not painted since (the scale-2 overlay during a drag from the scale-1
// screen, when no change of focus paints it whole). Marked whole before the repaint that follows,
// the first picture at the new density is a full one.
bool CaptureOverlay::event(QEvent *event)
{
    if (event->type() == QEvent::UpdateRequest && m_paintedRatio > 0 && windowHandle()
        && windowHandle()->devicePixelRatio() != m_paintedRatio) {
        m_paintedRatio = 0;
        update();
    }
    return QWidget::event(event);
}

// On Wayland the compositor answers a change of focus between the overlays with a new configure,
// after which the window may present a buffer that nothing was painted into (the scale-2 overlay
// turned black when the pointer first moved onto it, and the one losing focus stopped showing
// the selection): the whole overlay is painted again.
void CaptureOverlay::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange)
        update();
    QWidget::changeEvent(event);
}

void CaptureOverlay::paintEvent(QPaintEvent *event)
{
    const QRect area = event->rect();
    const qreal ratio = m_background.devicePixelRatio();
    const auto pixels = [ratio](const QRect &rect) {
        return QRectF(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio);
    };

    if (!m_backingStoreMapped) {
        m_backingStoreMapped = true;
        mapWhole(backingStore());
    }

    m_paintedRatio = windowHandle() ? windowHandle()->devicePixelRatio() : 0;
    QPainter painter(this);
    painter.drawPixmap(QRectF(area), m_background, pixels(area));

    const QRect selection = localSelection();
    const QRect hover = localHover();
    {
        // One fill for the dimming, clipped to what lies outside the selection and the
        // highlight: both show the frozen desktop as it is.
        QRegion outside(area);
        if (selection.isValid())
            outside -= selection;
        if (hover.isValid())
            outside -= hover;
        if (!outside.isEmpty()) {
            painter.save();
            painter.setClipRegion(outside);
            painter.fillRect(area, kShade);
            painter.restore();
        }
    }

    if (selection.isValid() && selection.intersects(area)) {
        painter.save();
        painter.setClipRect(selection.intersected(area));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-m_screenGeometry.topLeft());
        m_session->document()->paint(&painter, QRectF(area.translated(m_screenGeometry.topLeft())));
        m_session->tools()->paintOverlay(&painter);
        m_session->proposals()->paint(&painter, 1.0);
        painter.restore();
    }

    painter.setFont(labelFont());
    const QFontMetrics metrics(painter.font());

    if (hover.isValid()) {
        painter.setPen(QPen(kAccent, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(hover.x() + 1, hover.y() + 1, hover.width() - 2, hover.height() - 2));
        if (!m_session->hoverLabel().isEmpty()) {
            const QString text = overlay::hoverLabelText(metrics, m_session->hoverLabel());
            overlay::paintLabel(painter, overlay::hoverLabelRect(metrics, hover, text, size()), text);
        }
    }

    if (selection.isValid()) {
        paintSelectionFrame(painter, selection);
        if (ownsSizeLabel()) {
            const QString text = sizeText();
            overlay::paintLabel(painter, overlay::sizeLabelRect(metrics, selection, text, width()), text);
        }
    } else if (!m_session->cursorKnown() || pointerHere()) {
        const QString text = hintText();
        overlay::paintLabel(painter, overlay::hintRect(metrics, text, width()), text);
    }

    if (magnifierShown())
        paintMagnifier(painter);
    paintHelp(painter);
}

void CaptureOverlay::paintSelectionFrame(QPainter &painter, const QRect &s) const
{
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kSelectionShadow, 1));
    painter.drawRect(QRectF(s.x() - 0.5, s.y() - 0.5, s.width() + 1, s.height() + 1));
    painter.setPen(QPen(kAccent, 1));
    painter.drawRect(QRectF(s.x() + 0.5, s.y() + 0.5, s.width() - 1, s.height() - 1));

    if (m_session->selection().drag() != SelectionModel::Drag::Create) {
        const int xl = s.x(), xr = s.x() + s.width(), xm = xl + (xr - xl) / 2;
        const int yt = s.y(), yb = s.y() + s.height(), ym = yt + (yb - yt) / 2;
        const QPoint points[]
            = { { xl, yt }, { xm, yt }, { xr, yt }, { xr, ym }, { xr, yb }, { xm, yb }, { xl, yb }, { xl, ym } };
        for (const QPoint &p : points) {
            const QRect handle(QPoint(p.x() - 3, p.y() - 3), QPoint(p.x() + 3, p.y() + 3));
            painter.fillRect(handle, Qt::white);
            painter.drawRect(QRectF(handle).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    painter.restore();
}

void CaptureOverlay::paintMagnifier(QPainter &painter) const
{
    const QPoint c = localCursor();
    const QPoint cursor = m_session->cursor();
    painter.save();
    painter.setPen(QPen(kCrosshair, 1));
    painter.drawLine(QPointF(c.x() + 0.5, 0), QPointF(c.x() + 0.5, height()));
    painter.drawLine(QPointF(0, c.y() + 0.5), QPointF(width(), c.y() + 0.5));

    const QFontMetrics metrics(painter.font());
    const QRect m = overlay::magnifierRect(metrics, c, size(), toolbarArea());
    const QRect box(m.topLeft(), QSize(overlay::kZoomBoxSize, overlay::kZoomBoxSize));
    painter.fillRect(box, Qt::black);
    const int side = 2 * overlay::kZoomRadius + 1;
    const QImage zoom = m_session->snapshot().crop(
        QRect(cursor.x() - overlay::kZoomRadius, cursor.y() - overlay::kZoomRadius, side, side));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(box.topLeft(), QSize(side * overlay::kZoomFactor, side * overlay::kZoomFactor)), zoom);

    painter.setBrush(Qt::NoBrush);
    // White ringed with black: the pixel under the pointer is marked on any colour.
    const int cell = overlay::kZoomRadius * overlay::kZoomFactor;
    const QRect marker(QPoint(m.x() + cell, m.y() + cell), QPoint(m.x() + cell + 6, m.y() + cell + 6));
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(marker.adjusted(-1, -1, 1, 1));
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(marker);
    painter.setPen(QPen(kAccent, 2));
    painter.drawRect(QRectF(m.x() + 1, m.y() + 1, overlay::kZoomBoxSize - 2, overlay::kZoomBoxSize - 2));
    painter.restore();

    const QColor colour = m_session->snapshot().pixelAt(QPointF(cursor) + QPointF(0.5, 0.5));
    const QString text
        = QStringLiteral("%1, %2  %3").arg(cursor.x()).arg(cursor.y()).arg(colour.name(QColor::HexRgb).toUpper());
    overlay::paintLabel(painter, QRect(QPoint(m.x(), m.y() + 123), QPoint(m.right(), m.bottom() - 1)), text);
}

} // namespace ivoreld
