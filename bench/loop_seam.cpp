// The seam of a loop: a TAnimate in a shown window repeats frames A..B without end, and each
// presented frame is compared with its due time (k periods after the first). Reports the worst
// lateness (over all frames and at the seams, where the play goes back from B to A), the
// frames skipped or out of order, and the process's CPU per presented frame.
//   smotrim-bench-loop [--seconds S] --range A B FILE
#include "Settle.h"

#include "player/EngineModule.h"
#include "player/TAnimate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <exception>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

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

    QWidget window;
    window.setWindowTitle(QStringLiteral("smotrim-bench-loop"));
    auto* animate = new TAnimate(&window);
    animate->move(4, 4);
    window.resize(200, 200);
    window.show();
    settle(300);

    qint64 periodUs = 0;
    if (auto probe = player::EngineModule::openFile(file))
        periodUs = probe->info().framePeriodUs;
    try {
        animate->SetFileName(file);
        animate->SetStopFrame(last);
        animate->SetStartFrame(first);
        animate->SetRepetitions(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(file), e.what());
        return 1;
    }
    window.resize(animate->width() + 8, animate->height() + 8);
    settle(2500); // the start frame is on screen (a long jump) and the machine is quiet again

    int presented = 0, outOfOrder = 0;
    int expectedFrame = first;
    qint64 firstAt = -1;
    double worstLateMs = 0, worstSeamLateMs = 0;
    QElapsedTimer clock;
    QObject::connect(animate, &TAnimate::framePresented, &window, [&](int frame) {
        const qint64 at = clock.nsecsElapsed();
        if (firstAt < 0)
            firstAt = at;
        const double lateMs = (at - firstAt) / 1e6 - presented * periodUs / 1e3;
        worstLateMs = std::max(worstLateMs, lateMs);
        if (frame == first && presented > 0)
            worstSeamLateMs = std::max(worstSeamLateMs, lateMs);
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
