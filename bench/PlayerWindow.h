#pragma once

#include "Settle.h"

#include "player/PictureMemory.h"
#include "player/TAnimate.h"

#include <QString>
#include <QWidget>

#include <sys/resource.h>

#include <cstdio>
#include <exception>

// The process's CPU time so far, all threads, user + system, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A shown window with a player in it, as the benchmarks that play use it: on screen and settled
// before the clip is loaded, and sized to the clip once it is.
class PlayerWindow
{
public:
    explicit PlayerWindow(const QString& title)
    {
        player::keepPictureMemoryForReuse(); // as the program does
        m_window.setWindowTitle(title);
        animate = new TAnimate(&m_window);
        animate->move(4, 4);
        m_window.resize(200, 200);
        m_window.show();
        settle(300);
    }

    // Runs `setUp` (the player's setters), then fits the window to the player; false, with the
    // reason on stderr, when the clip did not open.
    template <typename SetUp> bool load(const QString& file, SetUp setUp)
    {
        try {
            setUp(*animate);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(file), e.what());
            return false;
        }
        m_window.resize(animate->width() + 8, animate->height() + 8);
        return true;
    }

    QWidget* window() { return &m_window; }

    TAnimate* animate = nullptr; // owned by the window

private:
    QWidget m_window;
};
