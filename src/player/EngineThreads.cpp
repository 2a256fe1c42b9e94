#include "player/EngineThreads.h"

#include "player/PictureMemory.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

namespace player::EngineThreads {

namespace {

// Shared by every thread that starts, waits for or is an engine thread, all of it under
// `mutex`: start() appends to `threads`, start() and endWithin() remove the entries of threads
// that have ended, and each engine thread sets its own entry's `ended`, once, as it ends.
struct Registry
{
    struct Entry
    {
        std::thread thread;
        bool ended = false;
    };

    // Joins the threads that have ended: each is past its work and about to return.
    void joinEnded()
    {
        std::erase_if(threads, [](Entry& entry) {
            if (!entry.ended)
                return false;
            entry.thread.join();
            return true;
        });
    }

    std::mutex mutex;
    std::condition_variable ended;
    std::list<Entry> threads; // a list: each thread marks its own entry, which must not move
};

// Never destroyed: a stuck thread still marks its entry when it comes back, whenever that is.
Registry& registry()
{
    static auto* const registry = new Registry;
    return *registry;
}

} // namespace

void start(std::function<void()> work)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.joinEnded();
    Registry::Entry& entry = r.threads.emplace_back();
    entry.thread = std::thread([&r, &entry, work = std::move(work)]() mutable {
        work();
        work = nullptr;
        // What the work held (a clip's decoder and pictures) is let go: its memory, kept by
        // the allocator for the next pictures, goes back to the system.
        returnPictureMemory();
        std::lock_guard lock(r.mutex);
        entry.ended = true;
        r.ended.notify_all();
    });
}

bool endWithin(QDeadlineTimer deadline)
{
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    const auto allEnded = [&r] {
        return std::all_of(r.threads.begin(), r.threads.end(),
                           [](const Registry::Entry& entry) { return entry.ended; });
    };
    if (deadline.isForever())
        r.ended.wait(lock, allEnded);
    else
        r.ended.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), allEnded);
    r.joinEnded();
    return r.threads.empty();
}

void finish(int exitCode, QDeadlineTimer deadline)
{
    if (endWithin(deadline))
        return;
    // A thread is stuck in the kernel (a read from a hung network file system) and may never
    // come back. Returning from main would run the static destructors, Qt's and FFmpeg's among
    // them, under that thread, and waiting for it would keep an invisible process alive. So
    // the process ends here, as returning would end it but without those destructors: Qt has
    // already shut down, the program writes no file, and what stdio still holds is flushed.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace player::EngineThreads
