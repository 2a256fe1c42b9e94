// From a menu choice to the first frame of a system clip on screen, in the real window: each
// of the eight system-clip items is triggered and the clock stops when the event loop has
// painted the clip area and flushed the window (the pass that delivered its paint event).
// First, one choice made as soon as the window has painted, while the engine module is still
// loading in the background: the worst a quick user can meet. Then rounds over the eight
// items: the first round is cold (first use of the decoder, fonts of the status text); the
// best and median of the rounds after it.
//   smotrim-bench-firstframe [--runs N]
#include "Settle.h"

#include "Unit1.h"
#include "platform/Application.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Notes that the watched widget got its paint event.
class PaintSpy : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    platform::TApplication application(argc, argv);
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, QByteArray(argv[i + 1]).toInt());

    TForm1 form;
    Form1 = &form;
    PaintSpy spy;
    form.Animate1->installEventFilter(&spy);
    // Runs the event loop until Animate1 has been painted; false after 2 s without.
    const auto untilPainted = [&spy](const QElapsedTimer& clock) {
        while (!spy.painted && clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return spy.painted;
    };

    QElapsedTimer early;
    early.start();
    form.show();
    untilPainted(early);
    spy.painted = false;
    early.start();
    form.aviFindFile1->trigger();
    const bool earlyShown = untilPainted(early);
    std::printf("chosen as the window first painted (engine module still loading): %.2f ms\n",
                earlyShown ? early.nsecsElapsed() / 1e6 : -1.0);
    settle(500);
    const std::vector<QAction*> items{
        form.aviFindFolder1, form.aviFindFile1,    form.aviFindComputer1, form.aviCopyFiles1,
        form.aviCopyFile1,   form.aviRecycleFile1, form.aviEmptyRecycle1, form.aviDeleteFile1};
    std::vector<std::vector<double>> times(items.size());
    std::vector<double> paintOnly(items.size(), 1e9);
    std::vector<int> frames(items.size(), 0);
    for (int round = 0; round <= runs; ++round) {
        for (size_t i = 0; i < items.size(); ++i) {
            spy.painted = false;
            QElapsedTimer clock;
            clock.start();
            items[i]->trigger();
            const double handlerMs = clock.nsecsElapsed() / 1e6;
            frames[i] = form.Animate1->FrameCount();
            const bool shown = untilPainted(clock);
            const double ms = clock.nsecsElapsed() / 1e6;
            times[i].push_back(shown ? ms : -1);
            if (round > 0)
                paintOnly[i] = std::min(paintOnly[i], ms - handlerMs);
            settle(50);
        }
    }
    form.Animate1->removeEventFilter(&spy);

    std::printf("%-32s %6s %8s %8s %8s %12s\n", "menu item", "frames", "cold", "best", "median",
                "best paint");
    for (size_t i = 0; i < items.size(); ++i) {
        std::vector<double> warm(times[i].begin() + 1, times[i].end());
        std::sort(warm.begin(), warm.end());
        std::printf("%-32s %6d %8.2f %8.2f %8.2f %12.2f\n",
                    qPrintable(items[i]->objectName() + QLatin1Char(' ') +
                               items[i]->text().remove(QLatin1Char('&'))),
                    frames[i], times[i][0], warm.front(), warm[warm.size() / 2], paintOnly[i]);
    }
    std::printf(
        "(ms from trigger() to the pass that painted Animate1; \"best paint\": of that, the "
        "part after the handler returned)\n");
    Form1 = nullptr;
    return 0;
}
