#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <memory>

#include "base/RecordingFormat.h"

class QTimer;

namespace ivoreld
{

class EncodingQueue;
class FrameSource;

// One screen recording: grabs the area at the frame rate on the GUI thread, hands the frames to
// the encoding thread, and ends exactly once with `finished` after stop(), at the length limit,
// or when the file cannot take more.
class Recorder : public QObject
{
    Q_OBJECT

public:
    struct Options {
        // In the root window's pixels.
        QRect area;
        QString path;
        RecordingFormat format = RecordingFormat::Mp4;
        int framesPerSecond = 30;
        bool withPointer = true;
        // Stops by itself after this long; 0: only when told.
        qint64 maxDurationMs = 0;
        int gifMaxWidth = 800;
    };
    struct Result {
        // A playable file is at `path` (it may be shorter than asked when `error` says why).
        bool ok = false;
        QString path;
        RecordingFormat format = RecordingFormat::Mp4;
        QString error;
        qint64 durationMs = 0;
        qint64 bytes = 0;
        qint64 frames = 0;
        // Grabbed, but the encoder could not keep up.
        qint64 dropped = 0;
        QSize size;
        QImage firstFrame;
        // From stop() to the file complete.
        qint64 finishingMs = 0;
    };

    static constexpr int kQueueFrames = 8;

    explicit Recorder(QObject *parent = nullptr);
    ~Recorder() override;

    // Opens the file and starts grabbing; false with `error` when it cannot (no encoder, an
    // unwritable folder). At most one recording per recorder. Frames come from the X screen.
    bool start(const Options &options, QString *error);
    // The same with frames from `frames`, which must already have one to give; `options.area`
    // then only names what is recorded.
    bool start(const Options &options, std::unique_ptr<FrameSource> frames, QString *error);
    void stop();
    bool isRecording() const { return m_recording; }
    // Recording, or writing the end of the file after a stop.
    bool isBusy() const { return m_recording || m_stopping; }
    // "Recorded 12 s, 1.8 MB": what a notice says of a finished recording.
    static QString summary(qint64 durationMs, qint64 bytes);
    // "0:07", "12:30": the time shown while recording.
    static QString clockText(qint64 elapsedMs);
    qint64 elapsedMs() const;
    const Options &options() const { return m_options; }

Q_SIGNALS:
    void finished(const ivoreld::Recorder::Result &result);

private:
    void grabFrame();
    void scheduleNextFrame(qint64 after = -1);
    void finishFile();

    Options m_options;
    std::unique_ptr<FrameSource> m_frames;
    std::unique_ptr<EncodingQueue> m_queue;
    QTimer *m_timer;
    QElapsedTimer m_clock;
    QElapsedTimer m_stopClock;
    bool m_recording = false;
    bool m_stopping = false;
    qint64 m_lastIndex = -1;
    qint64 m_lastElapsedMs = 0;
    qint64 m_grabbed = 0;
    qint64 m_dropped = 0;
    qint64 m_missed = 0;
    QImage m_firstFrame;
    // Why the frames stopped coming before the recording was stopped.
    QString m_endedReason;
};

} // namespace ivoreld

Q_DECLARE_METATYPE(ivoreld::Recorder::Result)
