// The capture flow: from the request to an image ready for delivery.
#include "app/CaptureController.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "annotate/ToolController.h"
#include "base/Logging.h"
#include "capture/CaptureOverlay.h"
#include "capture/CaptureSession.h"
#include "capture/DesktopSnapshot.h"
#include "capture/ScreenGrabber.h"
#include "capture/WindowList.h"
#include "export/ImageWork.h"
#include "settings/SettingsState.h"

namespace ivoreld
{

CaptureController::CaptureController(const AppSettings &settings, ScreenGrabber *grabber, Host host, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_grabber(grabber)
    , m_host(std::move(host))
{
    qCInfo(lcApp) << "Screen grabbing through" << m_grabber->name();
}

void CaptureController::startCapture(CaptureMode mode, int delayMs, OutputAction action)
{
    if (m_capturing) {
        if (m_captureSession) {
            qCInfo(lcCapture) << "A capture is already open; bringing it to the front";
            m_captureSession->bringToFront();
        } else {
            qCInfo(lcCapture) << "Ignoring a capture request while the screen is being captured";
        }
        return;
    }
    m_capturing = true;
    m_pendingAction = action;
    hideWindowsForCapture();

    if (delayMs > 0) {
        const int seconds = (delayMs + 999) / 1000;
        m_host.notify(tr("Capturing in %n second(s)", nullptr, seconds), captureModeLabel(mode), nullptr);
        // The notice counts down in place, a second at a time, until it is taken away below.
        for (int left = seconds - 1; left >= 1; --left) {
            QTimer::singleShot(delayMs - left * 1000, Qt::PreciseTimer, this, [this, mode, left] {
                if (m_capturing && !m_captureSession)
                    m_host.updateNotice(tr("Capturing in %n second(s)", nullptr, left), captureModeLabel(mode));
            });
        }
    }
    // The program's own notice (the countdown, or the outcome of the capture before) would be in
    // the picture: it goes as the windows went, with the same time to leave the screen.
    const int waitMs = std::max(delayMs, kMinimumCaptureDelayMs);
    QTimer::singleShot(waitMs - kMinimumCaptureDelayMs, Qt::PreciseTimer, this, [this] { m_host.closeNotice(); });
    // A precise timer: a coarse one may fire a little early, and the wait is a lower bound.
    QTimer::singleShot(waitMs, Qt::PreciseTimer, this, [this, mode] { grab(mode); });
    // Within the wait, which the timers above already count, and after the notice has been
    // told to go.
    if (mode == CaptureMode::Region || (mode == CaptureMode::Window && !m_grabber->supportsInteractive())) {
        QTimer::singleShot(0, this, [this] {
            if (m_capturing && !m_captureSession)
                prepareOverlays();
        });
    }
}

void CaptureController::grab(CaptureMode mode)
{
    // Under Wayland the desktop's own dialog picks the window: no overlay is needed.
    const bool interactive = mode == CaptureMode::Window && m_grabber->supportsInteractive();
    auto completion = [this, mode, interactive](ScreenGrabber::Result result) {
        if (result.cancelled) {
            qCInfo(lcCapture) << "The screenshot was cancelled";
            captureFinished();
            return;
        }
        if (result.denied) {
            qCWarning(lcCapture) << "The desktop refused to take a screenshot: its screenshot permission is denied";
            captureFinished();
            showScreenshotDeniedHelp(mode);
            return;
        }
        if (!result.error.isEmpty() || result.snapshot.isEmpty()) {
            m_host.notifyError(result.error.isEmpty() ? tr("The screen could not be captured.") : result.error);
            captureFinished();
            return;
        }
        onGrabbed(mode, interactive, result.snapshot);
    };
    if (interactive)
        m_grabber->grabInteractive(completion);
    else
        m_grabber->grab(completion);
}

void CaptureController::onGrabbed(CaptureMode mode, bool interactive, const DesktopSnapshot &snapshot)
{
    if (interactive) {
        captureReady(snapshot.screens().first().image, 1.0, QRect(), QRect());
        captureFinished();
        return;
    }

    switch (mode) {
    case CaptureMode::Screen: {
        QRect area;
        // A Wayland client cannot know where the pointer is outside its own windows.
        if (QGuiApplication::platformName() != QLatin1String("wayland")) {
            if (const ScreenImage *screen = snapshot.screenAt(QCursor::pos()))
                area = screen->geometry;
        }
        if (area.isEmpty() && QGuiApplication::primaryScreen())
            area = QGuiApplication::primaryScreen()->geometry();
        const QImage image = snapshot.crop(area);
        captureReady(image, area.isValid() ? double(image.width()) / area.width() : 1.0, QRect(), area);
        captureFinished();
        return;
    }
    case CaptureMode::AllScreens: {
        const QRect area = snapshot.virtualGeometry();
        const QImage image = snapshot.crop(area);
        captureReady(image, double(image.width()) / std::max(area.width(), 1), QRect(), area);
        captureFinished();
        return;
    }
    case CaptureMode::LastRegion: {
        // Only the part of the remembered region that is still on a screen counts.
        const QRect region = m_settings.lastRegion.intersected(snapshot.virtualGeometry());
        if (region.isEmpty()) {
            openOverlay(snapshot, CaptureMode::Region);
            return;
        }
        const QImage image = snapshot.crop(region);
        captureReady(image, double(image.width()) / region.width(), region, region);
        captureFinished();
        return;
    }
    case CaptureMode::Region:
    case CaptureMode::Window:
        openOverlay(snapshot, mode);
        return;
    }
}

void CaptureController::captureReady(const QImage &image, double scale, const QRect &region, const QRect &shown)
{
    rememberLastRegion(region);
    const bool toEditor = !image.isNull()
        && (m_pendingAction == OutputAction::Edit
            || (m_pendingAction == OutputAction::Default && m_settings.openEditor));
    if (!toEditor) {
        // Text is read at the size the screen showed it: the capture carries its pixel ratio.
        QImage delivered = image;
        delivered.setDevicePixelRatio(scale > 0 ? scale : 1.0);
        // A pin opens where the capture was on the screen.
        if (m_pendingAction == OutputAction::Pin && !delivered.isNull())
            m_host.pin(delivered, shown);
        else
            m_host.deliver(delivered, m_pendingAction);
        return;
    }
    annotate::EditableImage editable;
    editable.scale = scale > 0 ? scale : 1.0;
    editable.image = image;
    editable.image.setDevicePixelRatio(editable.scale);
    QTimer::singleShot(0, this, [this, editable] { m_host.openEditor(editable); });
}

void CaptureController::prepareOverlays()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        auto *overlay = new CaptureOverlay(screen, screen->geometry());
        overlay->createWindow();
        m_preparedOverlays.append(overlay);
    }
}

void CaptureController::openOverlay(const DesktopSnapshot &snapshot, CaptureMode mode)
{
    auto *session = new CaptureSession(snapshot, listWindows(),
        mode == CaptureMode::Window ? CaptureSession::Mode::Window : CaptureSession::Mode::Region, this);
    m_captureSession = session;
    session->tools()->setStyle(m_host.annotationStyle());
    session->setTextEngine(m_host.textEngine(), m_settings.textLanguages);
    session->setDefaultAction(
        m_pendingAction == OutputAction::Default && m_settings.openEditor ? OutputAction::Edit : m_pendingAction);

    connect(session, &CaptureSession::captured, this, &CaptureController::onCaptured);
    if (m_areaChoice) {
        session->setAreaOnly(true);
        connect(session, &CaptureSession::areaChosen, this, [this](const QRect &area) {
            if (!m_areaChoice)
                return;
            // Once the overlay is off the screen, so that it is not in (say) a recording's first frame.
            QTimer::singleShot(kMinimumCaptureDelayMs, Qt::PreciseTimer, this,
                [chosen = std::exchange(m_areaChoice, std::nullopt)->chosen, area] { chosen(area); });
        });
        connect(session, &CaptureSession::cancelled, this, &CaptureController::abandonAreaChoice);
    }
    session->setCustomColors(m_settings.annotationCustomColors);
    connect(session, &CaptureSession::annotationStyleChanged, this,
        [this](const annotate::Style &style) { m_host.rememberAnnotationStyle(style); });
    connect(session, &CaptureSession::customColorsChanged, this,
        [this](const QList<QColor> &colors) { m_host.rememberCustomColors(colors); });
    connect(session, &CaptureSession::editRequested, this,
        [this](const annotate::EditableImage &editable, const QRect &region) {
            rememberLastRegion(region);
            // The items stay editable in the editor: they are handed on, not burnt into the pixels.
            QTimer::singleShot(0, this, [this, editable] { m_host.openEditor(editable); });
        });
    connect(session, &CaptureSession::finished, this, [this, session] {
        session->deleteLater();
        captureFinished();
    });
    // The snapshot and the overlays' pixels are screen-sized blocks that the allocator keeps
    // for reuse once they are freed; a resident program gives them back to the system.
    connect(session, &QObject::destroyed, this, [] { releaseFreedMemory(); });
    QList<CaptureOverlay *> prepared;
    for (const QPointer<CaptureOverlay> &overlay : std::exchange(m_preparedOverlays, {}))
        prepared.append(overlay.data());
    session->start(prepared);
    // Choosing an area to record says how the recording starts, every time.
    if (session->areaOnly()) {
        session->showKeyHint();
        return;
    }
    // The hint about the keys comes once, at the first capture; F1 shows them at any time.
    if (!m_settings.captureKeyHintSeen) {
        session->showKeyHint();
        m_host.saveKeyHintSeen();
    }
}

void CaptureController::onCaptured(const QImage &image, const QRect &region, OutputAction action)
{
    rememberLastRegion(region);
    QImage delivered = image;
    if (!region.isEmpty() && !image.isNull())
        delivered.setDevicePixelRatio(qreal(image.width()) / region.width());
    if (action == OutputAction::Pin && !delivered.isNull())
        m_host.pin(delivered, region);
    else
        m_host.deliver(delivered, action);
}

void CaptureController::captureFinished()
{
    // A grab that failed before the area could be chosen gives the choice up; a chosen area is on
    // its way to whoever asked for it.
    if (m_areaChoice && !m_captureSession)
        abandonAreaChoice();
    // Prepared for an overlay that did not come (a failed grab, a region remembered).
    for (const QPointer<CaptureOverlay> &overlay : std::exchange(m_preparedOverlays, {}))
        delete overlay.data();
    m_capturing = false;
    restoreWindows();
    m_host.captureEnded();
    // After the editor a capture may open, which is already on its way: what waited comes on top.
    if (!m_heldRequests.isEmpty())
        QTimer::singleShot(0, this, &CaptureController::runHeldRequests);
}

bool CaptureController::holdWhileCapturing(const char *what, std::function<void()> request)
{
    if (!m_capturing)
        return false;
    // Held rather than ending the capture: the request comes from elsewhere (a file manager, a
    // timer, another command), and the selection the user is making is what they are doing now.
    qCInfo(lcApp) << what << "waits until the capture has ended";
    m_heldRequests.append(std::move(request));
    return true;
}

void CaptureController::runHeldRequests()
{
    // One may open a question of its own and, while it is open, another capture may begin: the
    // rest are then held again.
    const QList<std::function<void()>> held = std::exchange(m_heldRequests, {});
    for (const std::function<void()> &request : held) {
        if (m_capturing)
            m_heldRequests.append(request);
        else
            request();
    }
}

void CaptureController::hideWindowsForCapture()
{
    m_hiddenWindows.clear();
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (!window->isVisible() || qobject_cast<QMenu *>(window) || qobject_cast<CaptureOverlay *>(window))
            continue;
        // The tray icon of an XEmbed tray is a window docked in the tray host: hidden, it leaves
        // the tray and does not come back when shown again. It belongs to the desktop's tray.
        if (window->inherits("QSystemTrayIconSys"))
            continue;
        m_hiddenWindows.append(window);
        window->hide();
    }
}

void CaptureController::restoreWindows()
{
    // The host may need them off the screen a while longer: while the screen is being recorded.
    if (m_host.keepWindowsHidden())
        return;
    for (const QPointer<QWidget> &window : std::as_const(m_hiddenWindows)) {
        if (window)
            window->show();
    }
    m_hiddenWindows.clear();
}

void CaptureController::rememberLastRegion(const QRect &region)
{
    if (!region.isValid() || region.isEmpty() || region == m_settings.lastRegion)
        return;
    m_host.saveLastRegion(region);
}

void CaptureController::bringToFront()
{
    if (m_captureSession)
        m_captureSession->bringToFront();
}

bool CaptureController::cancel()
{
    if (!m_captureSession)
        return false;
    m_captureSession->cancel();
    return true;
}

void CaptureController::chooseArea(
    CaptureMode mode, std::function<void(const QRect &area)> chosen, std::function<void()> abandoned)
{
    // One capture at a time: the one that is open keeps the screen.
    if (m_capturing) {
        abandoned();
        return;
    }
    m_areaChoice = AreaChoice { std::move(chosen), std::move(abandoned) };
    startCapture(mode, 0, OutputAction::Default);
}

void CaptureController::abandonAreaChoice()
{
    if (const std::optional<AreaChoice> choice = std::exchange(m_areaChoice, std::nullopt))
        choice->abandoned();
}

void CaptureController::clearScreen(std::function<void()> cleared)
{
    m_capturing = true;
    hideWindowsForCapture();
    m_host.closeNotice();
    QTimer::singleShot(kMinimumCaptureDelayMs, Qt::PreciseTimer, this, [this, cleared = std::move(cleared)] {
        m_capturing = false;
        cleared();
        if (!m_heldRequests.isEmpty())
            QTimer::singleShot(0, this, &CaptureController::runHeldRequests);
    });
}

} // namespace ivoreld
