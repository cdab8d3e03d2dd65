#include "export/ImageWork.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QThreadPool>
#include <cstdlib>
#include <memory>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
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

// Encoding is throughput work: with as many encoder threads as cores, the event loop that serves
// the clipboard and draws the tray, and the programs that paste, would wait for time slices behind
// it. A thread of lower priority still gets every core nobody else wants. On Linux the niceness is
// a thread's own, and the threads the encoder starts inherit it.
void lowerThisThreadsPriority()
{
#if defined(__linux__)
    constexpr int kImageWorkNiceness = 10;
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        setpriority(PRIO_PROCESS, id_t(gettid()), kImageWorkNiceness);
    }
#endif
}

} // namespace

Q_GLOBAL_STATIC(ImageWorkPool, pool)

void startImageJob(std::function<void()> job)
{
    pool()->start([job = std::move(job)]() mutable {
        lowerThisThreadsPriority();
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

namespace
{

constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kLargePages[] = "glibc.malloc.hugetlb=1";
// Set only for the restarted process: what the tunables were before ("-" when they were unset).
constexpr char kRestartMark[] = "IVORELD_TUNABLES_BEFORE_RESTART";

} // namespace

bool takeLargePagesRestart()
{
    if (!qEnvironmentVariableIsSet(kRestartMark))
        return false;
    const QByteArray before = qgetenv(kRestartMark);
    qunsetenv(kRestartMark);
    if (before == "-")
        qunsetenv(kTunables);
    else
        qputenv(kTunables, before);
    return true;
}

void restartWithLargePages(char *argv[])
{
#if defined(__GLIBC__) && defined(__linux__)
    const QByteArray tunables = qgetenv(kTunables);
    // Whoever set this themselves keeps their choice.
    if (tunables.contains("glibc.malloc.hugetlb"))
        return;
    // "always" needs no request, and "never" gives none.
    QFile policy(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!policy.open(QIODevice::ReadOnly) || !policy.readAll().contains("[madvise]"))
        return;
    const bool wasSet = qEnvironmentVariableIsSet(kTunables);
    qputenv(kRestartMark, wasSet ? tunables : QByteArray("-"));
    qputenv(kTunables, tunables.isEmpty() ? QByteArray(kLargePages) : tunables + ':' + kLargePages);
    execv("/proc/self/exe", argv);
    // Not restarted: go on as it is.
    takeLargePagesRestart();
#else
    Q_UNUSED(argv);
#endif
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace ivoreld
