/*
 * Runs a recording from its first frame to the finished file. start() tests the source with one
 * picture, opens the encoder for that size and starts the clock; after that a one-shot timer calls
 * grabFrame(), which turns elapsed time into a frame index, pushes the picture to the encoding
 * queue and arms the timer again. The time limit, a failed queue or a source that ended lead to
 * stop(), which frees the source and lets the queue finish the file. Another recording can start
 * only once that is done.
 */
#include "record/Recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "base/Logging.h"
#include "export/ImageWork.h"
#include "record/EncodingQueue.h"
#include "record/FrameSource.h"
#include "record/ScreenFrames.h"
#include "record/VideoEncoder.h"

namespace ivoreld
{

Recorder::Recorder(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &Recorder::grabFrame);
}

Recorder::~Recorder() = default;

bool Recorder::start(const Options &options, QString *error)
{
    if (!ScreenFrames::available()) {
        *error = QCoreApplication::translate("Recording", "Recording needs an X11 session on this desktop.");
        return false;
    }
    return start(options, std::make_unique<ScreenFrames>(options.area, options.withPointer), error);
}

// The source moves into the recorder only after the encoder has opened; on an earlier failure it
// is destroyed on return.
bool Recorder::start(const Options &options, std::unique_ptr<FrameSource> frames, QString *error)
{
    // While stopping, the queue is still finishing the last file, and a new start would replace
    // it.
    if (m_recording || m_stopping) {
        *error = QCoreApplication::translate("Recording", "A recording is already under way.");
        return false;
    }
    if (const QString reason = VideoEncoder::unavailableReason(); !reason.isEmpty()) {
        *error = reason;
        return false;
    }
    if (options.area.isEmpty() || !frames) {
        *error = QCoreApplication::translate("Recording", "There is nothing to record.");
        return false;
    }
    const QString folder = QFileInfo(options.path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QCoreApplication::translate("Recording", "Could not create the folder %1.")
                     .arg(QDir::toNativeSeparators(folder));
        return false;
    }
    m_options = options;
    // The first frame tells whether the screen can be read before a file is made for it.
    const QImage first = frames->grab();
    // A PipeWire source gives null until its first picture arrives, so the caller must wait for
    // hasFrame() before passing it in.
    if (first.isNull()) {
        *error = QCoreApplication::translate("Recording", "The screen could not be read for recording.");
        return false;
    }
    std::unique_ptr<VideoEncoder> encoder = VideoEncoder::create();
    VideoEncoder::Options encoding;
    encoding.path = options.path;
    encoding.format = options.format;
    encoding.frameSize = first.size();
    encoding.framesPerSecond = options.framesPerSecond;
    encoding.gifMaxWidth = options.gifMaxWidth;
    if (!encoder->open(encoding, error)) {
        // The encoder goes first, so that it no longer has the file open when what it left is
        // removed.
        encoder.reset();
        QFile::remove(options.path);
        return false;
    }
    m_frames = std::move(frames);
    m_queue = std::make_unique<EncodingQueue>(std::move(encoder), kQueueFrames);
    m_recording = true;
    m_dropped = m_missed = 0;
    m_endedReason.clear();
    // Time starts with the first frame, grabbed anew now that the encoder, which takes a while to
    // start, is ready: the frame from before would stand for a moment long gone.
    QImage firstFrame = m_frames->grab();
    // The second grab may fail or differ in size from what the encoder was opened for. A null
    // image measures 0x0, so one comparison catches both.
    if (firstFrame.size() != first.size())
        firstFrame = first;
    m_clock.start();
    m_firstFrame = firstFrame.copy();
    m_queue->push(firstFrame, 0);
    m_lastIndex = 0;
    m_grabbed = 1;
    scheduleNextFrame();
    qCInfo(lcRecord).noquote() << "Recording" << options.area.width() << "x" << options.area.height() << "at"
                               << options.framesPerSecond << "fps into" << options.path;
    return true;
}

// Rounds to the nearest second, at least 1: 1499 ms gives 1 s, 59500 ms gives 1 min 0 s. Sizes are
// decimal, in MB from 1000000 bytes up; an empty file shows as 1 KB.
QString Recorder::summary(qint64 durationMs, qint64 bytes)
{
    const qint64 seconds = std::max<qint64>(1, (durationMs + 500) / 1000);
    const QString length = seconds < 60
        ? QCoreApplication::translate("Recording", "%1 s").arg(seconds)
        : QCoreApplication::translate("Recording", "%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    QString size;
    if (bytes >= 1000 * 1000)
        size = QCoreApplication::translate("Recording", "%1 MB").arg(QString::number(bytes / 1e6, 'f', 1));
    else
        size = QCoreApplication::translate("Recording", "%1 KB").arg(std::max<qint64>(1, (bytes + 500) / 1000));
    return QCoreApplication::translate("Recording", "Recorded %1, %2").arg(length, size);
}

// Rounds down, unlike summary(): 65999 ms gives 1:05. Minutes do not roll over into hours, so an
// hour reads 60:00.
QString Recorder::clockText(qint64 elapsedMs)
{
    const qint64 seconds = std::max<qint64>(0, elapsedMs / 1000);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// After stop() this is the file's length counted in frames, not the clock's last reading.
qint64 Recorder::elapsedMs() const
{
    return m_recording ? m_clock.elapsed() : m_lastElapsedMs;
}

void Recorder::grabFrame()
{
    if (!m_recording)
        return;
    const qint64 elapsed = m_clock.elapsed();
    if (m_options.maxDurationMs > 0 && elapsed >= m_options.maxDurationMs) {
        stop();
        return;
    }
    if (m_queue->failed()) {
        stop();
        return;
    }
    if (const QString ended = m_frames->endedReason(); !ended.isEmpty()) {
        qCWarning(lcRecord).noquote() << "The frames stopped coming:" << ended;
        m_endedReason = ended;
        stop();
        return;
    }
    // Each frame has its place in time: a timer that fires late skips a place instead of
    // stretching the video.
    const qint64 index = elapsed * m_options.framesPerSecond / 1000;
    // The timer came before the next place began, so it is armed again; indexes pushed to the
    // queue thus strictly increase.
    if (index <= m_lastIndex) {
        scheduleNextFrame();
        return;
    }
    m_missed += index - m_lastIndex - 1;
    const QImage frame = m_frames->grab();
    // The index is passed because m_lastIndex has not moved yet, and will not if the grab gave
    // null; without it the timer would aim at the place just tried.
    scheduleNextFrame(index);
    if (frame.isNull())
        return;
    // Moves on even if the queue then refuses the frame, as its place in time is used up.
    m_lastIndex = index;
    ++m_grabbed;
    if (!m_queue->push(frame, index)) {
        ++m_dropped;
        qCDebug(lcRecord) << "Dropped frame" << index << "- the encoder is behind";
    }
}

void Recorder::scheduleNextFrame(qint64 after)
{
    // At the start of the next frame's time: a timer of a fixed period drifts against the frame
    // times and would grab some at their very end, where a little lateness loses them.
    const qint64 next = std::max(after, m_lastIndex) + 1;
    // The extra millisecond makes up for the division rounding down. At 30 fps frame 4 is due at
    // 133 + 1 = 134 ms, where grabFrame() computes index 4; at 133 ms it would still get 3. A due
    // time already past gives a delay of 0.
    const qint64 due = next * 1000 / m_options.framesPerSecond + 1;
    m_timer->start(int(std::max<qint64>(0, due - m_clock.elapsed())));
}

// Returns before the file is complete; finished() reports that. A second call does nothing. With
// the last frame at index 89 and 30 fps the length is 3000 ms, whatever the clock says.
void Recorder::stop()
{
    if (!m_recording)
        return;
    m_timer->stop();
    m_recording = false;
    m_stopping = true;
    // The file lasts until the frame after the last one ends.
    m_lastElapsedMs = (m_lastIndex + 1) * 1000 / m_options.framesPerSecond;
    // Freeing the source here ends the capture at once instead of holding it until the file is
    // done.
    m_frames.reset();
    m_stopClock.start();
    finishFile();
}

void Recorder::finishFile()
{
    Result result;
    result.path = m_options.path;
    result.format = m_options.format;
    result.durationMs = m_lastElapsedMs;
    result.dropped = m_dropped;
    result.firstFrame = m_firstFrame;
    // The first frame has the size the encoder was opened with, as start() puts aside one of
    // another size.
    result.size = VideoEncoder::outputSize(
        { QString(), m_options.format, m_firstFrame.size(), m_options.framesPerSecond, m_options.gifMaxWidth });
    const qint64 grabbed = m_grabbed;
    const qint64 missed = m_missed;
    auto reply = replyTo(this);
    m_queue->finish([this, reply, result, grabbed, missed](EncodingQueue::Outcome outcome) mutable {
        reply([this, result, outcome, grabbed, missed]() mutable {
            // The queue and the flag are cleared before finished() is emitted, so a directly
            // connected slot can start the next recording.
            m_queue.reset();
            m_stopping = false;
            result.ok = outcome.ok;
            result.error = outcome.error;
            // What the file has is kept; the notice says why it is shorter than asked.
            if (result.ok && result.error.isEmpty())
                result.error = m_endedReason;
            result.frames = outcome.framesWritten;
            result.bytes = QFileInfo(result.path).size();
            result.finishingMs = m_stopClock.elapsed();
            qCInfo(lcRecord).noquote() << "Recorded" << result.frames << "frames in" << result.durationMs << "ms,"
                                       << result.dropped << "dropped," << missed << "missed by the timer," << grabbed
                                       << "grabbed," << result.bytes << "bytes; the file took" << result.finishingMs
                                       << "ms to finish" << result.error;
            Q_EMIT finished(result);
        });
    });
}

} // namespace ivoreld
