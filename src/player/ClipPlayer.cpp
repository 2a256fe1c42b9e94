#include "player/ClipPlayer.h"

#include "clips/CommonAVI.h"
#include "platform/Exception.h"
#include "platform/ModalWait.h"

namespace player {

namespace {

// A jump or an opening that takes no longer than this is waited for, so its frame is on
// screen when the setter returns; a longer one goes on while the window carries on.
constexpr std::chrono::milliseconds Cheap{50};

[[noreturn]] void cannotOpen()
{
    throw platform::Exception(QStringLiteral("Cannot open AVI"));
}

} // namespace

ClipPlayer::ClipPlayer(ClipFactory clips, Screen screen, QObject* parent)
    : QObject(parent), m_clips(std::move(clips)), m_screen(std::move(screen))
{
}

// The clip's worker stops its engine thread's work and does not wait for it.
ClipPlayer::~ClipPlayer() = default;

// Every change of state goes through here, and is announced.
void ClipPlayer::enterState(State next)
{
    m_state = std::move(next);
    emit stateChanged();
}

ClipWorker* ClipPlayer::worker() const
{
    return std::visit(
        [](const auto& state) -> ClipWorker* {
            if constexpr (requires { state.worker; })
                return state.worker.get();
            else
                return nullptr;
        },
        m_state);
}

// For the next state, which holds the clip on: the current one is left at once.
std::unique_ptr<ClipWorker> ClipPlayer::takeWorker()
{
    return std::visit(
        [](auto& state) -> std::unique_ptr<ClipWorker> {
            if constexpr (requires { state.worker; })
                return std::move(state.worker);
            else
                return nullptr;
        },
        m_state);
}

const clip::ClipInfo& ClipPlayer::info() const
{
    static const clip::ClipInfo none{};
    const ClipWorker* open = worker();
    return open ? open->info() : none;
}

bool ClipPlayer::hasSource() const
{
    return !m_fileName.isEmpty() || m_commonAVI != clips::aviNone;
}

void ClipPlayer::SetActive(bool active)
{
    if (active == Active())
        return;
    if (active)
        play();
    else
        haltAndShowStart();
}

void ClipPlayer::SetFileName(const QString& name)
{
    // Exactly: on this file system names differing only in case are different files.
    if (name == m_fileName)
        return;
    const QString previousFile = m_fileName;
    const int previousClip = m_commonAVI;
    m_fileName = name;
    m_commonAVI = clips::aviNone;
    if (name.isEmpty()) {
        close();
        return;
    }
    try {
        reopen(Opening::NewSource);
    } catch (...) {
        // The previous source comes back; it opens again on the next play without a word.
        m_fileName = previousFile;
        m_commonAVI = previousClip;
        throw;
    }
}

void ClipPlayer::SetCommonAVI(int clip)
{
    if (clip == m_commonAVI)
        return;
    m_commonAVI = clip;
    m_fileName.clear();
    if (clip == clips::aviNone)
        close();
    else
        reopen(Opening::NewSource); // on failure the clip stays the source, to be tried again
}

void ClipPlayer::SetRepetitions(int repetitions)
{
    changePlaySetting(m_repetitions, repetitions);
}

void ClipPlayer::SetStartFrame(int frame)
{
    if (frame == m_startFrame)
        return;
    m_startFrame = frame;
    haltAndShowStart();
    ensureOpen();
    showFrame(frame);
    leaveOpened();
}

void ClipPlayer::SetStopFrame(int frame)
{
    changePlaySetting(m_stopFrame, frame);
}

// A changed setting of what a play covers ends a play, and the start frame shows.
void ClipPlayer::changePlaySetting(int& setting, int value)
{
    if (value == setting)
        return;
    setting = value;
    haltAndShowStart();
    leaveOpened();
}

void ClipPlayer::SetTransparent(bool transparent)
{
    if (transparent == m_transparent)
        return;
    m_transparent = transparent;
    // Rebuild: the clip opens afresh over its whole range; a running play starts over.
    const bool wasActive = Active();
    close();
    if (!hasSource())
        return;
    open(Opening::Again);
    if (wasActive)
        play();
}

void ClipPlayer::Reset()
{
    // The handlers set a new source (which opens it) and then reset: once is enough.
    if (std::holds_alternative<Opened>(m_state))
        leaveOpened();
    else
        reopen(Opening::Again);
}

void ClipPlayer::preload()
{
    if (m_clips.preload)
        m_clips.preload();
}

void ClipPlayer::reopen(Opening opening)
{
    close();
    open(opening);
}

// Opens the source on the engine's thread. The answer is needed before the setter returns, so
// the window waits for it, like a modal wait: it paints and can be closed, and the input that
// comes meanwhile is ignored. Closing it (or anything else that ends the program) ends the
// wait: the opening is abandoned and the setter fails, its report not shown while the
// program ends. The opening confines the engine's thread to decoding the clip. The clip stands
// at frame 1 over its whole range: Opened for a new source, whose Reset is still to come,
// otherwise Still.
void ClipPlayer::open(Opening opening)
{
    OpenClip openSource;
    if (m_fileName.isEmpty())
        openSource = [open = m_clips.openMemory,
                      bytes = clips::clipData(m_commonAVI)](std::stop_token stop) {
            return open(bytes, std::move(stop), clip::Confinement::Sandboxed);
        };
    else
        openSource = [open = m_clips.openFile, name = m_fileName](std::stop_token stop) {
            return open(name, std::move(stop), clip::Confinement::Sandboxed);
        };
    const QRgb fill = m_screen.background ? m_screen.background() : 0;
    auto worker = std::make_unique<ClipWorker>(openSource, m_transparent, fill);
    if (!worker->waitDecided(QDeadlineTimer(Cheap)))
        platform::waitModally(
            worker.get(), &ClipWorker::opened,
            [&worker] { return worker->waitDecided(QDeadlineTimer(0)); }, WaitCursorAfter - Cheap);
    if (!worker->waitDecided(QDeadlineTimer(0)) || !worker->isOpen())
        cannotOpen();

    connect(worker.get(), &ClipWorker::started, this, &ClipPlayer::started);
    connect(worker.get(), &ClipWorker::shown, this,
            [this](int, const QImage& picture, qint64 key) { frameShown(picture, key); });
    connect(worker.get(), &ClipWorker::presented, this, &ClipPlayer::framePlayed);
    connect(worker.get(), &ClipWorker::upcoming, this, &ClipPlayer::pictureUpcoming);
    connect(worker.get(), &ClipWorker::playEnded, this, &ClipPlayer::playEnded);
    ClipWorker& opened = *worker;
    m_startFrame = 1;
    m_stopFrame = opened.info().frameCount;
    if (opening == Opening::NewSource)
        enterState(Opened{std::move(worker)});
    else
        enterState(Still{std::move(worker), 1});
    emit clipOpened(QSize(opened.info().width, opened.info().height));
    emit pictureShown(opened.takeFirstPicture(), opened.firstKey());
}

// Whatever the engine thread does for the clip stops; the thread ends on its own.
void ClipPlayer::close()
{
    if (IsOpen())
        enterState(Closed{});
}

void ClipPlayer::ensureOpen()
{
    if (!IsOpen() && hasSource())
        open(Opening::Again);
}

// Plays the range; a range outside the clip is refused, and nothing changes.
void ClipPlayer::play()
{
    ensureOpen();
    const bool inClip =
        IsOpen() && m_startFrame >= 1 && m_startFrame <= m_stopFrame && m_stopFrame <= FrameCount();
    if (!inClip)
        return;

    const qreal refreshRate = m_screen.refreshRate ? m_screen.refreshRate() : 0;
    const qint64 refreshUs = refreshRate > 0 ? qRound64(1e6 / refreshRate) : 0;
    enterState(Playing{takeWorker()});
    worker()->play({m_startFrame, m_stopFrame, m_repetitions, info().framePeriodUs, refreshUs});
}

void ClipPlayer::framePlayed(int frame, const QImage& picture, qint64 decodedKey)
{
    emit picturePlayed(picture, decodedKey);
    emit framePresented(frame);
}

void ClipPlayer::playEnded()
{
    enterState(Played{takeWorker()});
    emit stopped();
}

// What stop does, also when nothing plays: the play ends and frame StartFrame shows.
void ClipPlayer::haltAndShowStart()
{
    const bool wasActive = Active();
    if (wasActive) {
        worker()->stop();
        enterState(Played{takeWorker()});
    }
    showFrame(m_startFrame);
    if (wasActive)
        emit stopped();
}

// Asks the engine's thread for a frame. A cheap one is on screen before this returns; a
// long jump goes on in the background (a newer frame asked for supersedes it) until it
// arrives.
void ClipPlayer::showFrame(int frame)
{
    if (!IsOpen() || frame < 1 || frame > FrameCount() || frame == stillFrame())
        return;
    enterState(Jumping{takeWorker(), frame});
    ClipWorker* jumping = worker();
    jumping->show(frame);
    if (jumping->waitShown(QDeadlineTimer(Cheap)))
        jumping->deliver();
}

void ClipPlayer::frameShown(const QImage& picture, qint64 decodedKey)
{
    if (const auto* jumping = std::get_if<Jumping>(&m_state)) {
        const int frame = jumping->frame;
        enterState(Still{takeWorker(), frame});
    }
    if (!picture.isNull())
        emit pictureShown(picture, decodedKey);
}

// A setter has changed what a Reset would set back.
void ClipPlayer::leaveOpened()
{
    if (std::holds_alternative<Opened>(m_state))
        enterState(Still{takeWorker(), 1});
}

// The frame asked for last outside a play, or 0 when there is none.
int ClipPlayer::stillFrame() const
{
    if (std::holds_alternative<Opened>(m_state))
        return 1;
    if (const auto* jumping = std::get_if<Jumping>(&m_state))
        return jumping->frame;
    if (const auto* still = std::get_if<Still>(&m_state))
        return still->frame;
    return 0;
}

} // namespace player
