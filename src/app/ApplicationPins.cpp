// Pins of Application: captures and image files kept above other windows.
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "app/Application.h"
#include "app/TrayIcon.h"
#include "base/Logging.h"
#include "editor/ImageFile.h"
#include "export/ImageWork.h"
#include "pin/PinBoard.h"
#include "pin/PinWindow.h"

namespace ivoreld
{

void Application::pinImage(const QImage &image, const QRect &place)
{
    if (!m_pins) {
        m_pins = new PinBoard(this);
        connect(m_pins, &PinBoard::deliverRequested, this, [this](const QImage &pinned, OutputAction action) {
            if (action != OutputAction::Edit) {
                deliver(pinned, action);
                return;
            }
            annotate::EditableImage editable;
            editable.image = pinned;
            editable.scale = pinned.devicePixelRatio();
            openEditor(editable);
        });
        connect(m_pins, &PinBoard::countChanged, this, [this](int count) {
            if (m_tray)
                m_tray->setPinsOpen(count > 0);
            // A closed pin's pixels are gone by now; the allocator would keep them.
            QTimer::singleShot(0, this, [] { releaseFreedMemory(); });
        });
        if (m_tray)
            connect(m_tray, &TrayIcon::closeAllPinsRequested, m_pins, &PinBoard::closeAll);
    }
    // After the capture's own signal has returned and its overlay is gone, so that the pin takes
    // the keyboard from it.
    QTimer::singleShot(0, m_pins, [pins = m_pins, image, place] { pins->pin(image, place); });
}

void Application::pinImageFile(const QString &path)
{
    if (path.isEmpty()) {
        qCWarning(lcApp) << "A pin was asked for without a file";
        return;
    }
    // Shown at its true size on the screen under the pointer, where it opens; a picture larger than
    // that screen is decoded to fit it.
    const QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    const QSize outline(2 * PinWindow::kOutline, 2 * PinWindow::kOutline);
    const QSize fit = screen ? (QSizeF(screen->availableGeometry().size() - outline) * ratio).toSize() : QSize();
    readImageFileAsync(path, fit, [this, path, ratio](ImageFileContent content) {
        if (!imageFileReadable(path, content))
            return;
        QImage image = std::move(content.editable.image);
        image.setDevicePixelRatio(ratio);
        if (holdWhileCapturing("The pin", [this, image] { pinImage(image, QRect()); }))
            return;
        qCInfo(lcApp).noquote() << "Pinning" << path;
        pinImage(image, QRect());
    });
}

} // namespace ivoreld
