#pragma once

#include <QImage>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "record/VideoEncoder.h"

namespace ivoreld
{

// Feeds an encoder on a thread of its own through a queue of a few frames. When the encoder falls
// behind and the queue is full, a new frame is dropped (and counted) instead of memory growing;
// when the encoder fails (a full disk), it takes no more frames and the file is finished with
// what it has.
class EncodingQueue
{
public:
    struct Outcome {
        // The encoder wrote a file that can be played, complete or, after a failed write, up to
        // where it failed (then `error` says why).
        bool ok = false;
        QString error;
        qint64 framesWritten = 0;
    };

    // Takes the opened encoder. At most `capacity` frames wait.
    EncodingQueue(std::unique_ptr<VideoEncoder> encoder, int capacity);
    // Finishes the file first when finish() was not called.
    ~EncodingQueue();
    EncodingQueue(const EncodingQueue &) = delete;
    EncodingQueue &operator=(const EncodingQueue &) = delete;

    // False when the frame was dropped: the queue is full, or the encoder has failed.
    bool push(const QImage &frame, qint64 frameIndex);
    // The encoder failed; the error it gave is in the outcome.
    bool failed() const;
    // Writes what is queued, finishes the file, and calls `done` once on the encoding thread.
    void finish(std::function<void(Outcome)> done);

private:
    void run();

    struct Item {
        QImage frame;
        qint64 frameIndex;
    };

    std::unique_ptr<VideoEncoder> m_encoder;
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_items;
    bool m_finishing = false;
    bool m_failed = false;
    std::function<void(Outcome)> m_done;
    std::thread m_thread;
};

} // namespace ivoreld
