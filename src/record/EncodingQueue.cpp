#include "record/EncodingQueue.h"

#include <QCoreApplication>

#include "base/Logging.h"

namespace ivoreld
{

EncodingQueue::EncodingQueue(std::unique_ptr<VideoEncoder> encoder, int capacity)
    : m_encoder(std::move(encoder))
    , m_capacity(std::size_t(std::max(1, capacity)))
    , m_thread([this] { run(); })
{
}

EncodingQueue::~EncodingQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

bool EncodingQueue::push(const QImage &frame, qint64 frameIndex)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_finishing || m_failed || m_items.size() >= m_capacity)
            return false;
        m_items.push_back({ frame, frameIndex });
    }
    m_wake.notify_one();
    return true;
}

bool EncodingQueue::failed() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

void EncodingQueue::finish(std::function<void(Outcome)> done)
{
    {
        std::lock_guard lock(m_mutex);
        m_done = std::move(done);
        m_finishing = true;
    }
    m_wake.notify_one();
}

void EncodingQueue::run()
{
    Outcome outcome;
    QString writeError;
    while (true) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_finishing || !m_items.empty(); });
            if (m_items.empty())
                break;
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        if (!writeError.isEmpty())
            continue;
        if (m_encoder->write(item.frame, item.frameIndex, &writeError)) {
            ++outcome.framesWritten;
        } else {
            qCWarning(lcRecord).noquote() << "Encoding stopped:" << writeError;
            std::lock_guard lock(m_mutex);
            m_failed = true;
            m_items.clear();
        }
    }
    QString finishError;
    const bool finished = m_encoder->finish(&finishError);
    m_encoder.reset();
    // A failed write (a full disk) leaves a file that ends at its last good frame, and its end
    // may not be written either: the containers are written so that what came before still plays,
    // so it is kept, and the user hears why it is short.
    outcome.ok = outcome.framesWritten > 0 && (finished || !writeError.isEmpty());
    outcome.error = !writeError.isEmpty() ? writeError : finishError;
    if (outcome.error.isEmpty() && outcome.framesWritten == 0)
        outcome.error = QCoreApplication::translate("Recording", "No frame was recorded.");
    std::function<void(Outcome)> done;
    {
        std::lock_guard lock(m_mutex);
        done = std::move(m_done);
    }
    if (done)
        done(outcome);
}

} // namespace ivoreld
