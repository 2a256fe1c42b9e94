// The seam of a loop: a TAnimate in a shown window repeats frames A..B without end, and each
// presented frame is compared with its due time (k periods after the first). Reports the worst
// lateness (over all frames, and at the seams, where the play goes back from B to A: A and the
// two frames after it), the frames skipped or out of order, and the process's CPU per
// presented frame.
//   smotrim-bench-loop [--seconds S] --range A B FILE
#include "PlayerWindow.h"

#include "player/EngineModule.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    double seconds = 10;
    int first = 0, last = 0;
    QString file;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toDouble();
        else if (args[i] == QLatin1String("--range") && i + 2 < args.size()) {
            first = args[++i].toInt();
            last = args[++i].toInt();
        } else
            file = args[i];
    }
    if (file.isEmpty() || first < 1 || last < first) {
        std::fprintf(stderr, "usage: smotrim-bench-loop [--seconds S] --range A B FILE\n");
        return 2;
    }

    PlayerWindow shown(QStringLiteral("smotrim-bench-loop"));
    TAnimate* animate = shown.animate;

    qint64 periodUs = 0;
    if (auto probe = player::EngineModule::openFile(file))
        periodUs = probe->info().framePeriodUs;
    const bool loaded = shown.load(file, [&](TAnimate& player) {
        player.SetFileName(file);
        player.SetStopFrame(last);
        player.SetStartFrame(first);
        player.SetRepetitions(0);
    });
    if (!loaded)
        return 1;
    settle(2500); // the start frame is on screen (a long jump) and the machine is quiet again

    constexpr int SeamFrames = 3; // counted as the seam's: the range's first three
    int presented = 0, outOfOrder = 0, sinceSeam = -1;
    int expectedFrame = first;
    qint64 firstAt = -1;
    double worstLateMs = 0, worstSeamLateMs = 0;
    QElapsedTimer clock;
    QObject::connect(animate, &TAnimate::framePresented, shown.window(), [&](int frame) {
        const qint64 at = clock.nsecsElapsed();
        if (firstAt < 0)
            firstAt = at;
        const double lateMs = (at - firstAt) / 1e6 - presented * periodUs / 1e3;
        worstLateMs = std::max(worstLateMs, lateMs);
        // The seam's cost may show a few frames on: a reordering decoder opened again there
        // holds its first pictures back.
        if (frame == first && presented > 0)
            sinceSeam = 0;
        if (sinceSeam >= 0 && sinceSeam < SeamFrames) {
            worstSeamLateMs = std::max(worstSeamLateMs, lateMs);
            ++sinceSeam;
        }
        if (frame != expectedFrame)
            ++outOfOrder;
        expectedFrame = frame == last ? first : frame + 1;
        ++presented;
    });

    const double cpuBefore = cpuSeconds();
    clock.start();
    animate->SetActive(true);
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    animate->SetActive(false);

    const int passes = presented / (last - first + 1);
    std::printf("%-16s %d..%d  presented %d (%d passes)  out of order %d  worst late %.1f ms, "
                "at the seam %.1f ms  cpu %.3f ms/frame\n",
                qPrintable(QFileInfo(file).fileName()), first, last, presented, passes, outOfOrder,
                worstLateMs, worstSeamLateMs, presented ? cpu * 1e3 / presented : 0.0);
    return 0;
}
