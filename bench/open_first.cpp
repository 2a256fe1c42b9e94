// Time to the first frame: opening a clip and decoding its frame 1, in process, the way the
// player does it when a clip is chosen. The first run of each clip is reported apart (cold:
// codec set-up, first touches of the file); the best and the median of the runs after it.
//   smotrim-bench-open [--runs N] FILE... [--clips]
#include "clips/CommonAVI.h"
#include "engine/Clip.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Timing
{
    double cold = 0;
    double best = 0;
    double median = 0;
    bool ok = true;
};

Timing measure(int runs, const std::function<std::unique_ptr<engine::Clip>()>& open)
{
    Timing timing;
    std::vector<double> warm;
    for (int run = 0; run <= runs; ++run) {
        const Clock::time_point t0 = Clock::now();
        std::unique_ptr<engine::Clip> clip = open();
        const QImage first = clip ? clip->frame(1) : QImage();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        timing.ok = timing.ok && !first.isNull();
        if (run == 0)
            timing.cold = ms;
        else
            warm.push_back(ms);
    }
    std::sort(warm.begin(), warm.end());
    timing.best = warm.front();
    timing.median = warm[warm.size() / 2];
    return timing;
}

void print(const QString& name, const Timing& timing)
{
    std::printf("%-28s %9.2f %9.2f %9.2f%s\n", qPrintable(name), timing.cold, timing.best,
                timing.median, timing.ok ? "" : "   (no frame: cannot open)");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 5;
    bool systemClips = false;
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--clips"))
            systemClips = true;
        else
            files << args[i];
    }

    std::printf("%-28s %9s %9s %9s\n", "clip", "cold", "best", "median");
    for (const QString& file : files)
        print(QFileInfo(file).fileName(), measure(runs, [&] { return engine::openFile(file); }));
    if (systemClips) {
        for (int clip = clips::aviFindFolder; clip <= clips::aviDeleteFile; ++clip)
            print(QStringLiteral("system clip %1 (res %2)")
                      .arg(clip)
                      .arg(clips::resourceNumber(clip)),
                  measure(runs, [clip] { return engine::openMemory(clips::clipData(clip)); }));
    }
    return 0;
}
