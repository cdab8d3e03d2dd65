/*
 * Shows one image in its own window, with m_view as the source of truth for place, zoom and
 * opacity. Wheel, arrow keys and menu choices change m_view first, then carry the result to the
 * window through applyView, applyOpacity or a plain move. The window is kOutline larger than the
 * view's rectangle on each side, so each conversion between the two has to allow for that margin.
 * The actions are built once and serve both the shortcuts and the context menu.
 */
#include "pin/PinWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QWheelEvent>
#include <QWindow>

#include "pin/PinDesktops.h"

namespace ivoreld
{

namespace
{

// Qt reports wheel angles in eighths of a degree; a usual mouse notch is 15 degrees, hence 120.
constexpr int kNotchAngle = 120;

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Labels the opacity choices and also finds the one to tick, so rounding matters:
// 0.6000000000000001 and 0.6 both give "60 %".
QString percent(qreal fraction)
{
    return QCoreApplication::translate("ivoreld::PinWindow", "%1 %").arg(qRound(fraction * 100));
}

} // namespace

// Only the top-left of `place` is used; the size comes from the image. 3000 x 2000 pixels at a
// ratio of 2 start as 1500 x 1000 logical units.
PinWindow::PinWindow(const QImage &image, const QRect &place)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_image(image)
    , m_view(QSizeF(image.size()) / (image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0), place.topLeft())
{
    // Closing frees the object, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    // A pin is no reason to keep the program running, nor to end it when it is the last window.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Every pixel is painted: nothing needs to be cleared first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(tr("Pinned image — Ivoreld"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::SizeAllCursor);
    buildActions();
    applyView();
}

// The order of the calls here is the order of the context menu.
void PinWindow::buildActions()
{
    const auto add = [this](const QString &text, const QKeySequence &shortcut, auto slot) {
        auto *action = new QAction(text, this);
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        // Attached to the window itself, the shortcut works while no menu is open.
        addAction(action);
        m_menuActions.append(action);
        return action;
    };
    const auto deliver
        = [this](OutputAction output) { return [this, output] { Q_EMIT deliverRequested(m_image, output); }; };
    const auto separator = [this] {
        auto *line = new QAction(this);
        line->setSeparator(true);
        m_menuActions.append(line);
    };
    add(tr("&Copy"), QKeySequence::Copy, deliver(OutputAction::Copy));
    add(tr("Save &As…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), deliver(OutputAction::SaveAs));
    add(tr("&Edit"), QKeySequence(Qt::CTRL | Qt::Key_E), deliver(OutputAction::Edit));
    add(tr("&Upload"), QKeySequence(Qt::CTRL | Qt::Key_U), deliver(OutputAction::Upload));
    separator();
    add(tr("&Zoom to 100 %"), QKeySequence(Qt::CTRL | Qt::Key_0), [this] {
        if (m_view.setZoom(1.0, m_view.imageRect().center()))
            applyView();
    });

    auto *opacityMenu = new QMenu(tr("&Opacity"), this);
    auto *opacities = new QActionGroup(opacityMenu);
    // Gives 100, 80, 60, 40 and 20 %, the last being the view's kMinOpacity.
    for (int step = 10; step >= 2; step -= 2) {
        const qreal opacity = step / 10.0;
        QAction *choice = opacityMenu->addAction(percent(opacity));
        choice->setCheckable(true);
        opacities->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, opacity] {
            if (m_view.setOpacity(opacity))
                applyOpacity();
        });
    }
    // The ticked choice follows Ctrl+wheel too.
    connect(opacityMenu, &QMenu::aboutToShow, this, [this, opacityMenu] {
        // At 70 %, which the wheel can reach, no text matches and nothing is ticked.
        for (QAction *choice : opacityMenu->actions())
            choice->setChecked(choice->text() == percent(m_view.opacity()));
    });
    m_menuActions.append(opacityMenu->menuAction());

    if (onX11()) {
        if (pindesktops::supported()) {
            QAction *everywhere
                = add(tr("On All &Desktops"), QKeySequence(), [this](bool all) { setOnAllDesktops(all); });
            everywhere->setCheckable(true);
        }
    } else {
        // A Wayland client cannot keep itself above others: the desktop's own window menu can.
        QAction *note = add(tr("Keeping it on top is up to the desktop (its window menu)"), QKeySequence(), [] {});
        note->setEnabled(false);
    }
    separator();
    // Escape arrives through this shortcut, which is why keyPressEvent has no case for it.
    add(tr("C&lose"), QKeySequence(Qt::Key_Escape), &QWidget::close);
    add(tr("Close All &Pins"), QKeySequence(), [this] { Q_EMIT closeAllRequested(); });
}

void PinWindow::applyView()
{
    // An image at (100, 100) of 200 x 150 gets a window at (99, 99) of 202 x 152.
    setGeometry(m_view.imageRect().adjusted(-kOutline, -kOutline, kOutline, kOutline));
    update();
}

void PinWindow::applyOpacity()
{
    setWindowOpacity(m_view.opacity());
}

void PinWindow::setOnAllDesktops(bool all)
{
    // Stored before the handle is checked, so that a choice without a native window is still
    // applied by showEvent.
    m_onAllDesktops = all;
    if (windowHandle())
        pindesktops::setOnAllDesktops(quint32(winId()), all);
}

void PinWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_onAllDesktops)
        setOnAllDesktops(true);
}

void PinWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Drawn over whatever lies under it, in the desktop's accent, so that the pin's edge shows
    // on light and dark windows alike.
    painter.setPen(QPen(palette().color(QPalette::Highlight), kOutline));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path: moved in by half its width, the line stays wholly inside the
    // window.
    painter.drawRect(QRectF(rect()).adjusted(kOutline / 2.0, kOutline / 2.0, -kOutline / 2.0, -kOutline / 2.0));
    // Enlarged, each pixel stays a sharp square one can count; made smaller, it is smoothed.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !m_view.enlarged());
    painter.drawImage(rect().adjusted(kOutline, kOutline, -kOutline, -kOutline), m_image);
}

void PinWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Under Wayland only the compositor can move a window; elsewhere the window follows the
    // pointer itself, pixel for pixel.
    if (!onX11() && windowHandle() && windowHandle()->startSystemMove())
        return;
    m_grip = event->position();
}

void PinWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_grip || !(event->buttons() & Qt::LeftButton))
        return;
    // Held at (10, 5) with the pointer at (300, 200), the window goes to (290, 195) and the view's
    // image to (291, 196).
    const QPointF windowTopLeft = event->globalPosition() - *m_grip;
    m_view.moveTo(windowTopLeft + QPointF(kOutline, kOutline));
    move(m_view.imageRect().topLeft() - QPoint(kOutline, kOutline));
}

void PinWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_grip.reset();
    QWidget::mouseReleaseEvent(event);
}

void PinWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        close();
}

void PinWindow::wheelEvent(QWheelEvent *event)
{
    m_wheelAngle += event->angleDelta().y();
    const int notches = m_wheelAngle / kNotchAngle;
    // The remainder stays for the next event: three turns of 50 make one notch and leave 30.
    // Division truncates towards zero, so turning the other way behaves alike.
    m_wheelAngle -= notches * kNotchAngle;
    event->accept();
    if (notches == 0)
        return;
    if (event->modifiers() & Qt::ControlModifier) {
        if (m_view.changeOpacity(notches))
            applyOpacity();
    } else if (m_view.zoomBy(notches, event->globalPosition())) {
        applyView();
    }
}

void PinWindow::keyPressEvent(QKeyEvent *event)
{
    QPoint step;
    switch (event->key()) {
    case Qt::Key_Left:
        step = QPoint(-1, 0);
        break;
    case Qt::Key_Right:
        step = QPoint(1, 0);
        break;
    case Qt::Key_Up:
        step = QPoint(0, -1);
        break;
    case Qt::Key_Down:
        step = QPoint(0, 1);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Moving the view as well makes the next zoom start from the new place.
    m_view.moveBy(step);
    move(m_view.imageRect().topLeft() - QPoint(kOutline, kOutline));
}

void PinWindow::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu only borrows the actions; the window owns them, so they outlive it.
    QMenu menu(this);
    menu.addActions(m_menuActions);
    menu.exec(event->globalPos());
}

} // namespace ivoreld
