#pragma once

#include "engine/ChunkIndex.h"

#include <QString>

#include <deque>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

struct AVBufferPool;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

namespace engine {

class ByteSource;

struct FrameDeleter
{
    void operator()(AVFrame* f) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Decodes a clip's video stream through libavcodec and gives the picture that shows at any
// place. A jump seeks to the nearest key frame at or before the target and decodes forward
// from there (the pre-roll), keeping only the latest picture on the way, so its memory does
// not grow with the distance; a request ahead of the last one goes on without a seek when no
// key frame lies in between. Pictures come out exactly as a decode from the start gives them.
class VideoDecoder
{
public:
    // Null, with the reason in `whyNot`, when no decoder for the stream can be set up. The
    // index and the source must outlive the decoder.
    static std::unique_ptr<VideoDecoder> open(const AVCodecParameters& params,
                                              const ChunkIndex& index, ByteSource& source,
                                              QString* whyNot);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // The picture (0-based ordinal) as a decode from the start shows it; where it cannot be
    // decoded, the last picture that could. Null when nothing could be decoded at all, or when
    // `stop` was requested before the picture came out: the decoder looks at it between
    // packets, and after giving up it seeks for the next request. Stays valid until the next
    // call.
    const AVFrame* picture(int ordinal, std::stop_token stop = {});
    // Which picture the last picture() call really gave.
    int pictureOrdinal() const { return m_currentOrdinal; }

private:
    VideoDecoder(const ChunkIndex& index, ByteSource& source);

    bool openCodec();
    int keyOrdinal(int keyChunk) const;
    int bestKeyFor(int ordinal) const;
    void seekTo(int keyChunk);
    bool feedNext();
    void receiveFrames();
    void takeFrame(FramePtr frame);
    void keep(int ordinal, FramePtr frame);
    void takeAheadUpTo(int ordinal);
    void measure(int chunk, FramePtr frame);
    bool measureFailed() const;
    void giveUp();

    const ChunkIndex& m_index;
    ByteSource& m_source;
    AVCodecParameters* m_params = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    FramePtr m_spare; // the frame the next picture is received into
    // Chunks are read into recycled buffers: a fresh large allocation per frame costs page
    // faults that show in the decode rate of big uncompressed clips.
    AVBufferPool* m_packetPool = nullptr;
    int m_packetPoolSize = 0;
    bool m_reorders = false;

    // Key frames, by chunk. A reordering decoder shows the leading pictures of an open group
    // (B-frames stored after the key frame) before the key picture, so where that falls is
    // known only once a decode has come through it. Until then the index is trusted (the key
    // picture shows at its own chunk, or a little later), and the first seek there measures
    // it: the leading pictures are the chunks between the key and the first picture after it
    // that is not a B-frame, which a decoder that starts at the key drops. Where that does not
    // work out, the key is not sought to until a decode from an earlier one has passed it.
    std::vector<int> m_keyChunks;   // sorted
    std::vector<int> m_keyOrdinals; // by chunk: the key picture's known ordinal, -1 unknown
    std::vector<bool> m_distrusted; // by chunk
    std::vector<int> m_failsFrom;   // by chunk: pictures from here on did not come out after
                                    // a seek there

    // Where the decoder stands.
    bool m_positioned = false; // false: the next request seeks
    bool m_drained = false;    // the end of the stream was signalled; only a seek goes on
    int m_nextChunk = 0;       // next chunk to feed
    int m_seekKey = -1;        // where the last seek went
    int m_lastPalette = -1;    // palette sent with the last packet (-1: send it again)
    bool m_syncing = false;    // reordering decoders: waiting for the key picture after a seek
    int m_syncChunk = 0;
    int m_nextOrdinal = 0;            // reordering decoders: ordinal of the next picture out
    int m_measuredKey = -1;           // the key being measured since the last seek (-1: none)
    std::vector<FramePtr> m_measured; // pictures out since that key's, not yet numbered
    bool m_measureFailed = false;
    bool m_seekAgain = false; // the measured key's picture falls after the goal

    // Pictures.
    int m_goal = -1;        // the ordinal being decoded towards
    bool m_reached = false; // a picture at or past the goal has come out
    int m_target = -1;      // the ordinal m_current stands for
    FramePtr m_current;
    int m_currentOrdinal = -1;
    std::deque<std::pair<int, FramePtr>> m_ahead; // decoded past the goal, at most MaxAhead
    bool m_lostAhead = false; // some were dropped: the position cannot be gone on from
};

} // namespace engine
