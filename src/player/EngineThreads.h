#pragma once

#include <QDeadlineTimer>

#include <functional>

// The engine's work (openings, jumps, plays, a loop's second decoder) runs on threads of its
// own that nobody waits for: a read from a hung disk may keep one in the kernel for ever. Each
// thread owns what it uses, shared with whoever hands it work, so it may outlive them; a
// stop token tells it that its work is no longer wanted.
namespace player::EngineThreads {

// Runs `work` on a thread of its own. What `work` holds is let go before the thread counts
// as ended.
void start(std::function<void()> work);

// Waits until every thread started here has ended or the deadline passes; true when all have.
bool endWithin(QDeadlineTimer deadline);

// The program's last step, once Qt has shut down (the window destroyed, the display let go):
// returns when every engine thread ends within `deadline`. One that does not is stuck in a
// call that cannot be interrupted, and the process ends here with `exitCode`.
void finish(int exitCode, QDeadlineTimer deadline);

} // namespace player::EngineThreads
