#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "annotate/EditableImage.h"
#include "annotate/Style.h"
#include "app/Command.h"
#include "app/Notify.h"
#include "settings/AppSettings.h"

class QImage;
class QWidget;

namespace ivoreld
{

class CaptureOverlay;
class CaptureSession;
class DesktopSnapshot;
class ScreenGrabber;
class TextEngine;

// Runs a capture from the request to the image that is ready for delivery: the wait while the
// program's windows leave the screen, the grab, the overlay where the user chooses and annotates,
// and the help when the desktop refuses screenshots. While a capture holds the screen, whatever
// would open a window or ask a question waits here until it has ended.
class CaptureController : public QObject
{
    Q_OBJECT

public:
    // What the controller needs of the program around it.
    struct Host {
        // A notice as the user's settings allow, and an error, which is always shown.
        Notify notify;
        std::function<void(const QString &text)> notifyError;
        // Puts new words into the notice on the screen (a countdown), and takes it off the screen.
        std::function<void(const QString &title, const QString &text)> updateNotice;
        std::function<void()> closeNotice;
        // Where a finished capture goes: delivered as the action says, kept above other windows at
        // `place` (logical desktop coordinates; empty: centred on the pointer), or opened in an editor.
        std::function<void(const QImage &image, OutputAction action)> deliver;
        std::function<void(const QImage &image, const QRect &place)> pin;
        std::function<void(const annotate::EditableImage &image)> openEditor;
        // The one engine every reading of the program shares: Redact in the overlay uses it.
        std::function<std::shared_ptr<TextEngine>()> textEngine;
        // The colour and size new annotations start with, and the user's choices to keep.
        std::function<annotate::Style()> annotationStyle;
        std::function<void(const annotate::Style &style)> rememberAnnotationStyle;
        std::function<void(const QList<QColor> &colors)> rememberCustomColors;
        // Writes what a capture leaves for the next ones: the region it took (a new one), and that
        // the hint about the keys has been shown.
        std::function<void(const QRect &region)> saveLastRegion;
        std::function<void()> saveKeyHintSeen;
        // True while the program's windows must stay off the screen after a capture (a recording
        // is under way or about to begin).
        std::function<bool()> keepWindowsHidden;
        // The screen is free again: no capture holds it.
        std::function<void()> captureEnded;
    };

    // The settings are the program's and outlive the controller; the grabber is not owned.
    CaptureController(const AppSettings &settings, ScreenGrabber *grabber, Host host, QObject *parent = nullptr);

    ScreenGrabber *grabber() const { return m_grabber; }

    // Takes a capture after `delayMs` (never sooner than kMinimumCaptureDelayMs) and hands it on
    // as `action` says. While one runs, a second request only brings the open overlay forward.
    void startCapture(CaptureMode mode, int delayMs, OutputAction action);
    // The desktop's own screenshot dialog, where the desktop refuses the program's screenshots.
    void captureWithDesktopTool();
    // Explains that the desktop refuses screenshots and offers the repair that fits the packaging
    // and the desktop; at most one such box is open.
    void showScreenshotDeniedHelp(CaptureMode mode);

    // A capture holds the screen: from the request until its image has been handed on.
    bool isCapturing() const { return m_capturing; }
    // Raises the overlay that is open, if any.
    void bringToFront();
    // Gives up the overlay that is open; false when none is.
    bool cancel();

    // The overlay chooses an area (a region or a window) without capturing it. `chosen` gets it
    // (logical desktop coordinates) once the overlay has left the screen; `abandoned` runs instead
    // when no area comes (the user gave up, or the screen could not be grabbed). The program's
    // windows are off the screen until restoreWindows().
    void chooseArea(CaptureMode mode, std::function<void(const QRect &area)> chosen, std::function<void()> abandoned);
    // Takes the program's windows and notice off the screen, holding the screen meanwhile, and
    // calls `cleared` once they have had the time to go. They come back with restoreWindows().
    void clearScreen(std::function<void()> cleared);
    // Shows the windows a capture hid, unless they are to stay hidden for now (see Host).
    void restoreWindows();

    // While a capture holds the screen nothing may open a window or ask a question: under the
    // full-screen overlay it could not be seen, and it would take the keys and clicks meant for
    // the capture. True when `request` was held, to run once the capture has ended.
    bool holdWhileCapturing(const char *what, std::function<void()> request);

    // At least this long between hiding the program's windows and grabbing, so that the
    // display server has taken them off the screen.
    static constexpr int kMinimumCaptureDelayMs = 200;
    static constexpr int kAskAgainTimeoutMs = 5000;

private:
    void grab(CaptureMode mode);
    void onGrabbed(CaptureMode mode, bool interactive, const DesktopSnapshot &snapshot);
    // `shown`: where the image was on the screen; `region`: the selection to remember, if any.
    void captureReady(const QImage &image, double scale, const QRect &region, const QRect &shown);
    void openOverlay(const DesktopSnapshot &snapshot, CaptureMode mode);
    // The overlays' windows are made while the capture waits for the screen to settle.
    void prepareOverlays();
    void onCaptured(const QImage &image, const QRect &region, OutputAction action);
    void captureFinished();
    void runHeldRequests();
    void hideWindowsForCapture();
    void rememberLastRegion(const QRect &region);
    // Clears the desktop's stored refusal and captures again, so that the desktop asks once more.
    void askAgain(CaptureMode mode, const QString &repairCommand);
    // The area choice ends without an area.
    void abandonAreaChoice();

    const AppSettings &m_settings;
    ScreenGrabber *m_grabber;
    Host m_host;
    bool m_capturing = false;
    OutputAction m_pendingAction = OutputAction::Default;
    QPointer<CaptureSession> m_captureSession;
    QList<QPointer<CaptureOverlay>> m_preparedOverlays;
    QList<QPointer<QWidget>> m_hiddenWindows;
    // What was asked for while the capture held the screen, in the order it came.
    QList<std::function<void()>> m_heldRequests;
    // Set while the overlay chooses an area for someone else (see chooseArea).
    struct AreaChoice {
        std::function<void(const QRect &)> chosen;
        std::function<void()> abandoned;
    };
    std::optional<AreaChoice> m_areaChoice;
};

} // namespace ivoreld
