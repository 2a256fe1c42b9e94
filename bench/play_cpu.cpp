// CPU per played frame and peak memory of the real player: a TAnimate in a shown window
// plays a clip at the clip's own rate, and the process's CPU time (all threads, user + sys)
// is divided by the frames presented on the widget's thread.
//   smotrim-bench-play [--seconds S] [--opaque] FILE     play S seconds, Repetitions 0
//   smotrim-bench-play --through [--opaque] FILE        play once through, report peak RSS
#include "PlayerWindow.h"

#include "player/EngineModule.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>

namespace {

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

double currentRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// CPU nanoseconds of each thread alive now, by name, from the scheduler's own account.
std::map<QString, double> threadCpuMs()
{
    std::map<QString, double> cpu;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile sched(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !sched.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll().trimmed()) + QLatin1Char('/') + tid;
        cpu[name] = sched.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return cpu;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    double seconds = 6;
    bool opaque = false, through = false;
    QString file;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toDouble();
        else if (args[i] == QLatin1String("--opaque"))
            opaque = true;
        else if (args[i] == QLatin1String("--through"))
            through = true;
        else
            file = args[i];
    }
    if (file.isEmpty()) {
        std::fprintf(stderr,
                     "usage: smotrim-bench-play [--seconds S] [--opaque] [--through] FILE\n");
        return 2;
    }

    PlayerWindow shown(QStringLiteral("smotrim-bench-play"));
    TAnimate* animate = shown.animate;

    // The period is the engine's, read the way the player reads it. Idle counts the engine
    // module as loaded, with no clip open.
    qint64 periodUs = 0;
    if (auto probe = player::EngineModule::openFile(file))
        periodUs = probe->info().framePeriodUs;
    const double idleRss = currentRssMiB();
    const bool loaded = shown.load(file, [&](TAnimate& player) {
        player.SetTransparent(!opaque);
        player.SetFileName(file);
    });
    if (!loaded)
        return 1;
    settle(200);
    const double loadedRss = currentRssMiB();

    int presented = 0;
    qint64 firstAt = -1, lastAt = -1;
    double worstLateMs = 0;
    QElapsedTimer clock;
    QObject::connect(animate, &TAnimate::framePresented, shown.window(), [&](int) {
        const qint64 at = clock.nsecsElapsed();
        if (firstAt < 0)
            firstAt = at;
        // How far behind its due time (k periods after the first) this frame reached the widget.
        const double lateMs = (at - firstAt) / 1e6 - presented * periodUs / 1e3;
        worstLateMs = std::max(worstLateMs, lateMs);
        lastAt = at;
        ++presented;
    });
    QObject::connect(animate, &TAnimate::stopped, &app, &QCoreApplication::quit);

    animate->SetRepetitions(through ? 1 : 0);
    const auto threadsBefore = threadCpuMs();
    const double cpuBefore = cpuSeconds();
    clock.start();
    animate->SetActive(true);
    if (!through)
        QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const auto threadsAfter = threadCpuMs();
    const double cpu = cpuSeconds() - cpuBefore;
    animate->SetActive(false);

    const QString name = QFileInfo(file).fileName();
    if (through) {
        const double peak = peakRssMiB();
        std::printf("%s: presented %d of %d frames in %.1f s; RSS idle %.1f MiB, loaded %.1f MiB, "
                    "peak %.1f MiB: %.1f MiB above idle\n",
                    qPrintable(name), presented, animate->FrameCount(), elapsed, idleRss, loadedRss,
                    peak, peak - idleRss);
        return 0;
    }

    // Expected: the frames due in the time from the first presented one to the end.
    const double span = firstAt < 0 ? 0 : elapsed - firstAt / 1e9;
    const int expected = periodUs > 0 ? int(std::floor(span * 1e6 / periodUs)) + 1 : 0;
    const double driftMs =
        presented > 1 ? (lastAt - firstAt) / 1e6 - (presented - 1) * periodUs / 1e3 : 0;
    std::printf("%-20s %dx%d %s  presented %d/%d due  cpu %.3f ms/frame  worst late %.1f ms  "
                "drift %+.1f ms\n",
                qPrintable(name), animate->FrameWidth(), animate->FrameHeight(),
                opaque ? "opaque" : "transp", presented, expected,
                presented ? cpu * 1e3 / presented : 0.0, worstLateMs, driftMs);
    // Where the time went, by thread (only threads that used a measurable share).
    QStringList parts;
    for (const auto& [thread, after] : threadsAfter) {
        const auto before = threadsBefore.find(thread);
        const double used = after - (before == threadsBefore.end() ? 0 : before->second);
        if (presented && used / presented >= 0.005)
            parts << QStringLiteral("%1 %2").arg(thread).arg(used / presented, 0, 'f', 3);
    }
    std::printf("%20s by thread (ms/frame): %s\n", "",
                qPrintable(parts.join(QStringLiteral(", "))));
    return 0;
}
