#include "export/ImageWork.h"

#include <QMutex>
#include <QThreadPool>
#include <memory>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ivoreld
{

namespace
{

struct ImageWorkPool : QThreadPool {
    ImageWorkPool()
    {
        setMaxThreadCount(1);
        setObjectName(QStringLiteral("ImageWork"));
    }
};

struct ReplyLink {
    QMutex mutex;
    QObject *receiver = nullptr;
};

// Lives beside the context as its child, so that it goes when the context goes; the worker checks
// for it under the lock before posting to it.
class ReplyReceiver : public QObject
{
public:
    ReplyReceiver(QObject *context, std::shared_ptr<ReplyLink> link)
        : QObject(context)
        , m_link(std::move(link))
    {
        m_link->receiver = this;
    }
    ~ReplyReceiver() override
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->receiver = nullptr;
    }

private:
    std::shared_ptr<ReplyLink> m_link;
};

} // namespace

Q_GLOBAL_STATIC(ImageWorkPool, pool)

void startImageJob(std::function<void()> job)
{
    pool()->start([job = std::move(job)]() mutable {
        std::exchange(job, nullptr)();
        releaseFreedMemory();
    });
}

std::function<void(std::function<void()>)> replyTo(QObject *context)
{
    auto link = std::make_shared<ReplyLink>();
    new ReplyReceiver(context, link);
    return [link](std::function<void()> call) {
        QMutexLocker lock(&link->mutex);
        QObject *receiver = std::exchange(link->receiver, nullptr);
        if (!receiver)
            return;
        // Events posted to an object are dropped when it is destroyed before they are delivered.
        QMetaObject::invokeMethod(
            receiver,
            [receiver, call = std::move(call)] {
                // First, since the call may destroy the context and with it the receiver.
                receiver->deleteLater();
                call();
            },
            Qt::QueuedConnection);
    };
}

void returnLargeBlocksWhenFreed()
{
#if defined(__GLIBC__)
    // An image of 512 × 512 pixels and more; smaller blocks are cheaper to keep.
    constexpr int kLargeBlockBytes = 1 << 20;
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace ivoreld
