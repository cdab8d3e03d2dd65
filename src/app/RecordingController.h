#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/Command.h"
#include "app/Notify.h"
#include "record/Recorder.h"
#include "settings/AppSettings.h"

class QTimer;

namespace ivoreld
{

class CaptureController;
class DeliveryController;
class FrameSource;
class HotkeyManager;
class RecordingFrame;
class UploadManager;

// Records the screen, from the command through the choice of the area (the capture controller's
// overlay) and the recording itself to the delivery of the file, which goes where a capture goes:
// the clipboard, the capture folder, the storage. On X11 it also owns recording's own hotkeys.
class RecordingController : public QObject
{
    Q_OBJECT

public:
    // What the controller needs of the program around it.
    struct Host {
        // A notice as the user's settings allow, and an error, which is always shown.
        Notify notify;
        std::function<void(const QString &text)> notifyError;
        // Where the user mends what keeps a recording from being uploaded.
        std::function<void()> showSettings;
        // The recording has run for `elapsedMs` (negative: it has ended): the tray and the
        // activity line show it.
        std::function<void(qint64 elapsedMs)> clockChanged;
    };

    // The settings are the program's and outlive the controller; so do the controllers and the
    // upload manager it hands its work to (none of them is owned).
    RecordingController(const AppSettings &settings, CaptureController *capture, DeliveryController *delivery,
        UploadManager *uploads, Host host, QObject *parent = nullptr);
    ~RecordingController() override;

    // Starts a recording (after the user chose the area, for a region or a window), or stops the
    // one under way, so that the same command toggles.
    void toggle(const Command &command);
    // Stops the recording under way, or gives up the choice of its area.
    void stop();
    // Stops the recording under way and calls `next` once its file is complete; at once when no
    // recording is under way or being written.
    void finishThen(std::function<void()> next);

    // Frames are being taken or the file is still being written.
    bool isBusy() const;
    // Frames are being taken, for elapsedMs() so far.
    bool isRecording() const;
    qint64 elapsedMs() const;
    // The file being written, while busy.
    QString path() const;
    // The program's windows stay off the screen while it is being recorded or its area chosen.
    bool keepsWindowsHidden() const;

    // Binds recording's keys of the current settings (X11 only: elsewhere there are none).
    void applyHotkeys();

Q_SIGNALS:
    // One of recording's keys was pressed.
    void commandRequested(const ivoreld::Command &command);

private:
    // The area (logical desktop coordinates) is chosen: the recording starts.
    void begin(const QRect &area);
    // With frames from `frames`, or from the X screen when null.
    void startRecorder(const Recorder::Options &options, std::unique_ptr<FrameSource> frames, const QRect &area);
    void finished(const Recorder::Result &result);
    void createHotkeys();

    const AppSettings &m_settings;
    CaptureController *m_capture;
    DeliveryController *m_delivery;
    UploadManager *m_uploads;
    Host m_host;
    // Recording's keys, on X11 where recording works: grabs of their own beside the capture keys.
    HotkeyManager *m_hotkeys = nullptr;
    // What the recording asked for, from the command to the end of its delivery.
    struct Request {
        OutputAction action = OutputAction::Default;
        RecordingFormat format = RecordingFormat::Mp4;
        qint32 durationMs = 0;
        CaptureMode mode = CaptureMode::Region;
    };
    // Set while the area to record is being chosen.
    std::optional<Request> m_request;
    Request m_active;
    Recorder *m_recorder = nullptr;
    std::unique_ptr<RecordingFrame> m_frame;
    QTimer *m_clock = nullptr;
    // Runs once the recording's file is complete (a quit that waits for it).
    QList<std::function<void()>> m_afterFinish;
};

} // namespace ivoreld
