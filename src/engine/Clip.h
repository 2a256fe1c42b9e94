#pragma once

#include "clip/ClipDecoder.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <stop_token>

namespace engine {

class ByteSource;

// A clip as the engine opens it: what the player sees of it, and what the probe, the fuzz
// target and the tests read besides.
class Clip : public clip::ClipDecoder
{
public:
    // How many video chunks the file really holds (never more than it has, whatever the
    // header claims).
    virtual int chunkCount() const = 0;

    // Frame n in the decoder's own pixel format, planes packed without padding; a palettised
    // picture is followed by its 1024-byte palette. Empty when n is outside 1..chunkCount().
    virtual QByteArray rawFrame(int n) = 0;
};

// All return nullptr for anything that is not an AVI with a video stream the engine can show
// (not a regular file, bad header, sizes out of range, no decodable picture), and say why in
// `whyNot` when given. Nothing stays half-open. Only regular files are read: a FIFO or a
// device fails at once. An opening gives up when `stop` is requested while it reads. A
// sandboxed one confines the calling thread once the file is open (engine/Sandbox.h). The
// player reaches the first two through the module's entry points.
std::unique_ptr<Clip> openFile(const QString& path, QString* whyNot = nullptr,
                               std::stop_token stop = {},
                               clip::Confinement confinement = clip::Confinement::None);
std::unique_ptr<Clip> openMemory(const QByteArray& bytes, QString* whyNot = nullptr,
                                 std::stop_token stop = {},
                                 clip::Confinement confinement = clip::Confinement::None);
// A file named by the bytes the file system has for it, which need not be valid UTF-8 (a
// QString cannot carry such a name there and back).
std::unique_ptr<Clip> openFileName(const QByteArray& fileName, QString* whyNot = nullptr,
                                   std::stop_token stop = {},
                                   clip::Confinement confinement = clip::Confinement::None);
// Bytes from anywhere: how the tests watch what a clip reads.
std::unique_ptr<Clip> openSource(std::unique_ptr<ByteSource> source, QString* whyNot = nullptr,
                                 std::stop_token stop = {});

} // namespace engine
