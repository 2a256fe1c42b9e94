#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>
#include <stop_token>
#include <vector>

namespace engine {

class ByteSource;

// The values the player takes from an AVI's headers. Only files the player can show parse:
// a RIFF 'AVI ' file with a main header and a video stream, sizes within 1..MaxDimension,
// at least one frame.
struct AviHeader
{
    static constexpr int MaxDimension = 16384;
    // The most pixels a picture may have. No screen shows more: an 8K display has 7680 x 4320
    // (33 million), and 8192 x 8192 (67 million, 256 MiB as RGB32) leaves room for square and
    // tall clips. A stream whose pictures would be larger is refused, not allocated.
    static constexpr qint64 MaxPixels = qint64(8192) * 8192;

    int frameCount = 0;       // avih dwTotalFrames; an OpenDML dmlh total, when given, wins
    int width = 0;            // avih dwWidth
    int height = 0;           // avih dwHeight
    qint64 framePeriodUs = 0; // video stream's dwScale/dwRate; avih dwMicroSecPerFrame else
    int videoStream = -1;     // number of the first 'vids' stream, as in chunk ids ("00dc")
    int streamCount = 0;      // stream headers in 'hdrl'

    // What the decoder is set up from: the video stream header's fccHandler and the whole
    // stream format ('strf': a BITMAPINFOHEADER and whatever follows it).
    quint32 handler = 0;
    QByteArray format;

    // Where the file's own indexes stand; 0 where it has none. Positions of chunk data.
    qint64 moviData = 0; // the first 'movi' list, from its type on (idx1 offsets count from it)
    qint64 moviEnd = 0;
    qint64 idx1 = 0;
    quint32 idx1Size = 0;
    qint64 superIndex = 0; // the video stream's OpenDML 'indx'
    quint32 superIndexSize = 0;
    qint64 riffEnd = 0; // where the first RIFF part ends; OpenDML 'AVIX' parts follow it
};

// Empty, with the reason in `whyNot` when given, for a file the player cannot show.
std::optional<AviHeader> parseAviHeader(ByteSource& source, QString* whyNot = nullptr);
std::optional<AviHeader> parseAviHeader(const QByteArray& bytes);

// The video stream's chunks as they stand in the file's 'movi' lists (AVI and OpenDML
// 'AVIX' parts), in file order. Zero-length chunks count: they hold the previous picture.
struct AviChunkMap
{
    struct Chunk
    {
        qint64 pos = 0; // of the chunk's data; its header is 8 bytes before
        quint32 size = 0;
        bool key = false; // the file's index flags it as a key frame
    };
    // A palette change ('##pc') seen before chunk `beforeChunk`: entries first.. get new
    // colours, as 0xFFRRGGBB.
    struct PaletteChange
    {
        int beforeChunk = 0;
        int first = 0;
        std::vector<quint32> colours;
    };
    std::vector<Chunk> chunks;
    std::vector<PaletteChange> paletteChanges;
    bool truncated = false; // the file ends inside a chunk; that chunk is left out
};

// More palette changes than this are not kept.
constexpr size_t MaxPaletteChanges = 65536;

// The palette change ('##pc' chunk) whose data is at pos, taking effect before chunk
// `beforeChunk`; empty when it cannot be read or changes nothing.
std::optional<AviChunkMap::PaletteChange> readPaletteChange(ByteSource& source, qint64 pos,
                                                            quint32 size, int beforeChunk);

// Walks the movi lists for stream `streamNumber`. Stops at maxChunks chunks, at the end of
// the file or at the first chunk the file does not hold whole. Nothing is flagged as a key
// frame. Empty when `stop` is requested on the way.
std::optional<AviChunkMap> scanAviChunks(ByteSource& source, int streamNumber, int maxChunks,
                                         std::stop_token stop = {});

} // namespace engine
