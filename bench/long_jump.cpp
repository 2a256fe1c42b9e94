// A long jump seen from the window: a TAnimate in a shown window is asked for a frame far from
// its key frame while a 5 ms timer runs on the window's thread. Reports how long the setter
// took, the longest the window's thread went without running its timer (a frozen window), and
// when the frame was on screen.
//   smotrim-bench-jump FILE FRAME
#include "PlayerWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2 || args[1].toInt() < 1) {
        std::fprintf(stderr, "usage: smotrim-bench-jump FILE FRAME\n");
        return 2;
    }
    const QString file = args[0];
    const int target = args[1].toInt();

    PlayerWindow shown(QStringLiteral("smotrim-bench-jump"));
    TAnimate* animate = shown.animate;
    if (!shown.load(file, [&](TAnimate& player) { player.SetFileName(file); }))
        return 1;
    settle(300);

    QElapsedTimer clock;
    qint64 lastTick = 0, longestStall = 0, shownAt = -1;
    const qint64 before = animate->ShownFrame().cacheKey();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
        if (shownAt < 0 && animate->ShownFrame().cacheKey() != before) {
            shownAt = now;
            QTimer::singleShot(100, &app, &QCoreApplication::quit);
        }
    });
    clock.start();
    ticker.start(5);
    animate->SetStartFrame(target);
    const qint64 setterMs = clock.elapsed();
    if (animate->ShownFrame().cacheKey() != before)
        shownAt = setterMs;
    if (shownAt >= 0)
        QTimer::singleShot(100, &app, &QCoreApplication::quit);
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    app.exec();
    longestStall = std::max(longestStall, setterMs); // the setter itself holds the thread

    std::printf("%-16s frame %d: setter %lld ms, window's thread stalled at most %lld ms, frame "
                "on screen after %lld ms\n",
                qPrintable(QFileInfo(file).fileName()), target, setterMs, longestStall, shownAt);
    return 0;
}
