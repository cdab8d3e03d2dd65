/*
 * Takes a screen recording from the command to the delivered file. A command enters through
 * toggle, which stores it in m_request and has the area chosen or the screen cleared; begin then
 * works out the file and the options, and startRecorder starts the recorder, on Wayland only after
 * the desktop has opened a stream. From there the request lives in m_active, until finished
 * restores the windows and copies, uploads or announces the file. Whether m_request is set, frames
 * are being taken or the file is still being written decides what a new command does.
 */
#include "app/RecordingController.h"

#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "app/CaptureController.h"
#include "app/DeliveryController.h"
#include "base/Logging.h"
#include "base/Sentence.h"
#include "export/FileNames.h"
#include "hotkeys/HotkeyManager.h"
#include "hotkeys/X11HotkeyManager.h"
#include "record/RecordingFrame.h"
#include "record/ScreenCastFrames.h"
#include "record/VideoEncoder.h"
#include "upload/UploadManager.h"

namespace ivoreld
{
namespace
{

// A prefix test, since Qt also has Wayland platform plugins with longer names, such as
// wayland-egl.
bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

RecordingController::RecordingController(const AppSettings &settings, CaptureController *capture,
    DeliveryController *delivery, UploadManager *uploads, Host host, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_capture(capture)
    , m_delivery(delivery)
    , m_uploads(uploads)
    , m_host(std::move(host))
{
    // On other platforms m_hotkeys stays null, which applyHotkeys takes as nothing to bind.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        createHotkeys();
}

// Defined here, where RecordingFrame is a complete type: the header only declares it, and the
// unique_ptr member needs its destructor.
RecordingController::~RecordingController() = default;

void RecordingController::createHotkeys()
{
    m_hotkeys = createX11HotkeyManager(this);
    connect(m_hotkeys, &HotkeyManager::activated, this,
        [this](CaptureMode mode) { Q_EMIT commandRequested(Command::record(mode)); });
    connect(m_hotkeys, &HotkeyManager::statusChanged, this, [this] {
        const HotkeyManager::Problems &problems = m_hotkeys->errors();
        for (auto it = problems.cbegin(); it != problems.cend(); ++it)
            qCWarning(lcRecord).noquote()
                << "Recording hotkey for" << captureModeName(it.key()) << "failed:" << it.value();
        if (!m_hotkeys->bindings().isEmpty())
            qCInfo(lcRecord).noquote() << "Recording hotkeys:" << m_hotkeys->describe().join(QStringLiteral("; "));
    });
}

void RecordingController::applyHotkeys()
{
    if (!m_hotkeys)
        return;
    // A key that already takes a screenshot stays with the screenshot.
    HotkeyManager::Bindings recording;
    // Compared by key, whatever the mode: if a key takes a region screenshot, it is dropped here
    // even when it was meant to record a window.
    for (auto it = m_settings.recordingHotkeys.cbegin(); it != m_settings.recordingHotkeys.cend(); ++it) {
        if (std::find(m_settings.hotkeys.cbegin(), m_settings.hotkeys.cend(), it.value()) == m_settings.hotkeys.cend())
            recording.insert(it.key(), it.value());
        else
            qCWarning(lcRecord).noquote() << "The recording hotkey" << it.value().toString()
                                          << "already takes a screenshot; it stays with the screenshot";
    }
    m_hotkeys->setBindings(recording);
}

bool RecordingController::isBusy() const
{
    // The recorder is created by the first recording, so until then it is null and these queries
    // answer idle.
    return m_recorder && m_recorder->isBusy();
}

bool RecordingController::isRecording() const
{
    return m_recorder && m_recorder->isRecording();
}

qint64 RecordingController::elapsedMs() const
{
    return m_recorder ? m_recorder->elapsedMs() : 0;
}

QString RecordingController::path() const
{
    return m_recorder ? m_recorder->options().path : QString();
}

bool RecordingController::keepsWindowsHidden() const
{
    // False again while the file is still being written: no more frames are taken then, so windows
    // cannot get into the picture.
    return isRecording() || m_request;
}

void RecordingController::finishThen(std::function<void()> next)
{
    if (!isBusy()) {
        next();
        return;
    }
    // Queued before stopping, so that it is in place whenever finished runs. If the file is
    // already being written, stop does nothing more and the callback waits for that file.
    m_afterFinish.append(std::move(next));
    stop();
}

void RecordingController::toggle(const Command &command)
{
    // The order matters: stopping comes before the checks for a new recording, so nothing that
    // would prevent a start can prevent a stop.
    if (isRecording()) {
        qCInfo(lcRecord) << "A second record command stops the recording under way";
        stop();
        return;
    }
    if (isBusy()) {
        qCInfo(lcRecord) << "The last recording is still being written; ignoring the command";
        return;
    }
    if (m_request) {
        // The area is being chosen: the same shortcut again gives up the choice.
        m_capture->cancel();
        return;
    }
    if (m_capture->isCapturing()) {
        qCInfo(lcRecord) << "Ignoring a record command while a capture is open";
        m_capture->bringToFront();
        return;
    }
    if (const QString reason = VideoEncoder::unavailableReason(); !reason.isEmpty()) {
        m_host.notifyError(reason);
        return;
    }
    const bool wayland = onWayland();
    if (QGuiApplication::platformName() != QLatin1String("xcb") && !wayland) {
        m_host.notifyError(tr("Recording the screen needs an X11 or a Wayland session; this desktop is neither."));
        return;
    }
    // The desktop shares one screen per stream; several would need several streams put together.
    if (wayland && command.mode == CaptureMode::AllScreens && QGuiApplication::screens().size() > 1) {
        m_host.notifyError(
            tr("On Wayland a recording takes one screen at a time: record a screen or a region instead."));
        return;
    }

    Request request;
    request.action = command.action;
    // The command's own format wins; the setting fills in when it names none.
    request.format = command.format.value_or(m_settings.recordingFormat);
    request.durationMs = command.durationMs;
    request.mode = command.mode;
    // Set before the area is chosen or the screen cleared: begin returns without it, and
    // keepsWindowsHidden relies on it.
    m_request = request;

    // On Wayland the desktop's own dialog picks a window to share.
    if (command.mode == CaptureMode::Region || (command.mode == CaptureMode::Window && !wayland)) {
        // The capture overlay chooses the area, as for a screenshot; it ends in beginRecording.
        m_capture->chooseArea(
            command.mode, [this](const QRect &area) { begin(area); }, [this] { m_request.reset(); });
        return;
    }
    QRect area;
    if (wayland) {
        // Left empty: all of what the desktop shares.
    } else if (command.mode == CaptureMode::AllScreens) {
        // United into one rectangle: two 1920x1080 screens side by side give 3840x1080.
        for (const QScreen *screen : QGuiApplication::screens())
            area |= screen->geometry();
    } else if (const QScreen *screen = QGuiApplication::screenAt(QCursor::pos())) {
        // The screen under the pointer is meant; the primary one stands in when the pointer is on
        // none.
        area = screen->geometry();
    } else if (QGuiApplication::primaryScreen()) {
        area = QGuiApplication::primaryScreen()->geometry();
    }
    // The program's windows leave the screen first, as for a capture.
    m_capture->clearScreen([this, area] { begin(area); });
}

void RecordingController::stop()
{
    // A choice still open is given up first; only when there was nothing to cancel does this go on
    // to the recorder.
    if (m_request && m_capture->cancel())
        return;
    if (!isRecording()) {
        qCInfo(lcRecord) << "Nothing is being recorded";
        return;
    }
    m_recorder->stop();
}

void RecordingController::begin(const QRect &area)
{
    if (!m_request)
        return;
    // Copied, not taken: m_request stays set until startRecorder, so that toggle still sees a
    // recording being prepared.
    const Request request = *m_request;

    const auto [copy, save, upload] = m_delivery->targetsFor(request.action);
    // A file on the clipboard or to keep lives in the capture folder; one that is only uploaded is
    // written to the cache and goes once the upload has its own copy.
    const QString folder = save || copy || !upload
        ? m_settings.saveDirectory
        : QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("recordings"));
    const QString baseName = expandFileNameTemplate(m_settings.fileNameTemplate, QDateTime::currentDateTime(), false);

    Recorder::Options options;
    const qreal ratio = qApp->devicePixelRatio();
    // Logical coordinates become device pixels: at a ratio of 1.5, an 800x600 area at (100, 50)
    // becomes 1200x900 at (150, 75).
    options.area = QRect((QPointF(area.topLeft()) * ratio).toPoint(), (QSizeF(area.size()) * ratio).toSize());
    options.path = uniqueFilePath(folder, baseName, recordingFormatName(request.format));
    options.format = request.format;
    options.framesPerSecond = m_settings.recordingFramesPerSecond;
    options.withPointer = m_settings.recordingShowsPointer;
    // Widened before multiplying, so that a long limit in milliseconds does not overflow 32 bits.
    options.maxDurationMs = qint64(m_settings.recordingMaxSeconds) * 1000;
    // A command can only shorten the limit: with a setting of 600 seconds, 30000 ms gives 30
    // seconds, while 900000 ms still gives 600 seconds. Zero leaves the setting as it is.
    if (request.durationMs > 0)
        options.maxDurationMs = std::min<qint64>(options.maxDurationMs, request.durationMs);
    options.gifMaxWidth = m_settings.gifMaxWidth;

    if (onWayland()) {
        // The request stays open while the desktop sets the sharing up (perhaps asking the user):
        // a second command meanwhile starts nothing new.
        ScreenCastFrames::Request cast;
        // A region is cut from a monitor's stream too; only window mode asks for a window.
        cast.source = request.mode == CaptureMode::Window ? ScreenCastSession::Source::Window
                                                          : ScreenCastSession::Source::Monitor;
        cast.withPointer = options.withPointer;
        cast.framesPerSecond = options.framesPerSecond;
        cast.area = area;
        ScreenCastFrames::open(cast, this, [this, options, area](ScreenCastFrames::Result opened) mutable {
            if (!opened.frames) {
                // Cleared before the windows are restored, because keepsWindowsHidden would
                // otherwise still answer true. A user who cancelled gets no error.
                m_request.reset();
                m_capture->restoreWindows();
                if (!opened.cancelled)
                    m_host.notifyError(endSentence(opened.error));
                return;
            }
            // The stream's own frame size replaces the scaled area, since these frames start at
            // (0, 0) whatever part of the desktop they show.
            options.area = QRect(QPoint(0, 0), opened.frames->grab().size());
            startRecorder(options, std::move(opened.frames), area);
        });
        return;
    }
    startRecorder(options, nullptr, area);
}

void RecordingController::startRecorder(
    const Recorder::Options &options, std::unique_ptr<FrameSource> frames, const QRect &area)
{
    // The request may have been given up while the desktop was opening the stream; the frames are
    // then released with the parameter.
    if (!m_request)
        return;
    // Moved to m_active because finished still needs the action for the delivery, while an empty
    // m_request tells toggle that the preparation is over.
    m_active = *std::exchange(m_request, std::nullopt);
    // Made once and reused: connecting again for each recording would run finished several times
    // for one file.
    if (!m_recorder) {
        m_recorder = new Recorder(this);
        connect(m_recorder, &Recorder::finished, this, &RecordingController::finished);
        m_clock = new QTimer(this);
        m_clock->setInterval(1000);
        connect(m_clock, &QTimer::timeout, this, [this] { m_host.clockChanged(m_recorder->elapsedMs()); });
    }
    QString error;
    const bool started
        = frames ? m_recorder->start(options, std::move(frames), &error) : m_recorder->start(options, &error);
    // The frame and the clock have not been started at this point, so only the windows need
    // restoring.
    if (!started) {
        m_capture->restoreWindows();
        m_host.notifyError(endSentence(error));
        return;
    }
    // A frame around a whole screen would have nowhere to go but into the picture; a Wayland
    // client cannot place windows of its own around an area.
    bool wholeScreen = onWayland();
    // One covered screen is enough: on two 1920x1080 screens, an area equal to the first gets no
    // frame, while an 800x600 region inside it does.
    for (const QScreen *screen : QGuiApplication::screens())
        wholeScreen |= area.contains(screen->geometry());
    if (!wholeScreen) {
        m_frame = std::make_unique<RecordingFrame>(area);
        m_frame->show();
    }
    m_clock->start();
    // The timer first fires after a second, so the start is shown by hand.
    m_host.clockChanged(0);
}

void RecordingController::finished(const Recorder::Result &result)
{
    m_frame.reset();
    m_clock->stop();
    m_host.clockChanged(-1);
    m_capture->restoreWindows();
    // Runs on every return below, after the delivery, so that a waiting quit goes on even when the
    // recording failed. The list is emptied before the calls, so a callback may queue a new one.
    const auto afterwards = qScopeGuard([this] {
        for (const std::function<void()> &next : std::exchange(m_afterFinish, {}))
            next();
    });

    // Without ok the file is unusable and is removed; ok together with an error text means a
    // shortened file that is still delivered.
    if (!result.ok) {
        QFile::remove(result.path);
        m_host.notifyError(tr("The recording failed: %1").arg(endSentence(result.error)));
        return;
    }
    // Stopped early by the file itself (a full disk): what was written is kept and delivered.
    if (!result.error.isEmpty())
        m_host.notifyError(
            tr("The recording stopped early: %1 What was recorded until then is kept.").arg(endSentence(result.error)));

    QString problem;
    const auto [copy, save, upload] = m_delivery->reachableTargets(m_active.action, &problem);
    // Not uploaded, the file stays where it was written, and the clipboard names it.
    if (!problem.isEmpty())
        problem += QLatin1Char(' ') + tr("The recording was copied to the clipboard as a file instead.");
    const QString summary = Recorder::summary(result.durationMs, result.bytes);
    const QString fileName = QFileInfo(result.path).fileName();
    // Decides who ends up with the file: when it is neither saved nor copied, startFile gets no
    // path to keep and is told so by its last argument.
    const bool keepFile = save || copy;
    if (copy) {
        // The clipboard takes ownership of the data. It carries a URL for programs that paste
        // files and the plain path for those that paste text.
        auto *data = new QMimeData;
        data->setUrls({ QUrl::fromLocalFile(result.path) });
        data->setText(result.path);
        QGuiApplication::clipboard()->setMimeData(data);
    }
    if (upload) {
        const auto [id, link] = m_uploads->startFile(result.path, recordingFormatName(result.format),
            recordingMimeType(result.format), result.size, result.firstFrame, m_settings.storagePathTemplate,
            keepFile ? result.path : QString(), !keepFile);
        // The link is known as soon as the upload starts, so it can be pasted before the upload
        // has ended; trackUpload follows the rest.
        QGuiApplication::clipboard()->setText(link);
        m_delivery->trackUpload(id, true);
        qCInfo(lcRecord).noquote() << summary << "- uploading as" << id;
        return;
    }
    // The upload was asked for but could not be reached: the notice gives the reason, and clicking
    // it opens the settings.
    if (!problem.isEmpty()) {
        m_host.notify(tr("Not uploaded"), problem, [this] { m_host.showSettings(); });
        return;
    }
    QString text;
    if (copy && save)
        text = tr("Saved as %1 and copied to the clipboard.").arg(fileName);
    else if (copy)
        text = tr("Copied to the clipboard as a file.");
    else
        text = tr("Saved as %1.").arg(fileName);
    // The summary of length and size is the title, and a click opens the file.
    m_host.notify(summary, text, DeliveryController::opener(QUrl::fromLocalFile(result.path)));
}

} // namespace ivoreld
