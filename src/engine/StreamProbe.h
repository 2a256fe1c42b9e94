#pragma once

#include "engine/ChunkIndex.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct AVCodecParameters;

namespace engine {

class ByteSource;

struct CodecParametersDeleter
{
    void operator()(AVCodecParameters* p) const;
};

// What libavformat tells us of a clip's video stream at open: how to set up the decoder,
// which chunks its index flags as key frames, and the palette of the stream format.
// libavformat is closed again right after.
struct StreamProbe
{
    std::unique_ptr<AVCodecParameters, CodecParametersDeleter> params;
    std::vector<qint64> keyPositions; // chunk header positions, sorted
    std::optional<Palette> palette;
};

// Reads stream `streamNumber` (which must be a video stream). Empty, with the reason in
// `whyNot`, when libavformat cannot read it.
std::optional<StreamProbe> probeStream(ByteSource& source, int streamNumber, QString* whyNot);

} // namespace engine
