// The clip player's operations: sources, setters, play and stop, failures, transparency.
#include "player/TAnimate.h"

#include "clips/CommonAVI.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "player/ClipWorker.h"
#include "player/EngineModule.h"
#include "player/EngineThreads.h"
#include "player/PictureMemory.h"
#include "player/Playback.h"
#include "support/Fixtures.h"
#include "support/HeldClip.h"
#include "support/NumberedClip.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QPaintEvent>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A frame period no shorter than a 60 Hz screen's refresh, so that every frame is shown.
constexpr int EveryFrameShownUs = 17000;

int frameShown(const TAnimate& animate)
{
    return numberedFrame(animate.ShownFrame());
}

// A frame asked for (a long jump) is still on its way to the screen.
bool framePending(const TAnimate& animate)
{
    return std::holds_alternative<player::ClipPlayer::Jumping>(animate.Model().state());
}

} // namespace

namespace player {
struct ClipWorkerProbe
{
    static int mostInFlight(const ClipWorker& worker) { return worker.mostInFlight(); }
};
} // namespace player

namespace {

// The most played pictures ever on their way to the screen at once, for the clip open now.
int mostInFlight(const TAnimate& animate)
{
    return std::visit(
        [](const auto& state) {
            if constexpr (requires { state.worker; })
                return player::ClipWorkerProbe::mostInFlight(*state.worker);
            else
                return 0;
        },
        animate.Model().state());
}

// Counts the paints of a widget.
struct PaintCounter : QObject
{
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
    int paints = 0;
};

class Player : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        write("ten.avi", numberedClip(10, 16, 12, EveryFrameShownUs));
        write("five.avi", numberedClip(5, 20, 10, EveryFrameShownUs));
        write("bad.avi", QByteArray("RIFF\x10\0\0\0AVI LIST", 16));
        animate = std::make_unique<TAnimate>();
        animate->move(4, 4);
    }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void write(const char* name, const QByteArray& bytes) const
    {
        fixtures::writeFile(dir, QString::fromLatin1(name), bytes);
    }
    void load(const char* name)
    {
        animate->SetFileName(path(name));
        animate->Reset();
    }
    // Sets the range first..last and the repetitions, as the handlers do.
    void setRange(int first, int last, int repetitions)
    {
        animate->SetStopFrame(last);
        animate->SetStartFrame(first);
        animate->SetRepetitions(repetitions);
    }
    // What a limited play of first..last presents: every frame in order, each pass.
    static std::vector<int> everyFrame(int first, int last, int repetitions)
    {
        std::vector<int> frames;
        for (int r = 0; r < repetitions; ++r)
            for (int f = first; f <= last; ++f)
                frames.push_back(f);
        return frames;
    }
    // Stop during a play: the play ends at once, the start frame shows, and nothing of the
    // ended play arrives afterwards (`presented` counts the frames announced).
    void expectStopEndsThePlay(int startFrame, const int& presented)
    {
        animate->SetActive(false);
        EXPECT_FALSE(animate->Active());
        EXPECT_EQ(frameShown(*animate), startFrame);
        const int after = presented;
        QTest::qWait(30);
        EXPECT_EQ(presented, after);
        EXPECT_EQ(frameShown(*animate), startFrame);
    }
    // Plays to the end and gives the frames presented, in order; each must be the picture
    // on screen as it is announced. A play during which the machine stalled (a gap between
    // two frames long enough for the schedule to skip late ones, as a loaded machine running
    // tests side by side does now and then) is played again, twice at most, so that a frame
    // missing from the answer is one the player lost, not one the machine made late.
    std::vector<int> playToEnd()
    {
        std::vector<int> presented;
        for (int attempt = 0; attempt < 3; ++attempt) {
            presented.clear();
            player::Clock::duration longestGap{};
            player::Clock::time_point last;
            const QMetaObject::Connection counting =
                QObject::connect(animate.get(), &TAnimate::framePresented, [&](int frame) {
                    EXPECT_EQ(frameShown(*animate), frame);
                    const player::Clock::time_point now = player::Clock::now();
                    if (!presented.empty())
                        longestGap = std::max(longestGap, now - last);
                    last = now;
                    presented.push_back(frame);
                });
            QSignalSpy stopped(animate.get(), &TAnimate::stopped);
            animate->SetActive(true);
            if (animate->Active()) {
                EXPECT_TRUE(stopped.wait(10000));
            }
            QObject::disconnect(counting);
            if (longestGap < player::LateTolerance / 2)
                break;
        }
        return presented;
    }

    // Waits (bounded) until a frame asked for is on screen.
    void waitForFrame()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !framePending(*animate); }, 60000));
    }

    QTemporaryDir dir;
    std::unique_ptr<TAnimate> animate;
};

TEST_F(Player, OpeningAFileShowsItsFirstFrameAndTakesItsSize)
{
    load("ten.avi");
    EXPECT_TRUE(animate->IsOpen());
    EXPECT_EQ(animate->FileName(), path("ten.avi"));
    EXPECT_EQ(animate->CommonAVI(), 0);
    EXPECT_EQ(animate->FrameCount(), 10);
    EXPECT_EQ(animate->StartFrame(), 1);
    EXPECT_EQ(animate->StopFrame(), 10);
    EXPECT_EQ(animate->geometry(), QRect(4, 4, 16, 12));
    EXPECT_EQ(frameShown(*animate), 1);
    EXPECT_FALSE(animate->Active());
}

TEST_F(Player, SourcesReplaceEachOther)
{
    load("ten.avi");
    animate->SetCommonAVI(clips::aviFindFile);
    EXPECT_TRUE(animate->FileName().isEmpty());
    EXPECT_EQ(animate->CommonAVI(), clips::aviFindFile);
    EXPECT_TRUE(animate->IsOpen());

    animate->SetFileName(path("five.avi"));
    EXPECT_EQ(animate->CommonAVI(), clips::aviNone);
    EXPECT_EQ(animate->FrameCount(), 5);

    // The very same name: nothing happens. One that differs only in case names another file.
    animate->SetStartFrame(3);
    animate->SetFileName(path("five.avi"));
    EXPECT_EQ(animate->StartFrame(), 3);
    EXPECT_EQ(frameShown(*animate), 3);
    EXPECT_THROW(animate->SetFileName(path("Five.avi")), platform::Exception);
    EXPECT_EQ(animate->FileName(), path("five.avi"));
    animate->Reset();

    // The file is the source, so CommonAVI is 0 already: assigning 0 changes nothing.
    animate->SetCommonAVI(clips::aviNone);
    EXPECT_TRUE(animate->IsOpen());
}

// Each setter: a changed value does what stop does (frame StartFrame on screen), an
// unchanged one does nothing at all.
TEST_F(Player, SettersStopAndShowTheStartFrameOnlyWhenTheValueChanges)
{
    struct Case
    {
        const char* what;
        void (TAnimate::*set)(int);
        int value;
        int startFrame;
        int shown;
    } const cases[] = {
        {"repetitions changed", &TAnimate::SetRepetitions, 3, 1, 1},
        {"repetitions unchanged", &TAnimate::SetRepetitions, 1, 1, 10},
        {"start frame changed", &TAnimate::SetStartFrame, 4, 4, 4},
        {"start frame unchanged", &TAnimate::SetStartFrame, 1, 1, 10},
        {"stop frame changed", &TAnimate::SetStopFrame, 6, 1, 1},
        {"stop frame unchanged", &TAnimate::SetStopFrame, 10, 1, 10},
        {"start frame past the clip", &TAnimate::SetStartFrame, 40, 40, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load("ten.avi");
        animate->SetRepetitions(1);
        playToEnd(); // a play that ends by itself leaves its last frame on screen
        ASSERT_EQ(frameShown(*animate), 10);

        (animate.get()->*c.set)(c.value);
        EXPECT_EQ(animate->StartFrame(), c.startFrame);
        EXPECT_EQ(frameShown(*animate), c.shown);
        EXPECT_FALSE(animate->Active());
    }
}

TEST_F(Player, APlayPresentsEveryFrameOfTheRangeRepetitionsTimesThenEnds)
{
    struct Case
    {
        int first, last, repetitions;
    } const cases[] = {{1, 10, 1}, {3, 5, 4}, {7, 7, 2}, {1, 10, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " x" << c.repetitions);
        load("ten.avi");
        setRange(c.first, c.last, c.repetitions);
        EXPECT_EQ(playToEnd(), everyFrame(c.first, c.last, c.repetitions));
        EXPECT_FALSE(animate->Active());
        EXPECT_EQ(frameShown(*animate), c.last);
    }
}

TEST_F(Player, PlayAgainWhilePlayingChangesNothingAndStopShowsTheStartFrame)
{
    load("ten.avi");
    animate->SetStartFrame(2);
    animate->SetRepetitions(0); // without end
    int presented = 0;
    QObject::connect(animate.get(), &TAnimate::framePresented, [&] { ++presented; });
    QSignalSpy started(animate.get(), &TAnimate::started);
    animate->SetActive(true);
    ASSERT_TRUE(animate->Active());
    // Well past one pass through the clip, and still playing.
    while (presented < 25)
        ASSERT_TRUE(QSignalSpy(animate.get(), &TAnimate::framePresented).wait(5000));
    animate->SetActive(true);
    EXPECT_TRUE(animate->Active());
    EXPECT_EQ(started.count(), 1);

    expectStopEndsThePlay(2, presented);
}

TEST_F(Player, RangesOutsideTheClipAreRefusedWithoutAWord)
{
    struct Case
    {
        int first, last;
    } const cases[] = {{0, 5}, {-3, 5}, {6, 5}, {1, 11}, {11, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        load("ten.avi");
        animate->SetStopFrame(c.last);
        animate->SetStartFrame(c.first);
        animate->SetActive(true);
        EXPECT_FALSE(animate->Active());
    }
}

TEST_F(Player, AFileThatFailsBringsThePreviousSourceBackClosed)
{
    load("ten.avi");
    animate->SetRepetitions(1);
    try {
        animate->SetFileName(path("bad.avi"));
        FAIL() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot open AVI"));
    }
    EXPECT_EQ(animate->FileName(), path("ten.avi"));
    EXPECT_FALSE(animate->IsOpen());
    EXPECT_TRUE(animate->ShownFrame().isNull());

    // The next play opens the previous clip again without a word.
    const std::vector<int> presented = playToEnd();
    EXPECT_EQ(presented.size(), 10u);
    EXPECT_EQ(animate->StopFrame(), 10);

    // A file that does not exist fails the same way.
    EXPECT_THROW(animate->SetFileName(path("missing.avi")), platform::Exception);
    EXPECT_EQ(animate->FileName(), path("ten.avi"));
}

TEST_F(Player, ASystemClipThatFailsStaysTheSource)
{
    load("ten.avi");
    EXPECT_THROW(animate->SetCommonAVI(42), platform::Exception);
    EXPECT_EQ(animate->CommonAVI(), 42);
    EXPECT_TRUE(animate->FileName().isEmpty());
    EXPECT_FALSE(animate->IsOpen());
    EXPECT_THROW(animate->SetStartFrame(3), platform::Exception); // tries it again
}

TEST_F(Player, ChangingTransparencyReopensTheClipOverItsWholeRange)
{
    load("ten.avi");
    const QRgb window = animate->palette().color(QPalette::Window).rgb();
    EXPECT_EQ(animate->ShownFrame().pixel(0, 0), window); // transparent by default

    animate->SetStopFrame(8);
    animate->SetStartFrame(3);
    animate->SetRepetitions(2);
    animate->SetTransparent(true); // unchanged: nothing happens
    EXPECT_EQ(animate->StartFrame(), 3);

    animate->SetTransparent(false);
    EXPECT_EQ(animate->StartFrame(), 1);
    EXPECT_EQ(animate->StopFrame(), 10);
    EXPECT_EQ(animate->Repetitions(), 2);
    EXPECT_EQ(animate->ShownFrame().pixel(0, 0), NumberedClipBackground | 0xff000000u);
    EXPECT_EQ(frameShown(*animate), 1);

    // A playing clip starts again from frame 1.
    animate->SetStartFrame(6);
    animate->SetRepetitions(0);
    std::vector<int> presented;
    QObject::connect(animate.get(), &TAnimate::framePresented,
                     [&](int frame) { presented.push_back(frame); });
    animate->SetActive(true);
    animate->SetTransparent(true);
    EXPECT_TRUE(animate->Active());
    while (presented.empty() || presented.back() < 6)
        ASSERT_TRUE(QSignalSpy(animate.get(), &TAnimate::framePresented).wait(5000));
    EXPECT_EQ(presented.front(), 1);
}

// A transparent clip shows no pixel of its key colour: not the first frame, not a played one.
// Widths of 16 and 20 pixels: decoded rows are padded, so for 20 their layout differs from
// that of a picture Qt makes.
TEST_F(Player, TransparentPicturesAreKeyedWhateverTheirWidth)
{
    const QRgb window = animate->palette().color(QPalette::Window).rgb();
    for (const char* name : {"ten.avi", "five.avi"}) {
        SCOPED_TRACE(name);
        load(name);
        animate->SetRepetitions(1);
        auto expectKeyed = [&] {
            const QImage shown = animate->ShownFrame();
            EXPECT_EQ(shown.pixel(0, 0), window);
            bool keyLeft = false;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    keyLeft |= shown.pixel(x, y) == (NumberedClipBackground | 0xff000000u);
            EXPECT_FALSE(keyLeft);
        };
        expectKeyed();
        const QMetaObject::Connection checking =
            QObject::connect(animate.get(), &TAnimate::framePresented, expectKeyed);
        EXPECT_FALSE(playToEnd().empty());
        QObject::disconnect(checking);
    }
}

// A clip whose header claims a frame smaller than its pictures: the player holds only the
// part of each picture that shows (no larger than the frame and 31 pixels), every frame of a
// play shows its own picture, and the background, the colour of the whole first picture's
// top-left pixel, is keyed away.
TEST_F(Player, PicturesLargerThanTheFrameAreHeldOnlyWhereTheyShow)
{
    QByteArray avi = numberedClip(10, 64, 48, EveryFrameShownUs);
    qToLittleEndian<quint32>(16, avi.data() + 64); // the main header's width and height
    qToLittleEndian<quint32>(12, avi.data() + 68);
    write("large.avi", avi);
    load("large.avi");
    ASSERT_EQ(animate->FrameWidth(), 16);
    ASSERT_EQ(animate->FrameHeight(), 12);
    animate->SetRepetitions(1);
    const QRgb window = animate->palette().color(QPalette::Window).rgb();
    auto expectPart = [&] {
        const QImage shown = animate->ShownFrame();
        EXPECT_LE(shown.width(), 16 + 31);
        EXPECT_LE(shown.height(), 12 + 31);
        EXPECT_EQ(shown.pixel(0, 0), window);
    };
    expectPart();
    EXPECT_EQ(frameShown(*animate), 1);
    const QMetaObject::Connection checking =
        QObject::connect(animate.get(), &TAnimate::framePresented, expectPart);
    EXPECT_EQ(playToEnd(), everyFrame(1, 10, 1));
    QObject::disconnect(checking);
}

TEST_F(Player, DestroyingAPlayingPlayerIsSafe)
{
    load("ten.avi");
    animate->SetActive(true);
    ASSERT_TRUE(animate->Active());
    QTest::qWait(5);
    animate.reset();
}

// ---- The engine's thread ----------------------------------------------------------------

// Frames far from the clip's only key frame: going back to the range's first frame at each
// pass must still present every frame, in order, with its own picture.
TEST_F(Player, ALoopFarFromItsKeyFramePresentsEveryFrameOfEveryPass)
{
    write("long.avi", numberedClip(200, 16, 12, EveryFrameShownUs));
    struct Case
    {
        int first, last, repetitions;
    } const cases[] = {{180, 185, 4}, {150, 199, 2}, {190, 190, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " x" << c.repetitions);
        load("long.avi");
        setRange(c.first, c.last, c.repetitions);
        EXPECT_EQ(playToEnd(), everyFrame(c.first, c.last, c.repetitions));
    }
}

// The threads that read and decode a clip run in the engine's sandbox: the engine thread and,
// while a loop plays, the seam's, which opens its decoder from the file already open. The
// window's thread is not confined.
TEST_F(Player, TheEngineAndSeamThreadsAreConfinedAndTheWindowsIsNot)
{
    write("long.avi", numberedClip(60, 16, 12, EveryFrameShownUs));
    load("long.avi");
    setRange(40, 50, 0);
    std::vector<int> presented;
    QObject::connect(animate.get(), &TAnimate::framePresented,
                     [&](int frame) { presented.push_back(frame); });
    animate->SetActive(true);
    // Back at the range's first frame twice: the seam has served and is ready again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::count(presented.begin(), presented.end(), 40) >= 3; }, 20000));
    std::vector<int> confined;
    for (const int id : fixtures::threadIds()) {
        if (fixtures::seccompMode(id) == 2)
            confined.push_back(id);
    }
    animate->SetActive(false);
    EXPECT_EQ(fixtures::seccompMode(gettid()), 0);
    EXPECT_GE(confined.size(), 2u);
    EXPECT_EQ(presented.front(), 40);
    // Which frames each pass shows is the loop tests' business (a loaded machine may skip
    // late ones): here, only that the confined threads played the range.
    EXPECT_TRUE(std::all_of(presented.begin(), presented.end(),
                            [](int frame) { return frame >= 40 && frame <= 50; }));
}

// Loops of different ranges played one after the other, each going back to its first frame:
// one seam worker serves them all, so the clip's confined threads are two, the engine's and
// the seam's, however many loops play.
TEST_F(Player, OneSeamWorkerServesEveryLoopOfAClip)
{
    const auto confined = [] {
        std::set<int> ids;
        for (const int id : fixtures::threadIds()) {
            if (fixtures::seccompMode(id) == 2)
                ids.insert(id);
        }
        return ids;
    };
    const std::set<int> before = confined();
    write("long.avi", numberedClip(60, 16, 12, EveryFrameShownUs));
    load("long.avi");
    std::set<int> seen;
    QObject::connect(animate.get(), &TAnimate::framePresented, [&] {
        for (const int id : confined())
            seen.insert(id);
    });
    for (const int first : {40, 30, 20, 40, 50}) {
        SCOPED_TRACE(first);
        setRange(first, first + 4, 3);
        EXPECT_EQ(playToEnd(), everyFrame(first, first + 4, 3));
    }
    std::erase_if(seen, [&](int id) { return before.contains(id); });
    EXPECT_EQ(seen.size(), 2u);
}

// The allocator keeps a playing clip's picture memory for its next pictures; once the clip is
// let go and its threads have ended, that memory is the system's again.
TEST_F(Player, AClipLetGoGivesItsPictureMemoryBack)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep freed memory by design";
#endif
    const auto residentMiB = [] {
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly))
            return qint64(-1);
        const QList<QByteArray> fields = statm.readAll().split(' ');
        return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) / (1 << 20)
                                 : qint64(-1);
    };
    player::keepPictureMemoryForReuse();
    // 2000 x 2000 pictures: 15 MiB each as RGB32, served from the allocator's heaps.
    write("large.avi", numberedClip(12, 2000, 2000, EveryFrameShownUs));
    const qint64 before = residentMiB();
    load("large.avi");
    setRange(1, 12, 1);
    EXPECT_EQ(playToEnd(), everyFrame(1, 12, 1));
    const qint64 playing = residentMiB();
    animate.reset();
    ASSERT_TRUE(player::EngineThreads::endWithin(QDeadlineTimer(20000)));
    const qint64 after = residentMiB();
    ASSERT_GT(playing - before, 30) << "the play took less memory than the test needs";
    EXPECT_LT(after - before, 10) << "before " << before << " MiB, playing " << playing
                                  << " MiB, after " << after << " MiB";
}

// A clip that claims a frame every microsecond: the window cannot paint that fast, so the
// play skips pictures on the way rather than queue them, and Stop still ends it at once.
TEST_F(Player, AFloodOfFramesKeepsFewPicturesInFlightAndStopsAtOnce)
{
    write("flood.avi", numberedClip(10, 16, 12, 1));
    load("flood.avi");
    animate->SetStartFrame(2);
    animate->show(); // painting each picture makes the window the slow side
    ASSERT_TRUE(QTest::qWaitForWindowExposed(animate.get()));
    int presented = 0;
    QObject::connect(animate.get(), &TAnimate::framePresented, [&] { ++presented; });
    animate->SetActive(true);
    QTest::qWait(2000);
    EXPECT_TRUE(animate->Active());
    EXPECT_GT(presented, 0);
    EXPECT_LE(mostInFlight(*animate), player::ClipWorker::MaxInFlight);
    expectStopEndsThePlay(2, presented);

    // A limited play at that rate ends by itself, its last frame on screen.
    animate->SetRepetitions(200000); // two seconds' worth
    const std::vector<int> played = playToEnd();
    ASSERT_FALSE(played.empty());
    EXPECT_LT(played.size(), 9u * 200000);
    EXPECT_EQ(played.back(), 10);
    EXPECT_EQ(frameShown(*animate), 10);
    EXPECT_LE(mostInFlight(*animate), player::ClipWorker::MaxInFlight);
}

// Zero-length chunks hold the picture before them: each such frame is announced on time, but
// the picture is painted only when it changes.
// A flood of pictures too large to hold two of on their way: one at a time goes, and the next
// is made only once the window has let go of the one before, so that no more than the picture
// on screen and the one being made are alive.
TEST_F(Player, LargePicturesGoToTheWindowOneAtATime)
{
    constexpr int Side = 2048; // 16 MiB a picture
    ASSERT_EQ(player::ClipWorker::inFlightLimit(qsizetype(Side) * Side * 4), 1);
    write("large.avi", numberedClip(4, Side, Side, 1));
    load("large.avi");
    animate->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(animate.get()));
    int presented = 0;
    QObject::connect(animate.get(), &TAnimate::framePresented, [&] { ++presented; });
    animate->SetActive(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented >= 20; }, 20000));
    EXPECT_EQ(mostInFlight(*animate), 1);
    // Stop: the start frame, a large one, may come after a wait; nothing of the play after it.
    animate->SetActive(false);
    EXPECT_FALSE(animate->Active());
    const int after = presented;
    waitForFrame();
    EXPECT_EQ(frameShown(*animate), 1);
    EXPECT_EQ(presented, after);
}

TEST_F(Player, AHeldPictureIsAnnouncedButNotPaintedAgain)
{
    const std::vector<int> pictures{1, 0, 0, 4, 0, 0, 7, 0, 0, 0};
    write("held.avi", numberedClip(pictures, 16, 12, EveryFrameShownUs));
    load("held.avi");
    animate->SetRepetitions(1);
    animate->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(animate.get()));
    QTest::qWait(20);
    const PaintCounter painted(animate.get());
    std::vector<int> presented;
    QObject::connect(animate.get(), &TAnimate::framePresented, [&](int frame) {
        int held = 0;
        for (int k = 1; k <= frame; ++k)
            held = pictures[size_t(k - 1)] ? pictures[size_t(k - 1)] : held;
        EXPECT_EQ(frameShown(*animate), held) << frame;
        presented.push_back(frame);
    });
    QSignalSpy stopped(animate.get(), &TAnimate::stopped);
    animate->SetActive(true);
    ASSERT_TRUE(stopped.wait(10000));
    EXPECT_EQ(presented, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Pictures 4 and 7, and 1 again at most (it was on screen before the play).
    EXPECT_GE(painted.paints, 2);
    EXPECT_LE(painted.paints, 3);
}

// An engine module from another build of smotrim is refused at load, saying which file and
// why, before any of its entry points is called: one with no interface version, another one,
// or built against a Qt this one cannot run. A module of this interface version built against
// this Qt, or an older one of the same major version, is taken, and so is the module built here.
TEST(EngineModule, AModuleOfAnotherVersionIsRefusedSayingWhy)
{
    const auto otherInterface = [](int version) {
        return QStringLiteral("is of interface version %1, this smotrim needs version %2")
            .arg(version)
            .arg(clip::InterfaceVersion);
    };
    struct Case
    {
        const char* module;
        QString reason; // empty: taken
    } const cases[] = {
        {FAKE_ENGINE_UNVERSIONED, QStringLiteral("has no interface version")},
        {FAKE_ENGINE_OLDER, otherInterface(clip::InterfaceVersion - 1)},
        {FAKE_ENGINE_NEWER, otherInterface(clip::InterfaceVersion + 1)},
        {FAKE_ENGINE_NEWER_QT, QStringLiteral("was built against Qt 6.%1.")
                                   .arg(QLibraryInfo::version().minorVersion() + 1)},
        {FAKE_ENGINE_QT5, QStringLiteral("was built against Qt 5.")},
        {FAKE_ENGINE_OLDER_QT, {}},
        {FAKE_ENGINE_CURRENT, {}},
        {SMOTRIM_ENGINE_MODULE_FILE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        const QString whyNot = player::EngineModule::whyNotUsable(QString::fromUtf8(c.module));
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(whyNot.isEmpty()) << whyNot.toStdString();
        } else {
            EXPECT_TRUE(whyNot.startsWith(QString::fromUtf8(c.module) + QLatin1Char(' ')))
                << whyNot.toStdString();
            EXPECT_TRUE(whyNot.contains(c.reason)) << whyNot.toStdString();
        }
    }
}

// While the engine's thread is held in a long jump, the window's thread goes on; of the frames
// asked for meanwhile only the latest is decoded and shown, and the jump in progress is
// abandoned for it.
TEST(ClipWorker, AJumpInProgressLeavesTheWindowFreeAndTheLatestFrameAskedForWins)
{
    auto gate = std::make_shared<HeldClip::Gate>();
    gate->held = {100, 150, 200};
    player::ClipWorker worker([gate](std::stop_token) { return std::make_unique<HeldClip>(gate); },
                              false, 0);
    ASSERT_TRUE(worker.waitDecided(QDeadlineTimer(20000)));
    ASSERT_TRUE(worker.isOpen());
    EXPECT_EQ(numberedFrame(worker.takeFirstPicture()), 1);
    std::vector<int> shown;
    QObject::connect(&worker, &player::ClipWorker::shown, [&](int, const QImage& picture, qint64) {
        shown.push_back(numberedFrame(picture));
    });

    worker.show(100);
    EXPECT_FALSE(worker.waitShown(QDeadlineTimer(20)));
    worker.show(150);
    worker.show(200);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    // The window's timer runs while the engine gives up 100 and is held at 200.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ticks > 0 && gate->holding() && !gate->abandonedSoFar().empty(); }, 20000));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(gate->abandonedSoFar(), std::vector<int>{100});
    gate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 20000));
    QTest::qWait(20);
    EXPECT_EQ(shown, std::vector<int>{200});
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->decoded, (std::vector<int>{1, 200}));
}

// A worker of a held clip, opened.
std::unique_ptr<player::ClipWorker> heldWorker(const std::shared_ptr<HeldClip::Gate>& gate)
{
    auto worker = std::make_unique<player::ClipWorker>(
        [gate](std::stop_token) { return std::make_unique<HeldClip>(gate); }, false, 0);
    EXPECT_TRUE(worker->waitDecided(QDeadlineTimer(20000)));
    EXPECT_TRUE(worker->isOpen());
    return worker;
}

// What a worker emits, as frame numbers.
struct Emitted
{
    explicit Emitted(player::ClipWorker& worker)
    {
        QObject::connect(&worker, &player::ClipWorker::shown,
                         [this](int frame, const QImage&, qint64) { shown.push_back(frame); });
        QObject::connect(&worker, &player::ClipWorker::presented,
                         [this](int frame, const QImage&, qint64) { presented.push_back(frame); });
        QObject::connect(&worker, &player::ClipWorker::started, [this] { ++started; });
        QObject::connect(&worker, &player::ClipWorker::playEnded, [this] { ++ended; });
    }
    std::vector<int> shown, presented;
    int started = 0, ended = 0;
};

// Answers already on their way when a newer request comes are dropped, whatever they are: a
// frame shown but not yet delivered, a play's pictures made ahead and waiting for their time,
// its end. The pictures dropped free their room: the next play gets all of its frames.
TEST(ClipWorker, AnswersOfAnOlderGenerationNeverReachTheSignals)
{
    auto gate = std::make_shared<HeldClip::Gate>();
    const std::unique_ptr<player::ClipWorker> worker = heldWorker(gate);
    Emitted emitted(*worker);

    worker->show(5);
    ASSERT_TRUE(worker->waitShown(QDeadlineTimer(20000)));
    constexpr qint64 PeriodUs = 200000;
    worker->play({1, 4, 1, PeriodUs, 0});
    // Frame 1 is due at once; 2 is made ahead and waits, 3 too once 1 is let go.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(gate->mutex);
            return !emitted.presented.empty() && gate->decoded.size() >= 4;
        },
        20000));
    worker->stop();
    QTest::qWait(4 * PeriodUs / 1000); // past the stopped play's end
    EXPECT_EQ(emitted.shown, std::vector<int>{});
    EXPECT_EQ(emitted.presented, std::vector<int>{1});
    EXPECT_EQ(emitted.started, 1);
    EXPECT_EQ(emitted.ended, 0);

    worker->play({1, 3, 2, 1000, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return emitted.ended == 1; }, 20000));
    EXPECT_EQ(emitted.presented, (std::vector<int>{1, 1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(emitted.started, 2);
}

// A play's pictures are in the window's hands before their time, and each is presented in
// order and not before it is due: k periods after the first at the earliest.
TEST(ClipWorker, PicturesMadeAheadArePresentedInOrderAtTheirTime)
{
    auto gate = std::make_shared<HeldClip::Gate>();
    const std::unique_ptr<player::ClipWorker> worker = heldWorker(gate);
    constexpr int Frames = 8;
    constexpr auto Period = 30ms;
    std::vector<int> presented;
    std::vector<player::Clock::time_point> times;
    std::vector<bool> nextMade;
    QObject::connect(worker.get(), &player::ClipWorker::presented,
                     [&](int frame, const QImage& picture, qint64) {
                         times.push_back(player::Clock::now());
                         presented.push_back(frame);
                         EXPECT_EQ(numberedFrame(picture), frame);
                         std::lock_guard lock(gate->mutex);
                         nextMade.push_back(
                             std::count(gate->decoded.begin(), gate->decoded.end(), frame + 1) > 0);
                     });
    QSignalSpy ended(worker.get(), &player::ClipWorker::playEnded);
    const player::Clock::time_point asked = player::Clock::now();
    worker->play({1, Frames, 1, std::chrono::microseconds(Period).count(), 0});
    ASSERT_TRUE(ended.wait(20000));
    std::vector<int> everyFrame(Frames);
    std::iota(everyFrame.begin(), everyFrame.end(), 1);
    ASSERT_EQ(presented, everyFrame);
    for (int k = 1; k < Frames; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_GE(times[size_t(k)], asked + k * Period);
        // Made while the frame before waited for its time (the first is due at once).
        if (k < Frames - 1) {
            EXPECT_TRUE(nextMade[size_t(k)]);
        }
    }
    EXPECT_GE(player::Clock::now(), asked + Frames * Period);
}

// While a play's next picture waits for its time, an hour on, a frame asked for is shown as
// soon as it is decoded: the wait for that time holds back nothing due before it.
TEST(ClipWorker, AFrameAskedForWhileAPictureWaitsForItsTimeIsShownAtOnce)
{
    auto gate = std::make_shared<HeldClip::Gate>();
    const std::unique_ptr<player::ClipWorker> worker = heldWorker(gate);
    Emitted emitted(*worker);
    constexpr qint64 HourUs = 3600LL * 1000 * 1000;
    worker->play({1, 3, 1, HourUs, 0});
    // Frame 1 is due at once, 2 is made and waits (the opening made 1 before them).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(gate->mutex);
            return emitted.presented.size() == 1 && gate->decoded.size() >= 3;
        },
        20000));
    worker->show(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !emitted.shown.empty(); }, 20000));
    EXPECT_EQ(emitted.shown, std::vector<int>{3});
    EXPECT_EQ(emitted.presented, std::vector<int>{1});
}

// A clip whose pictures, of the size it is given, say how many of them are alive at once.
class CountedClip : public HeldClip
{
public:
    struct Count
    {
        std::atomic<int> alive = 0;
        std::atomic<int> most = 0;
    };
    CountedClip(std::shared_ptr<Gate> gate, int side, std::shared_ptr<Count> count)
        : HeldClip(std::move(gate)), m_side(side), m_count(std::move(count))
    {
    }
    QImage frame(int n, std::stop_token stop) override
    {
        if (HeldClip::frame(n, stop).isNull())
            return {};
        const int alive = ++m_count->alive;
        m_count->most = std::max<int>(m_count->most, alive);
        auto* pixels = new uchar[size_t(m_side) * m_side * 4];
        return QImage(
            pixels, m_side, m_side, m_side * 4, QImage::Format_RGB32,
            [](void* data) {
                auto* owner = static_cast<std::pair<uchar*, Count*>*>(data);
                --owner->second->alive;
                delete[] owner->first;
                delete owner;
            },
            new std::pair<uchar*, Count*>(pixels, m_count.get()));
    }

private:
    const int m_side;
    const std::shared_ptr<Count> m_count;
};

// A flood of frames to a window slower than the play: the picture on screen and those made
// for it stay within the bound, three of small pictures and two of large ones.
TEST(ClipWorker, PicturesAliveAtOnceStayWithinTheBound)
{
    struct Case
    {
        int side;
        int most;
    } const cases[] = {{8, 1 + player::ClipWorker::MaxInFlight}, {2048, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        auto gate = std::make_shared<HeldClip::Gate>();
        auto count = std::make_shared<CountedClip::Count>();
        player::ClipWorker worker(
            [&](std::stop_token) { return std::make_unique<CountedClip>(gate, c.side, count); },
            false, 0);
        ASSERT_TRUE(worker.waitDecided(QDeadlineTimer(20000)));
        worker.takeFirstPicture(); // let go: the bound is the play's
        QImage onScreen;
        int presented = 0;
        QObject::connect(&worker, &player::ClipWorker::presented,
                         [&](int, const QImage& picture, qint64) {
                             onScreen = picture;
                             ++presented;
                             std::this_thread::sleep_for(2ms); // a slow paint
                         });
        worker.play({1, 250, 0, 100, 0});
        ASSERT_TRUE(QTest::qWaitFor([&] { return presented >= 50; }, 20000));
        worker.stop();
        EXPECT_LE(count->most.load(), c.most);
        EXPECT_GE(count->most.load(), 2);
    }
}

// Frames due every millisecond on a screen that refreshes every 10: one picture goes to it per
// refresh, the last frame due by then, and only the pictures that go are decoded; the play
// still ends with its last frame, once it is due. A screen that always has room gets every
// picture ahead of its time, which is what it is told.
TEST(Playback, FramesDueFasterThanTheScreenRefreshesGoOnePerRefresh)
{
    struct Screen : player::PlaybackSink
    {
        bool waitUntil(player::Clock::time_point due) override
        {
            std::this_thread::sleep_until(due);
            return true;
        }
        Room waitForRoom(player::Clock::time_point) override { return Room::Free; }
        void present(int frame, const QImage& picture, qint64,
                     player::Clock::time_point due) override
        {
            EXPECT_EQ(numberedFrame(picture), frame);
            frames.push_back(frame);
            dues.push_back(due);
        }
        void finished(player::Clock::time_point due) override { end = due; }

        std::vector<int> frames;
        std::vector<player::Clock::time_point> dues;
        std::optional<player::Clock::time_point> end;
    } screen;
    auto gate = std::make_shared<HeldClip::Gate>();
    std::unique_ptr<clip::ClipDecoder> clip = std::make_unique<HeldClip>(gate);
    player::play(clip, {1, 200, 1, 1000, 10000}, screen, nullptr, {});
    ASSERT_TRUE(screen.end.has_value());
    ASSERT_FALSE(screen.frames.empty());
    EXPECT_EQ(screen.frames.front(), 1);
    EXPECT_EQ(screen.frames.back(), 200);
    EXPECT_TRUE(std::is_sorted(screen.frames.begin(), screen.frames.end()));
    // 200 ms of frames, one picture every 10 ms at most, each at its frame's time.
    EXPECT_LE(screen.frames.size(), 22u);
    const player::Clock::time_point start = screen.dues.front();
    for (size_t i = 1; i < screen.dues.size(); ++i) {
        SCOPED_TRACE(screen.frames[i]);
        EXPECT_GE(screen.dues[i] - screen.dues[i - 1], std::chrono::milliseconds(10));
        EXPECT_EQ(screen.dues[i],
                  std::max(start + (screen.frames[i] - 1) * 1ms, screen.dues[i - 1] + 10ms));
    }
    EXPECT_EQ(*screen.end, start + 200ms);
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->decoded, screen.frames);
}

// A screen with room for one picture, made as the one before it goes to the screen at its time:
// there the display server is busy putting that picture on screen, and the play's next decode
// waits for it to settle when its picture is due well after that; one due sooner is made at
// once.
TEST(Playback, TheNextDecodeLetsTheScreenSettleUnlessItsPictureIsDueSoon)
{
    struct Screen : player::PlaybackSink
    {
        bool waitUntil(player::Clock::time_point until) override
        {
            waits.push_back(until - roomAt);
            std::this_thread::sleep_until(until);
            return true;
        }
        Room waitForRoom(player::Clock::time_point) override
        {
            std::this_thread::sleep_until(lastDue);
            roomAt = player::Clock::now();
            return Room::Free;
        }
        void present(int, const QImage&, qint64, player::Clock::time_point due) override
        {
            settles.push_back(std::exchange(waits, {}));
            lastDue = due;
        }
        void finished(player::Clock::time_point) override {}

        player::Clock::time_point lastDue, roomAt;
        std::vector<player::Clock::duration> waits;
        std::vector<std::vector<player::Clock::duration>> settles; // the waits before each
    };
    struct Case
    {
        qint64 periodUs;
        bool settles;
    } const cases[] = {{200'000, true}, {2'000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.periodUs);
        Screen screen;
        auto gate = std::make_shared<HeldClip::Gate>();
        std::unique_ptr<clip::ClipDecoder> clip = std::make_unique<HeldClip>(gate);
        player::play(clip, {1, 5, 1, c.periodUs, 0}, screen, nullptr, {});
        ASSERT_EQ(screen.settles.size(), 5u);
        EXPECT_TRUE(screen.settles.front().empty()); // the first picture is wanted at once
        for (size_t i = 1; i < screen.settles.size(); ++i) {
            SCOPED_TRACE(i + 1);
            if (!c.settles) {
                EXPECT_TRUE(screen.settles[i].empty());
                continue;
            }
            ASSERT_EQ(screen.settles[i].size(), 1u);
            EXPECT_GE(screen.settles[i].front(), player::ScreenSettle);
            EXPECT_LT(screen.settles[i].front(), player::ScreenSettle + 100ms);
        }
    }
}

// Players made with clips of the tests' own: every one a held clip behind the same gate.
class HeldClips : public Player
{
protected:
    void SetUp() override
    {
        Player::SetUp();
        gate = std::make_shared<HeldClip::Gate>();
        animate = std::make_unique<TAnimate>(nullptr, heldClips(gate));
        animate->move(4, 4);
    }
    void TearDown() override { gate->release(); }
    void hold(std::set<int> frames)
    {
        std::lock_guard lock(gate->mutex);
        gate->held = std::move(frames);
    }
    // Waits (bounded) until the engine has given up the jumps to `frames`.
    void expectAbandoned(const std::vector<int>& frames)
    {
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return gate->abandonedSoFar().size() >= frames.size(); }, 20000));
        EXPECT_EQ(gate->abandonedSoFar(), frames);
    }

    static player::ClipFactory heldClips(std::shared_ptr<HeldClip::Gate> gate)
    {
        return {[gate](const QString&, std::stop_token, clip::Confinement) {
                    return std::make_unique<HeldClip>(gate);
                },
                [gate](const QByteArray&, std::stop_token, clip::Confinement) {
                    return std::make_unique<HeldClip>(gate);
                },
                {}};
    }

    std::shared_ptr<HeldClip::Gate> gate;
};

// A jump held far into the clip is given up for whatever supersedes it, and what comes next
// shows the very frame asked for.
TEST_F(HeldClips, AJumpInProgressIsAbandonedForWhatSupersedesIt)
{
    struct Case
    {
        const char* what;
        std::function<void(TAnimate&)> supersede;
        int shown; // the frame on screen once the test lets held jumps go on
    } const cases[] = {
        {"a newer start frame", [](TAnimate& a) { a.SetStartFrame(5); }, 5},
        {"another clip", [](TAnimate& a) { a.SetCommonAVI(clips::aviFindFile); }, 1},
        {"a change of transparency", [](TAnimate& a) { a.SetTransparent(false); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        load("ten.avi");
        hold({200});
        animate->SetStartFrame(200);
        EXPECT_TRUE(framePending(*animate));
        c.supersede(*animate);
        expectAbandoned({200});
        gate->release();
        waitForFrame();
        EXPECT_EQ(frameShown(*animate), c.shown);
        TearDown();
    }
}

// Stop during a play whose first frame is a long jump: the play's jump is given up, and the
// start frame shows once it is decoded.
TEST_F(HeldClips, StopAbandonsThePlaysJump)
{
    load("ten.avi");
    animate->SetStartFrame(200);
    animate->SetRepetitions(1);
    hold({200, 201});
    animate->SetActive(true);
    ASSERT_TRUE(animate->Active());
    int presented = 0;
    QObject::connect(animate.get(), &TAnimate::framePresented, [&] { ++presented; });
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate->holding(); }, 20000));
    animate->SetActive(false);
    expectAbandoned({200});
    gate->release();
    waitForFrame();
    EXPECT_EQ(frameShown(*animate), 200);
    EXPECT_FALSE(animate->Active());
    QTest::qWait(20);
    EXPECT_EQ(presented, 0);
}

// A clip closed while its loop's first frame is being decoded, by the play and by the seam:
// both give up, and the clip's threads end.
TEST_F(HeldClips, AClipClosedDuringALoopEndsItsThreads)
{
    load("ten.avi");
    setRange(40, 45, 0);
    waitForFrame();
    hold({40});
    animate->SetActive(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            std::lock_guard lock(gate->mutex);
            return gate->waiting == 2;
        },
        20000));
    animate.reset();
    EXPECT_TRUE(player::EngineThreads::endWithin(QDeadlineTimer(20000)));
    EXPECT_EQ(gate->abandonedSoFar(), (std::vector<int>{40, 40}));
}

// The program ends while the engine's thread is stuck for good: in a jump, or in the opening
// that the window waits for (the window is closed meanwhile). Each case runs in a fresh copy
// of this test program, which must end by itself with exit code 0.
TEST_F(HeldClips, TheProgramEndsWhileTheEngineIsStuck)
{
    const QString mode = qEnvironmentVariable("SMOTRIM_STUCK");
    if (!mode.isEmpty()) {
        gate->stuck = true;
        if (mode == u"jump") {
            load("ten.avi");
            hold({200});
            animate->SetStartFrame(200);
            std::puts("stuck in a jump");
            QTimer::singleShot(0, [] { platform::Application->Terminate(); });
        } else {
            hold({1});
            QTimer::singleShot(0, animate.get(), [this] {
                platform::Application->Dispatch([this] { load("ten.avi"); });
            });
            QTimer::singleShot(100, animate.get(), [this] {
                std::puts("stuck in an opening");
                animate->close();
            });
        }
        std::fflush(stdout);
        EXPECT_EQ(platform::Application->Run(animate.get()), 0);
        animate.reset();
        player::EngineThreads::finish(0, QDeadlineTimer(200));
        ADD_FAILURE() << "the stuck thread has ended";
        return;
    }

    for (const char* stuck : {"jump", "opening"}) {
        SCOPED_TRACE(stuck);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SMOTRIM_STUCK"), QString::fromLatin1(stuck));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=HeldClips.TheProgramEndsWhileTheEngineIsStuck")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("stuck in a")));
    }
}

// Start frames set one after the other far into a clip with one key frame: the one set last
// is the one on screen.
TEST_F(Player, TheLatestStartFrameWins)
{
    const aviwriter::Clip clip = fixtures::patternClip(aviwriter::Compression::Rle8, 160, 120, 300);
    write("long.avi", fixtures::writeAvi(clip));
    load("long.avi");
    animate->SetTransparent(false);
    animate->SetStartFrame(250);
    animate->SetStartFrame(290);
    EXPECT_EQ(animate->StartFrame(), 290);
    waitForFrame();
    EXPECT_EQ(animate->ShownFrame().convertToFormat(QImage::Format_RGB32),
              fixtures::expectedImage(clip, 289).convertToFormat(QImage::Format_RGB32));
}

// A widget stacked above the player (a transport button over a large picture) keeps its own
// picture: the player's frames repaint only the player's own pixels.
TEST_F(Player, FramesLeaveWidgetsStackedAboveThePlayerAlone)
{
    struct Counted : QWidget
    {
        using QWidget::QWidget;
        void paintEvent(QPaintEvent*) override { ++paints; }
        int paints = 0;
    };
    QWidget window;
    window.resize(60, 40);
    animate->setParent(&window);
    const auto giveBack = qScopeGuard([this] { animate->setParent(nullptr); });
    load("ten.avi");
    auto* above = new Counted(&window);
    above->setGeometry(10, 8, 20, 20); // over the player's lower right part
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(20);
    const int before = above->paints;
    const PaintCounter playerPaints(animate.get());
    animate->SetRepetitions(1);
    EXPECT_EQ(playToEnd().size(), 10u);
    EXPECT_GE(playerPaints.paints, 9);
    EXPECT_EQ(above->paints, before);
}

// A played frame repaints the picture alone, centred in a player larger than it: the border
// and the background around keep what they show, and a full paint still fills them.
TEST_F(Player, AFrameRepaintsOnlyItsPicture)
{
    struct PaintRegions : QObject
    {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                regions.push_back(static_cast<QPaintEvent*>(event)->region());
            return false;
        }
        std::vector<QRegion> regions;
    } painted;
    load("ten.avi");
    animate->resize(30, 20);
    animate->SetRepetitions(1);
    animate->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(animate.get()));
    QTest::qWait(20);
    animate->installEventFilter(&painted);
    EXPECT_EQ(playToEnd().size(), 10u);
    const QRect picture(7, 4, 16, 12); // inside the border, (28 - 16) / 2 and (18 - 12) / 2 in
    ASSERT_FALSE(painted.regions.empty());
    for (const QRegion& region : painted.regions)
        EXPECT_EQ(region, QRegion(picture));

    const QImage whole = animate->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb window = animate->palette().color(QPalette::Window).rgb();
    const QImage shown = animate->ShownFrame();
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            const QRgb expected =
                picture.contains(x, y) ? shown.pixel(x - picture.x(), y - picture.y()) : window;
            ASSERT_EQ(whole.pixel(x, y), expected) << x << "," << y;
        }
}

// On the screen of an X server (tests/on_screen_check.sh runs these): what the window shows
// is what the server holds, not the window's backing store.
class OnScreen : public Player
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != u"xcb")
            GTEST_SKIP() << "needs an X server";
        Player::SetUp();
        // 150 ms a frame: time to uncover the player a few times while a picture waits.
        write("slow.avi", numberedClip(8, 40, 30, 150000));
        load("slow.avi");
        animate->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(animate.get()));
    }

    // The frame the screen shows in the player's place.
    int frameOnScreen() const
    {
        const QPoint at = animate->mapTo(animate->window(), QPoint());
        return numberedFrame(animate->screen()
                                 ->grabWindow(animate->window()->winId(), at.x(), at.y(),
                                              animate->width(), animate->height())
                                 .toImage());
    }
};

// Each frame of a play is on screen as it is announced, and no sooner: not even where the
// player is uncovered while the next picture waits for its time (the window system has the
// window put the uncovered part back, as the window holds it); nor later where the player was
// repainted meanwhile. Stopped, the start frame shows, uncovered or not.
TEST_F(OnScreen, EachFrameOfAPlayReachesTheScreenAtItsTimeAndNoSooner)
{
    // A window of its own over the player, which the X server uncovers by asking the
    // player's window for the part again.
    QWidget cover(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    cover.setGeometry(
        QRect(animate->mapToGlobal(QPoint()), animate->size()).adjusted(-4, -4, 4, 4));
    struct Exposures : QObject
    {
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::Expose;
            return false;
        }
        int count = 0;
    } exposures;
    animate->windowHandle()->installEventFilter(&exposures);
    bool uncovered = true; // and the uncovered part put back
    std::vector<int> presented;
    int announced = 1;
    QObject::connect(animate.get(), &TAnimate::framePresented, [&](int frame) {
        if (uncovered) {
            EXPECT_EQ(frameOnScreen(), frame);
        }
        announced = frame;
        presented.push_back(frame);
    });
    const auto uncoverOnce = [&] {
        uncovered = false;
        cover.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
        const int before = exposures.count;
        cover.hide();
        // Handled, the player's own filter and Qt's repair included, once counted here.
        ASSERT_TRUE(QTest::qWaitFor([&] { return exposures.count > before; }, 5000));
        uncovered = true;
    };

    animate->SetRepetitions(0);
    animate->SetActive(true);
    // Left alone: each frame as announced, and the one before until then.
    for (std::size_t frames = 1; frames <= 5; ++frames) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return presented.size() >= frames; }, 5000));
        QTest::qWait(50);
        EXPECT_EQ(frameOnScreen(), announced);
    }
    // Announced a frame, the player makes the next one ready and waits 150 ms for it: the
    // player is uncovered meanwhile, or repainted (as a change of style does).
    for (int pass = 0; pass < 8; ++pass) {
        SCOPED_TRACE(pass);
        const std::size_t before = presented.size();
        ASSERT_TRUE(QTest::qWaitFor([&] { return presented.size() > before; }, 5000));
        if (pass % 2 == 0)
            uncoverOnce();
        else
            animate->repaint();
        EXPECT_EQ(frameOnScreen(), announced);
    }
    // The last frame announced, once its successor is.
    const std::size_t before = presented.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented.size() > before; }, 5000));
    animate->SetActive(false);

    waitForFrame();
    QTest::qWait(50);
    EXPECT_EQ(frameShown(*animate), 1);
    EXPECT_EQ(frameOnScreen(), 1);
    uncoverOnce();
    EXPECT_EQ(frameOnScreen(), 1);
}

} // namespace
