#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>

namespace player {

// What the player needs to know of an open clip.
struct ClipInfo
{
    int frameCount = 0;        // from the main AVI header (OpenDML: the whole file's total)
    int width = 0;             // from the main AVI header
    int height = 0;
    qint64 framePeriodUs = 0;  // microseconds per frame: the video stream's dwScale/dwRate
};

// One open clip: demuxes and decodes its video stream on demand. Not thread-safe: any one
// thread at a time may use it (the player hands it to its own thread or a playback thread).
class ClipDecoder
{
public:
    // All return nullptr for anything that is not an AVI with a video stream the engine can
    // show (not a regular file, bad header, sizes out of range, no decodable picture), and say
    // why in `whyNot` when given. Nothing stays half-open. Only regular files are read: a
    // FIFO or a device fails at once. They live in the engine library; the player reaches
    // them through EngineModule.
    static std::unique_ptr<ClipDecoder> openFile(const QString& path, QString* whyNot = nullptr);
    static std::unique_ptr<ClipDecoder> openMemory(const QByteArray& bytes,
                                                   QString* whyNot = nullptr);
    // A file named by the bytes the file system has for it, which need not be valid UTF-8
    // (a QString cannot carry such a name there and back).
    static std::unique_ptr<ClipDecoder> openFileName(const QByteArray& fileName,
                                                     QString* whyNot = nullptr);

    ClipDecoder() = default;
    virtual ~ClipDecoder() = default;
    ClipDecoder(const ClipDecoder&) = delete;
    ClipDecoder& operator=(const ClipDecoder&) = delete;

    virtual const ClipInfo& info() const = 0;

    // How many video chunks the file really holds (never more than it has, whatever the
    // header claims).
    virtual int chunkCount() const = 0;

    // Frame n (1-based) as QImage::Format_RGB32 at the stream's own size (which a broken
    // header may misstate), exactly as a decode from the start would give it. Frames past the
    // last whole one repeat it. A null image only when n < 1 or nothing at all can be
    // decoded. When the picture is the one the previous call gave (a zero-length chunk, or a
    // picture that could not be decoded), the very same image comes back (equal cacheKey()),
    // so that a caller can skip what it did with it.
    virtual QImage frame(int n) = 0;

    // From now on the pictures frame() gives are transparent: every pixel of colour `key`
    // (compared without its alpha byte) takes `fill`, keyed as the picture is converted.
    // Pictures given before stay as they were.
    virtual void keyPictures(QRgb key, QRgb fill) = 0;

    // Frame n in the decoder's own pixel format, planes packed without padding; a palettised
    // picture is followed by its 1024-byte palette. Empty when n is outside 1..chunkCount().
    virtual QByteArray rawFrame(int n) = 0;
};

} // namespace player
