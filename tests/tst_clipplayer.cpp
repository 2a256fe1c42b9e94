// The player's model: its states and what each call leads to, Reset on a clip just opened, and
// the clips it takes from the factory it is made with.
#include "Unit1.h"
#include "clips/CommonAVI.h"
#include "player/ClipPlayer.h"
#include "player/TAnimate.h"
#include "support/HeldClip.h"
#include "support/NumberedClip.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace {

using player::ClipPlayer;

// A frame a millisecond: plays end soon.
constexpr qint64 FramePeriodUs = 1000;

// A factory of held clips (support/HeldClip.h) that notes what it was asked: any file opens
// except "bad.avi".
struct Clips
{
    struct Asked
    {
        std::mutex mutex;
        QStringList files;
        std::vector<QByteArray> memory;
        std::vector<clip::Confinement> confinements;
        int preloads = 0;
    };

    player::ClipFactory factory()
    {
        return {[gate = gate, asked = asked](const QString& path, std::stop_token,
                                             clip::Confinement confinement) {
                    std::lock_guard lock(asked->mutex);
                    asked->files << path;
                    asked->confinements.push_back(confinement);
                    return path.endsWith(u"bad.avi")
                               ? nullptr
                               : std::make_unique<HeldClip>(gate, FramePeriodUs);
                },
                [gate = gate, asked = asked](const QByteArray& bytes, std::stop_token,
                                             clip::Confinement confinement) {
                    std::lock_guard lock(asked->mutex);
                    asked->memory.push_back(bytes);
                    asked->confinements.push_back(confinement);
                    return std::make_unique<HeldClip>(gate, FramePeriodUs);
                },
                [asked = asked] { ++asked->preloads; }};
    }
    int openings() const
    {
        std::lock_guard lock(asked->mutex);
        return int(asked->files.size() + asked->memory.size());
    }

    std::shared_ptr<HeldClip::Gate> gate = std::make_shared<HeldClip::Gate>();
    std::shared_ptr<Asked> asked = std::make_shared<Asked>();
};

// The state as the table below writes it.
QString describe(const ClipPlayer::State& state)
{
    struct Name
    {
        QString operator()(const ClipPlayer::Closed&) const { return QStringLiteral("Closed"); }
        QString operator()(const ClipPlayer::Opened&) const { return QStringLiteral("Opened"); }
        QString operator()(const ClipPlayer::Jumping& s) const
        {
            return QStringLiteral("Jumping %1").arg(s.frame);
        }
        QString operator()(const ClipPlayer::Still& s) const
        {
            return QStringLiteral("Still %1").arg(s.frame);
        }
        QString operator()(const ClipPlayer::Playing&) const { return QStringLiteral("Playing"); }
        QString operator()(const ClipPlayer::Played&) const { return QStringLiteral("Played"); }
    };
    return std::visit(Name{}, state);
}

class Model : public ::testing::Test
{
protected:
    // Brings a fresh player into the state named as the table names it.
    void enter(const QString& state)
    {
        model = std::make_unique<ClipPlayer>(clips.factory());
        model->SetFileName(QStringLiteral("clip.avi"));
        if (state == u"Closed") {
            EXPECT_ANY_THROW(model->SetFileName(QStringLiteral("bad.avi")));
        } else if (state == u"Still 5") {
            model->SetStartFrame(5);
        } else if (state == u"Jumping 200") {
            {
                std::lock_guard lock(clips.gate->mutex);
                clips.gate->held = {200};
            }
            model->SetStartFrame(200);
        } else if (state == u"Playing") {
            model->SetActive(true);
        } else if (state == u"Played") {
            model->SetStopFrame(2);
            model->SetRepetitions(1);
            QSignalSpy stopped(model.get(), &ClipPlayer::stopped);
            model->SetActive(true);
            EXPECT_TRUE(stopped.wait(10000));
        }
        ASSERT_EQ(describe(model->state()), state);
    }
    // The states that `call` announces, in order, each once.
    QString changesBy(const std::function<void(ClipPlayer&)>& call)
    {
        QStringList entered;
        const QMetaObject::Connection noting = QObject::connect(
            model.get(), &ClipPlayer::stateChanged, [&] { entered << describe(model->state()); });
        call(*model);
        QObject::disconnect(noting);
        EXPECT_EQ(describe(model->state()), entered.isEmpty() ? start : entered.back());
        return entered.join(QStringLiteral(", "));
    }
    void TearDown() override
    {
        clips.gate->release();
        model.reset();
    }

    Clips clips;
    std::unique_ptr<ClipPlayer> model;
    QString start;
};

// From each state, each call (with a value other than the one set) leads through the states
// announced, and to the last of them; an empty cell: nothing changes.
TEST_F(Model, EachCallFromEachStateLeadsToItsState)
{
    const std::vector<std::pair<const char*, std::function<void(ClipPlayer&)>>> calls = {
        {"SetActive(true)", [](ClipPlayer& p) { p.SetActive(true); }},
        {"SetActive(false)", [](ClipPlayer& p) { p.SetActive(false); }},
        {"SetFileName", [](ClipPlayer& p) { p.SetFileName(QStringLiteral("other.avi")); }},
        {"SetCommonAVI", [](ClipPlayer& p) { p.SetCommonAVI(clips::aviFindFile); }},
        {"SetRepetitions", [](ClipPlayer& p) { p.SetRepetitions(3); }},
        {"SetStartFrame", [](ClipPlayer& p) { p.SetStartFrame(7); }},
        {"SetStopFrame", [](ClipPlayer& p) { p.SetStopFrame(9); }},
        {"SetTransparent", [](ClipPlayer& p) { p.SetTransparent(false); }},
        {"Reset", [](ClipPlayer& p) { p.Reset(); }},
    };
    const QString newSource = QStringLiteral("Closed, Opened");
    const QString reopened = QStringLiteral("Closed, Still 1");
    const QString stopped = QStringLiteral("Played, Jumping 1, Still 1");
    const QString jumped = QStringLiteral("Jumping 7, Still 7");
    struct Row
    {
        const char* from;
        std::vector<QString> to; // in the order of `calls`
    } const rows[] = {
        // A file that failed: closed, the file before it the source again.
        {"Closed",
         {"Still 1, Playing", "", "Opened", "Opened", "", "Still 1, " + jumped, "", "Still 1",
          "Still 1"}},
        {"Opened",
         {"Playing", "", newSource, newSource, "Still 1", jumped, "Still 1", reopened, "Still 1"}},
        {"Jumping 200", {"Playing", "", newSource, newSource, "", jumped, "", reopened, reopened}},
        {"Still 5", {"Playing", "", newSource, newSource, "", jumped, "", reopened, reopened}},
        {"Playing",
         {"", stopped, newSource, newSource, stopped, "Played, " + jumped, stopped,
          reopened + ", Playing", reopened}},
        {"Played",
         {"Playing", "", newSource, newSource, "Jumping 1, Still 1", jumped, "Jumping 1, Still 1",
          reopened, reopened}},
    };
    for (const Row& row : rows) {
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(std::string(row.from) + " + " + calls[i].first);
            start = QString::fromLatin1(row.from);
            enter(start);
            EXPECT_EQ(changesBy(calls[i].second).toStdString(), row.to[i].toStdString());
            TearDown();
        }
    }
}

// What the engine's thread answers moves the state on too: the frame of a long jump arrives,
// a limited play ends.
TEST_F(Model, AnswersFromTheEngineMoveTheStateOn)
{
    enter(QStringLiteral("Jumping 200"));
    QSignalSpy changed(model.get(), &ClipPlayer::stateChanged);
    clips.gate->release();
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_EQ(describe(model->state()), QStringLiteral("Still 200"));
    EXPECT_EQ(changed.count(), 1);

    model->SetStopFrame(203);
    model->SetRepetitions(1);
    model->SetActive(true);
    ASSERT_TRUE(QSignalSpy(model.get(), &ClipPlayer::stopped).wait(10000));
    EXPECT_EQ(describe(model->state()), QStringLiteral("Played"));
}

// The window sets a source, which opens it, then resets: a new source just opened is not
// opened a second time, however long after the opening the Reset comes; once anything has
// changed, Reset opens it again.
TEST(PlayerView, ResetOpensAClipJustOpenedOnlyOnce)
{
    Clips clips;
    TAnimate animate(nullptr, clips.factory());
    animate.SetFileName(QStringLiteral("clip.avi"));
    QTest::qWait(20); // the event loop runs meanwhile
    animate.Reset();
    EXPECT_EQ(clips.openings(), 1);
    EXPECT_EQ(numberedFrame(animate.ShownFrame()), 1);

    animate.SetStartFrame(4);
    animate.Reset();
    EXPECT_EQ(clips.openings(), 2);
    EXPECT_EQ(animate.StartFrame(), 1);
    EXPECT_EQ(numberedFrame(animate.ShownFrame()), 1);

    // The clip opened again for a change of transparency is no new source: the same file
    // chosen again (read anew, it may have changed) opens once more.
    animate.SetTransparent(false);
    EXPECT_EQ(clips.openings(), 3);
    animate.Reset();
    EXPECT_EQ(clips.openings(), 4);
}

// The window's player takes its clips from the factory the window is made with: a file by its
// path, a system clip by its bytes, each opening confined; the factory's preload runs once the
// window has painted, and once only.
TEST(PlayerView, ThePlayerOpensThroughTheFactoryItIsMadeWith)
{
    struct PaintSeen : QObject
    {
        bool painted = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            painted |= event->type() == QEvent::Paint;
            return false;
        }
    } paint;
    Clips clips;
    player::ClipFactory factory = clips.factory();
    bool paintedBeforePreload = false;
    factory.preload = [&] {
        paintedBeforePreload = paint.painted;
        ++clips.asked->preloads;
    };
    TForm1 form(nullptr, factory);
    Form1 = &form;
    form.Animate1->installEventFilter(&paint);
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clips.asked->preloads > 0; }));
    EXPECT_TRUE(paintedBeforePreload);
    form.hide();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(20);
    EXPECT_EQ(clips.asked->preloads, 1);

    form.aviFindFile1->trigger();
    EXPECT_EQ(form.Animate1->FrameCount(), 250);
    form.Animate1->SetFileName(QStringLiteral("/somewhere/clip.avi"));
    std::lock_guard lock(clips.asked->mutex);
    EXPECT_EQ(clips.asked->memory, std::vector<QByteArray>{clips::clipData(clips::aviFindFile)});
    EXPECT_EQ(clips.asked->files, QStringList{QStringLiteral("/somewhere/clip.avi")});
    EXPECT_EQ(clips.asked->confinements,
              std::vector<clip::Confinement>(2, clip::Confinement::Sandboxed));
    Form1 = nullptr;
}

} // namespace
