#pragma once

#include <QObject>
#include <functional>
#include <utility>

namespace ivoreld
{

// Runs the job on the one thread that encodes, hashes and writes captures, so that the event loop
// keeps turning (and the clipboard keeps answering) while a large image is compressed. Jobs run one
// at a time in the order they were given: a file name found free is taken before the next save
// looks for one. The job is destroyed (and with it the images it held) before the thread returns
// the freed memory to the system.
void startImageJob(std::function<void()> job);

// A one-time way back to `context`'s thread, callable from any thread: the function it returns
// queues the given call to run there on a later turn of the event loop, unless the context has been
// destroyed by then (or is destroyed before the call runs); only the first use counts.
std::function<void(std::function<void()>)> replyTo(QObject *context);

// Runs `work` on the image thread and hands its result to `done` on the thread of `context`, on a
// later turn of its event loop, exactly once; when the context is destroyed first, `done` is
// dropped. `work` must own everything it uses: it may outlive the context.
template <typename Work, typename Done> void runImageWork(QObject *context, Work work, Done done)
{
    startImageJob([reply = replyTo(context), work = std::move(work), done = std::move(done)]() mutable {
        reply([done = std::move(done), result = work()]() mutable { done(std::move(result)); });
    });
}

// Gives the memory of freed images back to the system, where the allocator keeps it otherwise.
// Called once a capture has been delivered and its copies are gone.
void releaseFreedMemory();

// Has the allocator take large blocks (images, encoded files) from the system and give each back
// when it is freed. Left to itself, glibc raises the size it does that for to the largest block
// freed so far, so that from the second capture on every image comes from its heap and stays
// there. Called once, at the start of the process that keeps running.
void returnLargeBlocksWhenFreed();

// A fresh image costs a page fault for every 4 KiB it touches, and on virtual machines a fault
// costs as much as copying several pages: large blocks in 2 MiB pages take one fault where they
// took 512. The C library reads that setting only when a process starts, so this starts the
// program again in the same process (same arguments, environment and descriptors) with it, where
// the system offers such pages on request and the setting is not made yet; it does not return
// then. Called at the start of the process that keeps running, before it has output anything.
void restartWithLargePages(char *argv[]);

// True in a process that restartWithLargePages started, whose environment it then puts back as it
// was, so that the programs it starts do not inherit the setting. Call once, first thing.
bool takeLargePagesRestart();

} // namespace ivoreld
