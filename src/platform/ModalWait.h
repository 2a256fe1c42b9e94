#pragma once

#include <QEventLoop>
#include <QObject>

#include <chrono>
#include <functional>

namespace platform {

// The wait of waitModally, on a loop that something already quits.
void runModalWait(QEventLoop& loop, const std::function<bool()>& done,
                  std::chrono::milliseconds waitCursorAfter);

// Waits as a modal dialog makes the user wait, for something on its way that is needed before
// the caller can go on: runs a nested event loop until `sender` emits `signal`, unless `done`
// holds already, or until the program ends (a nested loop ends with the application's). The
// windows meanwhile paint and can be closed; presses of keys, mouse buttons, touch and tablets
// go nowhere, except those on the menu's way to quitting (leadsToQuit, MenuAccess.h), so that a
// quit asked for is never lost. A wait longer than `waitCursorAfter` shows the wait cursor.
template <typename Sender, typename Signal>
void waitModally(const Sender* sender, Signal signal, const std::function<bool()>& done,
                 std::chrono::milliseconds waitCursorAfter)
{
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    runModalWait(loop, done, waitCursorAfter);
}

} // namespace platform
