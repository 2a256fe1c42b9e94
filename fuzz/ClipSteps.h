#pragma once

// What both fuzz targets do with a clip before its play: open it from memory or from a real
// file, then the jumps and the walk the controls ask for.
#include "Controls.h"

#include "engine/Clip.h"

#include <QImage>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace fuzzing {

// value when it lies in lo..hi, else wrapped into that range.
inline int inRange(qint64 value, qint64 lo, qint64 hi)
{
    if (value >= lo && value <= hi)
        return int(value);
    return int(lo + value % (hi - lo + 1));
}

// Reads the first and the last row, so a picture whose memory is gone or too short shows.
inline void touch(const QImage& picture)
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
inline QString asFile(const QByteArray& bytes)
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

// One input: the clip's bytes and what to do with them. The bytes stay the fuzzer's.
struct Input
{
    QByteArray clip;
    Controls controls;
    QString path; // the memory file, when the clip is read from a file

    // Null when the input is too short to hold the controls.
    static std::optional<Input> read(const std::uint8_t* data, std::size_t size)
    {
        if (size < std::size_t(Controls::Size))
            return std::nullopt;
        const qsizetype clipSize = qsizetype(size) - Controls::Size;
        Input input;
        input.clip = QByteArray::fromRawData(reinterpret_cast<const char*>(data), clipSize);
        input.controls = Controls::read(data + clipSize);
        if (input.controls.fromFile)
            input.path = asFile(input.clip);
        return input;
    }

    // Not sandboxed, unlike the player's openings: a crash on a confined thread could not write
    // its input to the findings, and the fuzzer's own run opens files on the thread that read
    // the clip.
    std::unique_ptr<engine::Clip> open() const
    {
        return controls.fromFile ? engine::openFile(path) : engine::openMemory(clip);
    }
};

// What one input may have the engine decode and convert. A stream may carry pictures of up to
// 16384 × 16384 whatever its header says, so pictures are rationed by their real size: at
// least two, then until 64 of them or 16 Mi pixels are spent.
class Ration
{
public:
    bool left() const { return m_pictures < 2 || (m_pictures < 64 && m_pixels < 16ll << 20); }

    void spend(qint64 pixels)
    {
        ++m_pictures;
        m_pixels += std::max<qint64>(pixels, 1);
    }
    void spend(const QImage& picture) { spend(qint64(picture.width()) * picture.height()); }

private:
    int m_pictures = 0;
    qint64 m_pixels = 0;
};

// Frame n, looked at and spent.
inline void show(engine::Clip& clip, int n, Ration& ration, std::stop_token stop = {})
{
    const QImage picture = clip.frame(n, std::move(stop));
    touch(picture);
    ration.spend(picture);
}

// The jumps in the controls' order, the first one called off when they say so, then the walk.
inline void jumpAndWalk(engine::Clip& clip, const Controls& controls, Ration& ration)
{
    const int chunks = clip.chunkCount();
    for (int i = 0; i < controls.jumpCount && ration.left(); ++i) {
        const Controls::Jump& jump = controls.jumps[size_t(i)];
        const int n = inRange(jump.frame, 0, chunks + 1);
        if (jump.raw) {
            ration.spend(clip.rawFrame(n).size() / 4);
        } else if (i == 0 && controls.stopFirst) {
            std::stop_source calledOff;
            calledOff.request_stop();
            show(clip, n, ration, calledOff.get_token());
        } else {
            show(clip, n, ration);
        }
    }
    for (int n = 1; controls.walk && n <= chunks && ration.left(); ++n)
        show(clip, n, ration);
}

// What a transparent player keys its pictures against: the first picture's top-left pixel.
inline std::optional<QRgb> keyColour(engine::Clip& clip, Ration& ration)
{
    const QImage first = clip.frame(1);
    ration.spend(first);
    return first.isNull() ? std::nullopt : std::optional<QRgb>(clip.firstCorner());
}

inline constexpr QRgb KeyFill = 0xff808080u;

// An input whose clip is ready to play: opened, taken through the jumps and the walk, and
// keyed.
struct ReadyToPlay
{
    Input input;
    std::unique_ptr<engine::Clip> clip;
    std::optional<QRgb> key;

    // Another decoder of the same clip, keyed as this one (a loop's seam).
    std::unique_ptr<engine::Clip> openAgain() const
    {
        std::unique_ptr<engine::Clip> again = input.open();
        if (again && key)
            again->keyPictures(*key, KeyFill);
        return again;
    }
};

// What both targets do before a play. Empty when the input is too short, its clip does not
// open or it asks for no play.
inline std::optional<ReadyToPlay> readyToPlay(const std::uint8_t* data, std::size_t size,
                                              Ration& ration)
{
    std::optional<Input> input = Input::read(data, size);
    if (!input)
        return std::nullopt;
    ReadyToPlay ready{std::move(*input), nullptr, std::nullopt};
    ready.clip = ready.input.open();
    if (!ready.clip)
        return std::nullopt;
    jumpAndWalk(*ready.clip, ready.input.controls, ration);
    if (!ready.input.controls.play)
        return std::nullopt;
    ready.key = keyColour(*ready.clip, ration);
    if (ready.key)
        ready.clip->keyPictures(*ready.key, KeyFill);
    return ready;
}

} // namespace fuzzing
