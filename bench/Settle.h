#pragma once

#include <QEventLoop>
#include <QTimer>

// Lets the event loop run for a while without spinning, so that the idle time costs no CPU.
inline void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
