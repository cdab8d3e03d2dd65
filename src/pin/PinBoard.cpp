/*
 * Opens pin windows and keeps track of them through guarded pointers. The windows get no parent
 * here, so the board deletes those still open when it goes. A window that is destroyed earlier
 * drops out of the list through its destroyed signal, which also announces the new count.
 */
#include "pin/PinBoard.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "base/Logging.h"
#include "pin/PinWindow.h"

namespace ivoreld
{

PinBoard::PinBoard(QObject *parent)
    : QObject(parent)
{
}

PinBoard::~PinBoard()
{
    for (const QPointer<PinWindow> &pin : std::as_const(m_pins))
        delete pin.data();
}

PinWindow *PinBoard::pin(const QImage &image, const QRect &place)
{
    QRect shown = place;
    if (shown.isEmpty()) {
        const QPoint pointer = QCursor::pos();
        const QScreen *screen = QGuiApplication::screenAt(pointer);
        // The pointer can lie outside every screen; if there is no primary screen either, an empty
        // area is passed on.
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const qreal ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
        // The outline is part of what has to fit on the screen.
        const int outline = PinWindow::kOutline;
        // An 800 x 600 image at ratio 2 takes 400 x 300 logical units. The outline is added for
        // the placement and taken off again, so `shown` covers the image alone.
        const QSize outlined = (QSizeF(image.size()) / ratio).toSize() + QSize(2 * outline, 2 * outline);
        shown = PinView::centredOn(pointer, outlined, screen ? screen->availableGeometry() : QRect())
                    .adjusted(outline, outline, -outline, -outline);
    }
    auto *window = new PinWindow(image, shown);
    connect(window, &PinWindow::deliverRequested, this, &PinBoard::deliverRequested);
    connect(window, &PinWindow::closeAllRequested, this, &PinBoard::closeAll);
    // The guarded pointer is already null when destroyed is emitted, so removing null entries
    // finds this window.
    connect(window, &QObject::destroyed, this, [this] {
        m_pins.removeAll(nullptr);
        Q_EMIT countChanged(count());
    });
    m_pins.append(window);
    qCInfo(lcApp) << "Pinned an image of" << image.width() << "x" << image.height() << "at" << shown;
    window->show();
    window->raise();
    window->activateWindow();
    Q_EMIT countChanged(count());
    return window;
}

int PinBoard::count() const
{
    int open = 0;
    for (const QPointer<PinWindow> &pin : m_pins)
        open += !pin.isNull();
    return open;
}

void PinBoard::closeAll()
{
    // Closing deletes a pin later; the list is walked over a copy.
    const QList<QPointer<PinWindow>> pins = m_pins;
    for (const QPointer<PinWindow> &pin : pins) {
        if (pin)
            pin->close();
    }
}

} // namespace ivoreld
