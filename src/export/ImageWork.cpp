#include "export/ImageWork.h"

#include <QThreadPool>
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

} // namespace

Q_GLOBAL_STATIC(ImageWorkPool, pool)

void startImageJob(std::function<void()> job)
{
    pool()->start([job = std::move(job)]() mutable {
        std::exchange(job, nullptr)();
        releaseFreedMemory();
    });
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace ivoreld
