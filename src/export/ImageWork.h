#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace ivoreld
{

// Runs the job on the one thread that encodes, hashes and writes captures, so that the event loop
// keeps turning (and the clipboard keeps answering) while a large image is compressed. Jobs run one
// at a time in the order they were given: a file name found free is taken before the next save
// looks for one. The job is destroyed (and with it the images it held) before the thread returns
// the freed memory to the system.
void startImageJob(std::function<void()> job);

// Runs `work` on the image thread and hands its result to `done` on the thread of `context`, on a
// later turn of its event loop, exactly once; when the context is destroyed first, `done` is
// dropped. `work` must own everything it uses: it may outlive the context.
template <typename Work, typename Done> void runImageWork(QObject *context, Work work, Done done)
{
    using Result = std::invoke_result_t<Work &>;
    auto promise = std::make_shared<QPromise<Result>>();
    promise->future().then(context, [done = std::move(done)](Result result) mutable { done(std::move(result)); });
    promise->start();
    startImageJob([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
}

// Gives the memory of freed images back to the system, where the allocator keeps it otherwise.
// Called once a capture has been delivered and its copies are gone.
void releaseFreedMemory();

} // namespace ivoreld
