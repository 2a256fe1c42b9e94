// Everything that reads a clip: the header, the open from memory or from a real file, jumps
// between frames, every frame in order (up to a cap) and a short play through the play's
// schedule, with the keying of transparent pictures and a loop's seam, ended by Stop. The input
// is a clip followed by a trailer of controls (Controls.h) that chooses which of these run and
// how.
#include "Controls.h"

#include "engine/AviHeader.h"
#include "engine/Clip.h"
#include "player/EngineThreads.h"
#include "player/Playback.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// value when it lies in lo..hi, else wrapped into that range.
int inRange(qint64 value, qint64 lo, qint64 hi)
{
    if (value >= lo && value <= hi)
        return int(value);
    return int(lo + value % (hi - lo + 1));
}

// Reads the first and the last row, so a picture whose memory is gone or too short shows.
void touch(const QImage& picture)
{
    if (picture.isNull())
        return;
    volatile uchar sink = 0;
    for (int y : {0, picture.height() - 1}) {
        const uchar* line = picture.constScanLine(y);
        for (qsizetype i = 0; i < picture.bytesPerLine(); ++i)
            sink = sink ^ line[i];
    }
}

// The clip's bytes as a regular file: a memory file, written anew for each input and opened
// through its /proc name like any path.
QString asFile(const QByteArray& bytes)
{
    static const int fd = memfd_create("fuzz-clip.avi", MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) != bytes.size()) {
        std::perror("writing the memory file");
        std::abort();
    }
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

// The screen of a play without a window: it looks at each picture and stops the play once
// `stopAfter` pictures were presented. It never sleeps: the fuzzer's time is not the clip's.
class NullScreen final : public player::PlaybackSink
{
public:
    NullScreen(const player::PlayRange& range, int stopAfter)
        : m_range(range), m_stopAfter(stopAfter)
    {
    }

    bool waitUntil(player::Clock::time_point) override { return m_presented < m_stopAfter; }

    Handed present(int frame, const QImage& picture, qint64, player::Clock::time_point) override
    {
        if (frame < m_range.first || frame > m_range.last)
            std::abort();
        touch(picture);
        return ++m_presented < m_stopAfter ? Handed::Shown : Handed::Stopped;
    }

    void finished() override {}

private:
    const player::PlayRange m_range;
    const int m_stopAfter;
    int m_presented = 0;
};

// Plays `range` as the player does, with a second decoder preparing the loop's seam when the
// range repeats, and stops once `stopAfter` pictures were presented (or the play ended).
void playAndStop(std::unique_ptr<clip::ClipDecoder>& clip, const player::OpenClip& open,
                 const player::PlayRange& range, int stopAfter)
{
    NullScreen screen(range, stopAfter);
    std::optional<player::Seam> seam;
    if (range.repetitions != 1 && range.first > 1 && range.last > range.first)
        seam.emplace(open, range.first);
    player::play(clip, range, screen, seam ? &*seam : nullptr, {});
    // The seam's thread reads the input, which is gone once this input is done.
    seam.reset();
    player::EngineThreads::endWithin(QDeadlineTimer(QDeadlineTimer::Forever));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < std::size_t(fuzzing::Controls::Size))
        return 0;
    const qsizetype clipSize = qsizetype(size) - fuzzing::Controls::Size;
    const fuzzing::Controls controls = fuzzing::Controls::read(data + clipSize);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), clipSize);
    engine::parseAviHeader(bytes);

    const QString path = controls.fromFile ? asFile(bytes) : QString();
    auto clip = controls.fromFile ? engine::openFile(path) : engine::openMemory(bytes);
    if (!clip)
        return 0;
    const clip::ClipInfo& info = clip->info();
    const int chunks = clip->chunkCount();
    // A legal header may ask for 16384 × 16384: pictures per input are rationed by their size.
    const qint64 pixels = std::max<qint64>(qint64(info.width) * info.height, 1);
    const int pictures = int(std::clamp<qint64>(64ll * 1024 * 1024 / pixels, 2, 64));

    for (int i = 0; i < std::min(controls.jumpCount, pictures); ++i) {
        const fuzzing::Controls::Jump& jump = controls.jumps[size_t(i)];
        const int n = inRange(jump.frame, 0, chunks + 1);
        if (jump.raw)
            clip->rawFrame(n);
        else
            touch(clip->frame(n));
    }
    if (controls.walk) {
        for (int n = 1; n <= std::min(chunks, pictures); ++n)
            touch(clip->frame(n));
    }
    if (controls.play) {
        // As the player starts one: within the header's frames, first at or before last.
        player::PlayRange range;
        range.first = inRange(controls.first, 1, info.frameCount);
        range.last = inRange(controls.last, range.first, info.frameCount);
        range.repetitions = controls.repetitions;
        range.periodUs = controls.periodUs;
        // Keyed as a transparent player keys them: against the first picture's top-left pixel.
        const QImage first = clip->frame(1);
        const std::optional<QRgb> key =
            first.isNull() ? std::nullopt : std::optional<QRgb>(first.pixel(0, 0));
        const QRgb fill = 0xff808080u;
        if (key)
            clip->keyPictures(*key, fill);
        const player::OpenClip reopen =
            [&](std::stop_token stop) -> std::unique_ptr<clip::ClipDecoder> {
            auto again = controls.fromFile ? engine::openFile(path, nullptr, stop)
                                           : engine::openMemory(bytes, nullptr, stop);
            if (again && key)
                again->keyPictures(*key, fill);
            return again;
        };
        std::unique_ptr<clip::ClipDecoder> played = std::move(clip);
        playAndStop(played, reopen, range, std::min(controls.stopAfter, pictures));
    }
    return 0;
}
