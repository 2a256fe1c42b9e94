#pragma once

#include <QImage>

#include <functional>
#include <memory>
#include <stop_token>

namespace clip {

// What becomes of the thread that opens a clip. A sandboxed opening confines it, once the
// clip's bytes are at hand and before anything parses them, to reading and decoding them: from
// then on it, and the threads it starts, cannot open files, run programs or reach the network
// (engine/Sandbox.h). For the threads that do nothing else: the player's engine threads.
enum class Confinement { None, Sandboxed };

class ClipDecoder;
// Opens another decoder; gives up, with none, when `stop` is requested while it reads.
using OpenAgain = std::function<std::unique_ptr<ClipDecoder>(std::stop_token stop)>;

// What the player needs to know of an open clip.
struct ClipInfo
{
    int frameCount = 0; // from the main AVI header (OpenDML: the whole file's total)
    int width = 0;      // from the main AVI header
    int height = 0;
    qint64 framePeriodUs = 0; // microseconds per frame: the video stream's dwScale/dwRate
};

// One open clip: demuxes and decodes its video stream on demand. Not thread-safe: any one
// thread at a time may use it (the player hands it to its own thread or a playback thread).
// The engine makes them; the player reaches it through the module's entry points
// (clip/EntryPoints.h).
class ClipDecoder
{
public:
    ClipDecoder() = default;
    virtual ~ClipDecoder() = default;
    ClipDecoder(const ClipDecoder&) = delete;
    ClipDecoder& operator=(const ClipDecoder&) = delete;

    virtual const ClipInfo& info() const = 0;

    // Frame n (1-based) as QImage::Format_RGB32 at the stream's own size (which a broken
    // header may misstate), exactly as a decode from the start would give it. Of a picture
    // larger than the header's frame, only its middle: the part that shows when the picture is
    // centred in the frame, which centred there itself shows the same pixels. Frames past the
    // last whole one repeat it. A null image only when n < 1 or nothing at all can be
    // decoded. When the picture is the one the previous call gave (a zero-length chunk, or a
    // picture that could not be decoded), the very same image comes back (equal cacheKey()),
    // so that a caller can skip what it did with it.
    //
    // A long decode (a jump far from its key frame) looks at `stop` between packets and gives
    // up when it is requested, answering a null image; the clip then stands where the next
    // call is exact again.
    virtual QImage frame(int n, std::stop_token stop) = 0;
    QImage frame(int n) { return frame(n, {}); }

    // The colour of frame 1's top-left pixel as decoded, also where frame() gives only a part
    // of the picture: a transparent clip's background.
    virtual QRgb firstCorner() const = 0;

    // From now on the pictures frame() gives are transparent: every pixel of colour `key`
    // (compared without its alpha byte) takes `fill`, keyed as the picture is converted.
    // Pictures given before stay as they were.
    virtual void keyPictures(QRgb key, QRgb fill) = 0;

    // How to open another decoder of this clip, on any thread and whether this one is still
    // there or not: it reads the bytes this one reads without opening the file again (a
    // confined thread cannot), and is confined as this one's opening was. Its pictures are
    // not keyed.
    virtual OpenAgain opener() const = 0;
};

} // namespace clip
