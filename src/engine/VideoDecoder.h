#pragma once

#include "engine/ChunkIndex.h"
#include "engine/KeyFrameMap.h"

#include <QString>

#include <deque>
#include <memory>
#include <stop_token>
#include <variant>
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

// Decodes a clip's video stream through libavcodec and gives the picture at any place. A jump
// seeks to the nearest key frame at or before the picture asked for and decodes forward from there
// (the pre-roll), keeping only the latest picture on the way, so its memory does not grow with the
// distance; a request ahead of the last one goes on without a seek when no key frame lies in
// between. Pictures come out exactly as a decode from the start gives them.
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

    // The picture (0-based ordinal) as a decode from the start gives it; where it cannot be
    // decoded, the last picture that could. Null when nothing could be decoded at all, or when
    // `stop` was requested before the picture came out: the decoder looks at it between
    // packets, and after giving up it seeks for the next request. Stays valid until the next
    // call.
    const AVFrame* picture(int ordinal, std::stop_token stop = {});
    // Which picture the last picture() call really gave.
    int pictureOrdinal() const { return m_answer.ordinal; }

private:
    // How the pictures that come out after a seek are numbered.
    struct ByChunk // without reordering: each picture falls at its own chunk
    {
    };
    struct AwaitingKey // pictures before the key's own are leading pictures of an open group,
    {                  // which cannot be right after a seek, and are dropped
        bool measure = false;
    };
    struct Measuring // the key's picture and those after it wait until the first that is not
    {                // a B-frame tells where they all fall
        std::vector<FramePtr> pictures;
    };
    struct Counting // the key picture's place is known: the next picture out is `next`
    {
        int next = 0;
    };
    struct Unmeasurable // the measure came to nothing: the key is not sought to again
    {
    };
    struct KeyAfterGoal // the goal is a leading picture of this key: start at an earlier one
    {
    };
    using Numbering =
        std::variant<ByChunk, AwaitingKey, Measuring, Counting, Unmeasurable, KeyAfterGoal>;

    // Where the stream stands.
    struct Unpositioned // the next request seeks
    {
    };
    struct Positioned // fed from a seek on
    {
        int key = 0;          // the key chunk the seek went to
        int nextChunk = 0;    // the next chunk to feed
        int lastPalette = -1; // sent with the last packet (-1: send it again)
        Numbering numbering;
    };

    struct Picture
    {
        int ordinal = -1;
        FramePtr frame;
    };
    // The request being answered.
    struct Goal
    {
        int ordinal = -1;
        bool reached = false; // a picture at or past it has come out
    };
    enum class Outcome { Reached, StartOver, GivenUp };

    VideoDecoder(const ChunkIndex& index, ByteSource& source, bool reorders);

    bool openCodec();
    static bool numbered(const Numbering& numbering);
    bool canGoOnTo(int ordinal, int key) const;
    void seekTo(int key);
    bool decodeTo(int ordinal, const std::stop_token& stop);
    Outcome decodeToGoal(const std::stop_token& stop);
    bool measureHopeless(const Positioned& at) const;
    bool feedNext(Positioned& at);
    void receivePictures(Positioned& at);
    void take(Positioned& at, FramePtr frame);
    void measure(Positioned& at, int chunk, FramePtr frame);
    void keep(int ordinal, FramePtr frame);
    void takeAheadUpTo(int ordinal);
    void giveUp();

    const ChunkIndex& m_index;
    ByteSource& m_source;
    const bool m_reorders;
    KeyFrameMap m_keys;
    AVCodecParameters* m_params = nullptr;
    AVCodecContext* m_codec = nullptr;
    // The end of the stream was sent: a flush does not bring every decoder back from there.
    bool m_codecDrained = false;
    AVPacket* m_packet = nullptr;
    FramePtr m_received; // the frame the next picture is received into
    // Chunks are read into recycled buffers: a fresh large allocation per frame costs page
    // faults that tell in the decode rate of big uncompressed clips.
    AVBufferPool* m_packetPool = nullptr;
    int m_packetPoolSize = 0;

    std::variant<Unpositioned, Positioned> m_stream;
    Goal m_goal;
    int m_asked = -1; // what the last answered request asked for
    Picture m_answer; // what it got; a decode that goes on lets its frame go, not its ordinal
    std::deque<Picture> m_ahead; // decoded past the goal: a few small ones
    bool m_lostAhead = false;    // some were dropped: the stream cannot be gone on from
};

} // namespace engine
