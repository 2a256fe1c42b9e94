#pragma once

#include "engine/ChunkIndex.h"

#include <QString>

#include <memory>
#include <optional>

struct AVCodecParameters;

namespace engine {

struct AviHeader;

struct CodecParametersDeleter
{
    void operator()(AVCodecParameters* p) const;
};

// The video stream's format as libavcodec wants it, read from the stream's own headers the way
// FFmpeg's AVI reader reads them, so that pictures come out as FFmpeg gives them: the codec
// from the FourCC, the BITMAPINFOHEADER's size and depth, what follows it as the codec's setup
// data, and the palette at its end.
struct StreamFormat
{
    std::unique_ptr<AVCodecParameters, CodecParametersDeleter> params;
    std::optional<Palette> palette;
};

// Empty, with the reason in `whyNot`, when the header holds no usable stream format.
std::optional<StreamFormat> readStreamFormat(const AviHeader& header, QString* whyNot);

// The codec FFmpeg's AVI reader takes for a FourCC (AV_CODEC_ID_NONE for none).
int codecForFourcc(quint32 fourcc);

} // namespace engine
