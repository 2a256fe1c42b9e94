#include "engine/AviHeader.h"
#include "engine/AviIndex.h"
#include "engine/ByteSource.h"
#include "engine/Clip.h"
#include "engine/FrameCache.h"
#include "engine/ImagePool.h"
#include "engine/PictureConverter.h"
#include "engine/VideoDecoder.h"
#include "player/EngineModule.h"
#include "support/Fixtures.h"
#include "support/NumberedClip.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <seccomp.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <latch>
#include <mutex>
#include <numeric>
#include <random>
#include <stop_token>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using aviwriter::Compression;

quint32 u32At(const QByteArray& b, qsizetype pos)
{
    quint32 v = 0;
    std::memcpy(&v, b.constData() + pos, 4);
    return v;
}

void setU32(QByteArray& b, qsizetype pos, quint32 v)
{
    std::memcpy(b.data() + pos, &v, 4);
}

qsizetype find(const QByteArray& b, const char* fourcc, qsizetype from = 0)
{
    const qsizetype at = b.indexOf(QByteArray(fourcc, 4), from);
    EXPECT_GE(at, 0) << fourcc;
    return at;
}

// Puts a chunk into 'hdrl' right before its first chunk `before`, keeping every size right.
// The writers here put 'hdrl' at offset 12, its first chunk at 24.
QByteArray insertIntoHdrl(QByteArray avi, const char* before, const QByteArray& chunk)
{
    EXPECT_EQ(avi.mid(20, 4), QByteArray("hdrl"));
    avi.insert(find(avi, before, 24), chunk);
    setU32(avi, 4, u32At(avi, 4) + quint32(chunk.size()));
    setU32(avi, 16, u32At(avi, 16) + quint32(chunk.size()));
    return avi;
}

QByteArray chunk(const char* fourcc, const QByteArray& body)
{
    QByteArray c(fourcc, 4);
    c.append(4, '\0');
    setU32(c, 4, quint32(body.size()));
    return c + body + (body.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

struct ClipCase
{
    std::string name;
    QByteArray bytes;
    int frames = 0;
    aviwriter::Clip clip; // for the project's writer: what each picture must look like
    bool fromWriter = false;
};

const std::vector<ClipCase>& clipCases()
{
    static const std::vector<ClipCase> cases = [] {
        std::vector<ClipCase> out;
        fixtures::EncodeOptions options;
        for (fixtures::Codec codec : fixtures::allCodecs())
            out.push_back({fixtures::codecName(codec),
                           fixtures::encodeAvi(codec, options),
                           options.frames,
                           {},
                           false});
        fixtures::EncodeOptions withAudio;
        withAudio.frames = 30;
        withAudio.withAudio = true;
        out.push_back(
            {"mpeg4+audio", fixtures::encodeAvi(fixtures::Codec::Mpeg4, withAudio), 30, {}, false});
        // Key frames of open groups: B-frames stored after them are shown before them.
        out.push_back(
            {"h264 open groups", fixtures::encodeAvi(fixtures::Codec::H264), 24, {}, false});
        const std::pair<const char*, Compression> written[] = {
            {"rle8", Compression::Rle8},
            {"rle4", Compression::Rle4},
            {"uncompressed8", Compression::Uncompressed8}};
        for (const auto& [name, compression] : written) {
            aviwriter::Clip clip = fixtures::patternClip(compression, 37, 21, 20);
            out.push_back({name, fixtures::writeAvi(clip), 20, clip, true});
        }
        return out;
    }();
    return cases;
}

std::vector<QImage> sequentialFrames(engine::Clip& clip)
{
    std::vector<QImage> frames;
    for (int n = 1; n <= clip.chunkCount(); ++n)
        frames.push_back(clip.frame(n));
    return frames;
}

// A clip opened sandboxed on a thread of its own, as the player's engine thread opens one;
// `then` runs on that thread, confined, with the clip open.
void onAConfinedThread(const QString& path, const std::function<void(engine::Clip&)>& then)
{
    std::thread([&] {
        const std::unique_ptr<engine::Clip> clip =
            engine::openFile(path, nullptr, {}, clip::Confinement::Sandboxed);
        ASSERT_TRUE(clip);
        then(*clip);
    }).join();
}

} // namespace

// Every codec: header values, frames that move, and frame N reached by a jump equal to the Nth
// frame of a decode from the start, in RGB and in the decoder's own format; from memory and
// from a file alike.
TEST(Engine, RandomAccessEqualsSequentialDecodeForEveryCodec)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const ClipCase& c : clipCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        auto sequential = engine::openMemory(c.bytes);
        ASSERT_TRUE(sequential);
        EXPECT_EQ(sequential->info().frameCount, c.frames);
        EXPECT_EQ(sequential->info().width, c.fromWriter ? 37 : 64);
        EXPECT_EQ(sequential->info().height, c.fromWriter ? 21 : 48);
        EXPECT_EQ(sequential->info().framePeriodUs, 100000);
        ASSERT_EQ(sequential->chunkCount(), c.frames);

        const std::vector<QImage> expected = sequentialFrames(*sequential);
        std::vector<QByteArray> expectedRaw;
        for (int n = 1; n <= c.frames; ++n)
            expectedRaw.push_back(sequential->rawFrame(n));
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_FALSE(expected[size_t(i)].isNull()) << "frame " << i + 1;
            EXPECT_EQ(expected[size_t(i)].size(), sequential->frame(1).size());
            EXPECT_EQ(expected[size_t(i)].format(), QImage::Format_RGB32);
            EXPECT_FALSE(expectedRaw[size_t(i)].isEmpty());
            if (i > 0) {
                EXPECT_NE(expected[size_t(i)], expected[size_t(i - 1)]) << "frame " << i + 1;
            }
            if (c.fromWriter) {
                EXPECT_EQ(expected[size_t(i)], fixtures::expectedImage(c.clip, i))
                    << "frame " << i + 1;
            }
        }

        // Back to the start, then to the end at once: the end of the stream after a seek,
        // with every key frame's place already known.
        EXPECT_EQ(sequential->rawFrame(1), expectedRaw.front());
        EXPECT_EQ(sequential->rawFrame(c.frames), expectedRaw.back());

        std::vector<int> order(size_t(c.frames));
        for (int i = 0; i < c.frames; ++i)
            order[size_t(i)] = c.frames - i;
        auto reverse = engine::openMemory(c.bytes);
        for (int n : order) {
            EXPECT_EQ(reverse->frame(n), expected[size_t(n - 1)]) << "frame " << n;
            EXPECT_EQ(reverse->rawFrame(n), expectedRaw[size_t(n - 1)]) << "frame " << n;
        }
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        auto shuffled = engine::openFile(
            fixtures::writeFile(dir, QString::fromStdString(c.name) + ".avi", c.bytes));
        ASSERT_TRUE(shuffled);
        for (int n : order) {
            EXPECT_EQ(shuffled->frame(n), expected[size_t(n - 1)]) << "frame " << n;
            EXPECT_EQ(shuffled->rawFrame(n), expectedRaw[size_t(n - 1)]) << "frame " << n;
        }
        // Past the end the last frame stays; before the start there is nothing.
        EXPECT_EQ(shuffled->frame(c.frames + 5), expected.back());
        EXPECT_TRUE(shuffled->frame(0).isNull());
        EXPECT_TRUE(shuffled->rawFrame(c.frames + 1).isEmpty());
    }
}

// Every codec FFmpeg writes into AVI gives, frame by frame, the very pictures `ffmpeg -f
// framemd5` decodes from the file: in order, and by jumps from a fresh open; with an audio
// track interleaved and without. The clips are made by the ffmpeg tool: twelve small frames
// with key frames five apart and B-frames where the codec has them. One ffmpeg run writes every
// clip and one more checksums them all. The engine decodes each in its sandbox.
TEST(Engine, EveryCodecFfmpegWritesIsFrameExact)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "the ffmpeg tool is not installed (scripts/setup ffmpeg)";
    struct Case
    {
        const char* name;
        const char* options; // ffmpeg's output options for the video
    };
    const Case cases[] = {
        {"rawvideo bgr24", "-c:v rawvideo -pix_fmt bgr24"},
        {"rawvideo rgb555", "-c:v rawvideo -pix_fmt rgb555le"},
        {"rawvideo pal8", "-c:v rawvideo -pix_fmt pal8"},
        {"rawvideo bgra", "-c:v rawvideo -pix_fmt bgra"},
        {"msvideo1", "-c:v msvideo1 -pix_fmt rgb555le"},
        {"cinepak", "-c:v cinepak -pix_fmt rgb24"},
        {"mjpeg", "-c:v mjpeg -pix_fmt yuvj420p"},
        {"mpeg4 FMP4", "-c:v mpeg4 -vtag FMP4 -bf 2 -g 5"},
        {"mpeg4 XVID", "-c:v mpeg4 -vtag XVID -bf 2 -g 5"},
        {"mpeg4 DIVX", "-c:v mpeg4 -vtag DIVX -bf 2 -g 5"},
        {"mpeg4 DX50", "-c:v mpeg4 -vtag DX50 -bf 2 -g 5"},
        {"msmpeg4v2", "-c:v msmpeg4v2 -g 5"},
        {"msmpeg4v3", "-c:v msmpeg4 -g 5"},
        {"wmv1", "-c:v wmv1 -g 5"},
        {"wmv2", "-c:v wmv2 -g 5"},
        {"h264", "-c:v libx264 -bf 0 -g 5"},
        {"h264 B-frames", "-c:v libx264 -bf 3 -g 5"},
        {"hevc", "-c:v libx265 -vtag HEVC -x265-params log-level=none:keyint=5:bframes=3"},
        {"vp8", "-c:v libvpx -g 5"},
        {"vp9", "-c:v libvpx-vp9 -g 5"},
        {"ffv1", "-c:v ffv1"},
        {"huffyuv", "-c:v huffyuv -pix_fmt yuv422p"},
        {"ffvhuff", "-c:v ffvhuff"},
        {"utvideo", "-c:v utvideo"},
        {"magicyuv", "-c:v magicyuv"},
        {"png", "-c:v png"},
        {"zmbv", "-c:v zmbv -pix_fmt pal8 -g 5"},
        {"jpegls", "-c:v jpegls"},
    };
    constexpr int Frames = 12;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Clip
    {
        std::string name;
        QString path;
    };
    std::vector<Clip> clips;
    QStringList encode = {QStringLiteral("-nostdin"),
                          QStringLiteral("-v"),
                          QStringLiteral("error"),
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("testsrc2=size=64x48:rate=10"),
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:sample_rate=8000")};
    for (const Case& c : cases) {
        for (const bool audio : {false, true}) {
            const QString path = dir.filePath(QStringLiteral("%1.avi").arg(clips.size()));
            clips.push_back({std::string(c.name) + (audio ? " + audio" : ""), path});
            encode << QStringLiteral("-map") << QStringLiteral("0:v");
            if (audio) {
                encode << QStringLiteral("-map") << QStringLiteral("1:a") << QStringLiteral("-c:a")
                       << QStringLiteral("pcm_s16le") << QStringLiteral("-shortest");
            }
            encode << QStringLiteral("-frames:v") << QString::number(Frames)
                   << QString::fromLatin1(c.options).split(QLatin1Char(' ')) << path;
        }
    }
    QStringList checksum = {QStringLiteral("-nostdin"), QStringLiteral("-v"),
                            QStringLiteral("error")};
    for (const Clip& clip : clips)
        checksum << QStringLiteral("-i") << clip.path;
    for (size_t i = 0; i < clips.size(); ++i) {
        checksum << QStringLiteral("-map") << QStringLiteral("%1:v").arg(i)
                 << QStringLiteral("-fps_mode") << QStringLiteral("passthrough")
                 << QStringLiteral("-f") << QStringLiteral("framemd5") << clips[i].path + ".md5";
    }
    for (const QStringList& arguments : {encode, checksum}) {
        QProcess run;
        run.start(ffmpeg, arguments);
        ASSERT_TRUE(run.waitForFinished(120000));
        ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();
    }

    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.name);
        QFile md5File(clip.path + ".md5");
        ASSERT_TRUE(md5File.open(QIODevice::ReadOnly));
        std::vector<QByteArray> expected; // "stream, dts, pts, duration, size, md5"
        for (const QByteArray& line : md5File.readAll().split('\n')) {
            if (!line.isEmpty() && !line.startsWith('#'))
                expected.push_back(line.split(',').last().trimmed());
        }
        ASSERT_EQ(expected.size(), size_t(Frames));
        const auto md5 = [](engine::Clip& c, int n) {
            return QCryptographicHash::hash(c.rawFrame(n), QCryptographicHash::Md5).toHex();
        };
        // Each decoded in the sandbox the player decodes in.
        onAConfinedThread(clip.path, [&](engine::Clip& inOrder) {
            ASSERT_EQ(inOrder.chunkCount(), Frames);
            for (int n = 1; n <= Frames; ++n)
                EXPECT_EQ(md5(inOrder, n), expected[size_t(n - 1)]) << "frame " << n;
        });
        std::vector<int> order(static_cast<size_t>(Frames));
        for (int i = 0; i < Frames; ++i)
            order[size_t(i)] = Frames - i;
        std::shuffle(order.begin() + 1, order.end(), std::mt19937(5));
        onAConfinedThread(clip.path, [&](engine::Clip& jumps) {
            for (int n : order)
                EXPECT_EQ(md5(jumps, n), expected[size_t(n - 1)]) << "frame " << n;
        });
    }
}

namespace {

// Where the standard indexes of an OpenDML file stand, one per RIFF part, as its super index
// says. The files here are small: the offsets' high words are 0.
std::vector<qsizetype> standardIndexes(const QByteArray& avi)
{
    const qsizetype indx = find(avi, "indx") + 8;
    std::vector<qsizetype> out;
    for (quint32 i = 0; i < u32At(avi, indx + 4); ++i)
        out.push_back(qsizetype(u32At(avi, indx + 24 + 16 * i)));
    return out;
}

// The bytes of the super index and every standard index.
qint64 openDmlIndexBytes(const QByteArray& avi)
{
    qint64 bytes = 8 + u32At(avi, find(avi, "indx") + 4);
    for (qsizetype at : standardIndexes(avi))
        bytes += 8 + u32At(avi, at + 4);
    return bytes;
}

// Where entry `i` of the standard index at `at` stands: its offset, then its size.
qsizetype standardEntry(qsizetype at, int i)
{
    return at + 8 + 24 + 8 * i;
}

aviwriter::Layout openDml(std::size_t partBytes, bool idx1 = true)
{
    aviwriter::Layout layout;
    layout.openDmlPartBytes = partBytes;
    layout.idx1 = idx1;
    return layout;
}

} // namespace

namespace {

// Bytes in memory that count what is read of them, and can ask an opening to stop after a
// number of reads.
class CountingSource final : public engine::ByteSource
{
public:
    explicit CountingSource(const QByteArray& bytes) : m_bytes(engine::ByteSource::fromBytes(bytes))
    {
    }
    qint64 size() const override { return m_bytes->size(); }
    qint64 readAt(qint64 pos, void* dst, qint64 len) override
    {
        ++reads;
        if (reads == stopAfter)
            stop.request_stop();
        const qint64 n = m_bytes->readAt(pos, dst, len);
        bytes += std::max<qint64>(n, 0);
        return n;
    }
    // Another decoder's reads are not counted.
    std::unique_ptr<engine::ByteSource> duplicate() const override { return m_bytes->duplicate(); }

    qint64 reads = 0;
    qint64 bytes = 0;
    qint64 stopAfter = -1;
    std::stop_source stop;

private:
    std::unique_ptr<engine::ByteSource> m_bytes;
};

struct Idx1Entry
{
    quint32 id, flags, offset, size;
};

// The clip with its idx1 entries rewritten, every size kept right.
QByteArray withIdx1(QByteArray avi, const std::function<void(std::vector<Idx1Entry>&)>& change)
{
    const qsizetype at = avi.lastIndexOf("idx1");
    const quint32 size = u32At(avi, at + 4);
    std::vector<Idx1Entry> entries(size / 16);
    std::memcpy(entries.data(), avi.constData() + at + 8, size);
    change(entries);
    const QByteArray body(reinterpret_cast<const char*>(entries.data()),
                          qsizetype(entries.size() * 16));
    avi = avi.left(at) + chunk("idx1", body) + avi.mid(at + 8 + size);
    setU32(avi, 4, quint32(avi.size() - 8));
    return avi;
}

// The chunk table an index gave is the one a walk of the same file finds, chunk for chunk.
void expectAsWalked(const QByteArray& avi, const engine::AviHeader& header,
                    const engine::AviChunkMap& indexed)
{
    auto source = engine::ByteSource::fromBytes(avi);
    const auto scanned = engine::scanAviChunks(*source, header.videoStream, 1 << 20);
    ASSERT_TRUE(scanned);
    ASSERT_EQ(indexed.chunks.size(), scanned->chunks.size());
    for (size_t i = 0; i < scanned->chunks.size(); ++i) {
        EXPECT_EQ(indexed.chunks[i].pos, scanned->chunks[i].pos) << i;
        EXPECT_EQ(indexed.chunks[i].size, scanned->chunks[i].size) << i;
    }
}

} // namespace

// An opening takes the chunk table from the file's index and reads of the file only the
// headers and the index; where the index disagrees with the chunks it walks the file, and the
// frame count and every frame stay as the chunks say. Offsets from the start of the file
// serve as well as those from the 'movi' list.
TEST(Engine, OpeningReadsTheIndexWhereItAgreesWithTheFile)
{
    aviwriter::Clip clip = fixtures::patternClip(Compression::Rle8, 40, 30, 40);
    clip.frames[3].pixels.clear();
    clip.frames[4].pixels.clear();
    clip.frames[39].pixels.clear();
    const QByteArray base = fixtures::writeAvi(clip);
    const qsizetype movi = find(base, "movi");
    const quint32 idx1Size = u32At(base, base.lastIndexOf("idx1") + 4);
    aviwriter::Clip rgb = clip;
    rgb.compression = Compression::Uncompressed24;

    using engine::ChunkSource;
    struct Case
    {
        const char* name;
        QByteArray avi;
        ChunkSource source;
    };
    const auto entries = [&](const std::function<void(std::vector<Idx1Entry>&)>& change) {
        return withIdx1(base, change);
    };
    const Case cases[] = {
        {"index agrees", base, ChunkSource::Idx1},
        {"offsets from the start of the file", entries([&](auto& e) {
             for (Idx1Entry& x : e)
                 x.offset += quint32(movi);
         }),
         ChunkSource::Idx1},
        {"zero-length chunks left out of the index",
         entries([](auto& e) { std::erase_if(e, [](const Idx1Entry& x) { return x.size == 0; }); }),
         ChunkSource::Scan},
        {"a size that does not fit the chunk", entries([](auto& e) { e[20].size += 2; }),
         ChunkSource::Scan},
        {"an offset past the data", entries([](auto& e) { e.back().offset += 1u << 20; }),
         ChunkSource::Scan},
        {"chunks out of order", entries([](auto& e) { std::swap(e[5], e[6]); }), ChunkSource::Scan},
        {"the last chunks named as another stream's", entries([](auto& e) {
             for (size_t i = e.size() - 3; i < e.size(); ++i)
                 e[i].id = quint32('0' | '1' << 8 | 'd' << 16 | 'c' << 24);
         }),
         ChunkSource::Scan},
        {"an empty index", entries([](auto& e) { e.clear(); }), ChunkSource::Scan},
        {"OpenDML, several RIFF parts", fixtures::writeAvi(rgb, openDml(32768)),
         ChunkSource::OpenDmlIndex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSource source(c.avi);
        const auto header = engine::parseAviHeader(source);
        ASSERT_TRUE(header);
        const qint64 headerBytes = source.bytes;
        const auto indexed = engine::indexAviChunks(source, *header, 1 << 20);
        ASSERT_TRUE(indexed);
        EXPECT_EQ(int(indexed->source), int(c.source));
        ASSERT_NO_FATAL_FAILURE(expectAsWalked(c.avi, *header, indexed->map));
        if (c.source == ChunkSource::Idx1) {
            // The headers, the index and a few chunk headers to check it against.
            EXPECT_LE(source.bytes - headerBytes, qint64(idx1Size) + 64);
            EXPECT_TRUE(indexed->map.chunks.front().key);
            EXPECT_FALSE(indexed->map.chunks[1].key);
        }
        if (c.source == ChunkSource::OpenDmlIndex) {
            // The headers, the indexes, and the list headers and a few chunk headers to check
            // them against.
            const auto parts = qint64(standardIndexes(c.avi).size());
            EXPECT_GE(parts, 3);
            EXPECT_LE(source.bytes - headerBytes, openDmlIndexBytes(c.avi) + 32 * parts + 64);
        }

        auto decoder = engine::openMemory(c.avi);
        ASSERT_TRUE(decoder);
        ASSERT_EQ(decoder->chunkCount(), 40);
        for (int n : {40, 4, 1, 5, 23, 6})
            EXPECT_EQ(decoder->frame(n), fixtures::expectedImage(clip, n - 1)) << "frame " << n;
    }
}

// An OpenDML file of several RIFF parts: the chunk table comes from its super and standard
// indexes, each counted from its own base offset, with the key frames they flag, and the
// frame count from 'dmlh'. Zero-length chunks in the later parts hold the picture before, with
// an 'idx1' of the first part and without. A palettised stream is walked part by part, its
// palette changes applied. Where the OpenDML index disagrees with the chunks or leaves some of
// them out, the file is walked instead (a file of one part has its 'idx1' read), and every frame
// comes out the same.
TEST(Engine, AClipOfSeveralRiffPartsIsFrameExact)
{
    using engine::ChunkSource;
    aviwriter::Clip rgb = fixtures::patternClip(Compression::Uncompressed24, 37, 21, 30);
    for (int i : {10, 11, 29})
        rgb.frames[size_t(i)].pixels.clear();
    aviwriter::Clip rle = fixtures::patternClip(Compression::Rle8, 37, 21, 30);
    for (int i : {12, 13, 29})
        rle.frames[size_t(i)].pixels.clear();
    rle.frames[18].newPalette.assign(rle.palette.rbegin(), rle.palette.rend());
    const auto pictures = [](const aviwriter::Clip& clip) {
        std::vector<QImage> out;
        for (int i = 0; i < int(clip.frames.size()); ++i)
            out.push_back(fixtures::expectedImage(clip, i));
        return out;
    };
    // Streams coded with key frames apart, whose key flags matter: MPEG-4 with B-frames, MS
    // Video 1 with blocks skipped. Their pictures are those the same chunks give in one part.
    fixtures::EncodeOptions options;
    options.frames = 36;
    const aviwriter::CodedStream mpeg4 = fixtures::encodeStream(fixtures::Codec::Mpeg4, options);
    const aviwriter::CodedStream msvideo1 =
        fixtures::encodeStream(fixtures::Codec::MsVideo1, options);
    const auto decoded = [](const aviwriter::CodedStream& stream) {
        auto plain = engine::openMemory(fixtures::writeAvi(stream));
        EXPECT_TRUE(plain);
        return plain ? sequentialFrames(*plain) : std::vector<QImage>();
    };
    const auto keys = [](const aviwriter::CodedStream& stream) {
        std::vector<bool> out;
        for (const aviwriter::CodedFrame& f : stream.frames)
            out.push_back(f.key);
        return out;
    };
    std::vector<bool> rgbKeys;
    for (const aviwriter::Frame& f : rgb.frames)
        rgbKeys.push_back(!f.pixels.empty());

    const QByteArray rgbAvi = fixtures::writeAvi(rgb, openDml(8192));
    QByteArray onePart = fixtures::writeAvi(rgb, openDml(1 << 20));
    const qsizetype onePartBase = standardIndexes(onePart).front() + 8 + 12;
    setU32(onePart, onePartBase, u32At(onePart, onePartBase) + 2);

    struct Case
    {
        const char* name;
        QByteArray avi;
        std::vector<QImage> pictures;
        ChunkSource source;
        std::vector<bool> keys; // as the OpenDML index flags them; empty: not looked at
    };
    std::vector<Case> cases = {
        {"24-bit", rgbAvi, pictures(rgb), ChunkSource::OpenDmlIndex, rgbKeys},
        {"24-bit, no idx1", fixtures::writeAvi(rgb, openDml(8192, false)), pictures(rgb),
         ChunkSource::OpenDmlIndex, rgbKeys},
        {"mpeg4", fixtures::writeAvi(mpeg4, openDml(4096)), decoded(mpeg4),
         ChunkSource::OpenDmlIndex, keys(mpeg4)},
        {"msvideo1, no idx1", fixtures::writeAvi(msvideo1, openDml(12000, false)),
         decoded(msvideo1), ChunkSource::OpenDmlIndex, keys(msvideo1)},
        {"rle8", fixtures::writeAvi(rle, openDml(2048)), pictures(rle), ChunkSource::Scan, {}},
        {"rle8, no idx1",
         fixtures::writeAvi(rle, openDml(2048, false)),
         pictures(rle),
         ChunkSource::Scan,
         {}},
        {"one part, its standard index off: idx1", onePart, pictures(rgb), ChunkSource::Idx1, {}},
    };
    // The 24-bit clip with its OpenDML index at odds with its chunks: walked.
    const std::vector<qsizetype> ix = standardIndexes(rgbAvi);
    const qsizetype superIndex = find(rgbAvi, "indx") + 8;
    const std::pair<const char*, std::function<void(QByteArray&)>> spoilt[] = {
        {"a standard index counted from the start of the file",
         [&](QByteArray& b) { setU32(b, ix[1] + 8 + 12, 0); }},
        {"an entry past the end of the data",
         [&](QByteArray& b) {
             const qsizetype entry = standardEntry(ix.back(), int(u32At(b, ix.back() + 12)) - 1);
             setU32(b, entry, u32At(b, entry) + (1u << 20));
         }},
        {"a size larger than its chunk",
         [&](QByteArray& b) {
             setU32(b, standardEntry(ix[2], 1) + 4, u32At(b, standardEntry(ix[2], 1) + 4) + 2);
         }},
        {"a super index entry beside its standard index",
         [&](QByteArray& b) { setU32(b, superIndex + 24 + 16, quint32(ix[1] + 8)); }},
        {"a standard index leaving out its part's last chunk",
         [&](QByteArray& b) { setU32(b, ix[1] + 12, u32At(b, ix[1] + 12) - 1); }},
        {"a super index leaving out the last part",
         [&](QByteArray& b) { setU32(b, superIndex + 4, u32At(b, superIndex + 4) - 1); }},
    };
    for (const auto& [name, spoil] : spoilt) {
        QByteArray avi = rgbAvi;
        spoil(avi);
        cases.push_back({name, avi, pictures(rgb), ChunkSource::Scan, {}});
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = int(c.pictures.size());
        ASSERT_GE(frames, 30);
        if (c.source != ChunkSource::Idx1) {
            EXPECT_GE(standardIndexes(c.avi).size(), 3u);
            EXPECT_LT(int(u32At(c.avi, 48)), frames); // the main header counts the first part
        }

        auto source = engine::ByteSource::fromBytes(c.avi);
        const auto header = engine::parseAviHeader(*source);
        ASSERT_TRUE(header);
        const auto indexed = engine::indexAviChunks(*source, *header, 1 << 20);
        ASSERT_TRUE(indexed);
        EXPECT_EQ(int(indexed->source), int(c.source));
        ASSERT_NO_FATAL_FAILURE(expectAsWalked(c.avi, *header, indexed->map));
        if (!c.keys.empty()) {
            ASSERT_EQ(indexed->map.chunks.size(), c.keys.size());
            for (size_t i = 0; i < c.keys.size(); ++i)
                EXPECT_EQ(indexed->map.chunks[i].key, c.keys[i]) << "frame " << i + 1;
        }

        auto inOrder = engine::openMemory(c.avi);
        ASSERT_TRUE(inOrder);
        EXPECT_EQ(inOrder->info().frameCount, frames);
        ASSERT_EQ(inOrder->chunkCount(), frames);
        for (int n = 1; n <= frames; ++n)
            EXPECT_EQ(inOrder->frame(n), c.pictures[size_t(n - 1)]) << "frame " << n;
        std::vector<int> order(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            order[size_t(i)] = frames - i;
        std::shuffle(order.begin(), order.end(), std::mt19937(13));
        auto jumps = engine::openFile(fixtures::writeFile(dir, QStringLiteral("odml.avi"), c.avi));
        ASSERT_TRUE(jumps);
        for (int n : order)
            EXPECT_EQ(jumps->frame(n), c.pictures[size_t(n - 1)]) << "frame " << n;
    }
}

// A clip of several RIFF parts that FFmpeg reads gives, frame by frame, the very pictures
// `ffmpeg -f framemd5` decodes from it.
TEST(Engine, AClipOfSeveralRiffPartsIsWhatFfmpegDecodes)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "the ffmpeg tool is not installed (scripts/setup ffmpeg)";
    fixtures::EncodeOptions options;
    options.frames = 36;
    const QByteArray avi =
        fixtures::writeAvi(fixtures::encodeStream(fixtures::Codec::Mpeg4, options), openDml(4096));
    ASSERT_GE(standardIndexes(avi).size(), 3u);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = fixtures::writeFile(dir, QStringLiteral("odml.avi"), avi);
    QProcess run;
    run.start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                       QStringLiteral("-i"), path, QStringLiteral("-fps_mode"),
                       QStringLiteral("passthrough"), QStringLiteral("-f"),
                       QStringLiteral("framemd5"), QStringLiteral("-")});
    ASSERT_TRUE(run.waitForFinished(60000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();
    std::vector<QByteArray> expected; // "stream, dts, pts, duration, size, md5"
    for (const QByteArray& line : run.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            expected.push_back(line.split(',').last().trimmed());
    }
    ASSERT_EQ(expected.size(), size_t(options.frames));
    auto clip = engine::openFile(path);
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->chunkCount(), options.frames);
    for (int n = 1; n <= options.frames; ++n) {
        EXPECT_EQ(QCryptographicHash::hash(clip->rawFrame(n), QCryptographicHash::Md5).toHex(),
                  expected[size_t(n - 1)])
            << "frame " << n;
    }
}
// An opening asked to stop gives up between reads, whether it reads the index or walks the
// file, and says so.
TEST(Engine, AnOpeningStopsWhenAsked)
{
    const QByteArray avi = numberedClip(300, 32, 24, 40000);
    const QByteArray noIndex = avi.left(avi.lastIndexOf("idx1"));
    for (const QByteArray& bytes : {avi, noIndex}) {
        CountingSource whole(bytes);
        const auto header = engine::parseAviHeader(whole);
        ASSERT_TRUE(header);
        const qint64 headerReads = whole.reads;
        ASSERT_TRUE(engine::indexAviChunks(whole, *header, 1 << 20));
        const qint64 allReads = whole.reads - headerReads;

        CountingSource stopped(bytes);
        stopped.stopAfter = 2;
        EXPECT_FALSE(engine::indexAviChunks(stopped, *header, 1 << 20, stopped.stop.get_token()));
        EXPECT_LE(stopped.reads, 3);
        EXPECT_LT(stopped.reads, allReads);
    }
    std::stop_source stop;
    stop.request_stop();
    QString whyNot;
    EXPECT_FALSE(engine::openMemory(noIndex, &whyNot, stop.get_token()));
    EXPECT_EQ(whyNot, QStringLiteral("cancelled"));
}

// A clip's bytes in memory that asks for a stop once it has been read a given number of
// times more: a jump given up after that many packets, whatever the machine's speed.
class StoppingSource : public engine::ByteSource
{
public:
    explicit StoppingSource(const QByteArray& bytes) : m_bytes(engine::ByteSource::fromBytes(bytes))
    {
    }
    qint64 size() const override { return m_bytes->size(); }
    qint64 readAt(qint64 pos, void* dst, qint64 len) override
    {
        if (m_readsLeft == 0)
            m_stop.request_stop();
        else if (m_readsLeft > 0)
            --m_readsLeft;
        return m_bytes->readAt(pos, dst, len);
    }
    // Another decoder's reads ask for no stop.
    std::unique_ptr<engine::ByteSource> duplicate() const override { return m_bytes->duplicate(); }

    std::stop_token stopAfterReads(int reads)
    {
        m_readsLeft = reads;
        m_stop = std::stop_source();
        return m_stop.get_token();
    }

private:
    std::unique_ptr<engine::ByteSource> m_bytes;
    int m_readsLeft = -1;
    std::stop_source m_stop;
};

// A jump given up part way, after any number of packets (a seek, the decode from the key frame,
// the check of where an open group's key picture falls), answers nothing and leaves the clip
// where the next frames are exact again, asked for by jumps or in order from where it stood.
TEST(Engine, AGivenUpJumpLeavesTheNextFramesExact)
{
    for (const char* name : {"rle8", "mpeg4", "h264 open groups"}) {
        SCOPED_TRACE(name);
        const auto c = std::find_if(clipCases().begin(), clipCases().end(),
                                    [name](const ClipCase& c) { return c.name == name; });
        ASSERT_NE(c, clipCases().end());
        auto whole = engine::openMemory(c->bytes);
        ASSERT_TRUE(whole);
        const std::vector<QImage> expected = sequentialFrames(*whole);
        const int target = c->frames;
        std::vector<int> inOrder;
        for (int n = 3; n <= c->frames; ++n)
            inOrder.push_back(n);
        const std::vector<int> afterwards[] = {{target, target - 1, 1, target - 2}, inOrder};

        int givenUp = 0;
        for (int reads = 0;; ++reads) {
            SCOPED_TRACE(reads);
            bool answered = false;
            for (const std::vector<int>& frames : afterwards) {
                auto source = std::make_unique<StoppingSource>(c->bytes);
                StoppingSource& watched = *source;
                auto clip = engine::openSource(std::move(source));
                ASSERT_TRUE(clip);
                ASSERT_EQ(clip->frame(2), expected[1]);
                const QImage jumped = clip->frame(target, watched.stopAfterReads(reads));
                if (!jumped.isNull()) {
                    EXPECT_EQ(jumped, expected[size_t(target - 1)]);
                    answered = true;
                    break;
                }
                for (int n : frames)
                    ASSERT_EQ(clip->frame(n), expected[size_t(n - 1)]) << "frame " << n;
                EXPECT_EQ(clip->rawFrame(target), whole->rawFrame(target));
            }
            if (answered)
                break;
            ++givenUp;
        }
        EXPECT_GE(givenUp, 5);
    }
}

// A clip too large to keep decoded is converted into recycled memory: a picture handed out
// must stay as it was for as long as someone holds it (a play keeps a few on their way to the
// screen).
TEST(Engine, StreamedPicturesStayPutWhileHeld)
{
    // Palettised pictures are kept at a byte a pixel: this many are past the budget.
    const int frames = int(engine::FrameCache::Budget / (320 * 240)) + 10;
    auto decoder = engine::openMemory(numberedClip(frames, 320, 240, 40000));
    ASSERT_TRUE(decoder);
    std::vector<QImage> held; // the last few pictures, oldest first
    for (int n = 1; n <= frames; ++n) {
        held.push_back(decoder->frame(n));
        if (held.size() > 3)
            held.erase(held.begin());
        for (size_t i = 0; i < held.size(); ++i)
            ASSERT_EQ(numberedFrame(held[i]), n - int(held.size() - 1 - i)) << "at frame " << n;
    }
}

// FFmpeg's converters store whole vectors and run past the end of rows whose width is not a
// multiple of 16 pixels. The probe decodes such clips here under Electric Fence, which puts
// the end of every allocation against an unmapped page: a write past a picture kills it.
TEST(Engine, OddWidthsConvertInsideThePicture)
{
#ifndef SMOTRIM_GUARDED_MALLOC
    GTEST_SKIP() << "the sanitizer build brings its own allocator";
#else
    struct Case
    {
        fixtures::Codec codec;
        int width, height;
    };
    const Case cases[] = {{fixtures::Codec::Mpeg4, 40, 10},
                          {fixtures::Codec::Mpeg4, 26, 14},
                          {fixtures::Codec::Mjpeg, 1, 1},
                          {fixtures::Codec::Mjpeg, 12, 7},
                          {fixtures::Codec::Mjpeg, 61, 5}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SMOTRIM_GUARDED_MALLOC));
    // Qt reads strings in aligned 16-byte words; smaller alignment would trip over those.
    environment.insert(QStringLiteral("EF_ALIGNMENT"), QStringLiteral("16"));
    for (const Case& c : cases) {
        const QString name = QStringLiteral("%1-%2x%3.avi")
                                 .arg(QLatin1String(fixtures::codecName(c.codec)))
                                 .arg(c.width)
                                 .arg(c.height);
        SCOPED_TRACE(name.toStdString());
        fixtures::EncodeOptions options;
        options.width = c.width;
        options.height = c.height;
        options.frames = 6;
        const QByteArray clip = fixtures::encodeAvi(c.codec, options);
        ASSERT_FALSE(clip.isEmpty());
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(SMOTRIM_PROBE),
                    {fixtures::writeFile(dir, name, clip), QStringLiteral("--decode")});
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0);
        EXPECT_TRUE(probe.readAllStandardOutput().contains("decoded=6"));
    }
#endif
}

// Zero-length chunks count as frames and hold the picture before them (also at the very start
// and the very end); palette changes take effect where they stand, also when reached by a jump.
TEST(Engine, DropChunksHoldAndPaletteChangesApply)
{
    for (Compression compression :
         {Compression::Rle8, Compression::Rle4, Compression::Uncompressed8}) {
        SCOPED_TRACE(int(compression));
        aviwriter::Clip clip = fixtures::patternClip(compression, 24, 16, 9);
        const int colours = compression == Compression::Rle4 ? 16 : 256;
        std::vector<uint32_t> changed(static_cast<size_t>(colours));
        for (int k = 0; k < colours; ++k)
            changed[size_t(k)] = uint32_t(255 - k) << 16 | uint32_t(k) << 8 | 0x40;
        clip.frames[0].pixels.clear();
        clip.frames[2].pixels.clear();
        clip.frames[4].newPalette = changed;
        clip.frames[6].pixels.clear();
        clip.frames[7].newPalette = clip.palette;
        clip.frames[8].pixels.clear();
        const QByteArray avi = fixtures::writeAvi(clip);

        auto decoder = engine::openMemory(avi);
        ASSERT_TRUE(decoder);
        ASSERT_EQ(decoder->chunkCount(), 9);
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < 9; ++i) {
                const int n = pass == 0 ? 9 - i : i + 1;
                EXPECT_EQ(decoder->frame(n), fixtures::expectedImage(clip, n - 1)) << "frame " << n;
            }
        }
        EXPECT_NE(fixtures::expectedImage(clip, 4), fixtures::expectedImage(clip, 3));
        EXPECT_EQ(decoder->frame(3), decoder->frame(2));
        EXPECT_TRUE(decoder->rawFrame(1).isEmpty()); // no picture yet
        EXPECT_EQ(decoder->rawFrame(9), decoder->rawFrame(8));
    }
}

// The frame count, size and period come from the headers where they really stand.
TEST(Engine, HeaderValuesAreReadWhereTheyStand)
{
    const aviwriter::Clip clip = fixtures::patternClip(Compression::Rle8, 40, 30, 10);
    const QByteArray base = fixtures::writeAvi(clip);
    ASSERT_EQ(u32At(base, 48), 10u);
    ASSERT_EQ(u32At(base, 64), 40u);
    ASSERT_EQ(u32At(base, 68), 30u);
    const qsizetype strh = find(base, "strh") + 8;

    QByteArray dmlh(248, '\0');
    setU32(dmlh, 0, 5000);
    QByteArray odml("odml");
    odml += chunk("dmlh", dmlh);

    struct Case
    {
        const char* name;
        std::function<QByteArray()> make;
        int frames;
        qint64 periodUs;
    };
    const Case cases[] = {
        {"usual layout", [&] { return base; }, 10, 100000},
        {"junk before avih",
         [&] { return insertIntoHdrl(base, "avih", chunk("JUNK", QByteArray(20, 'x'))); }, 10,
         100000},
        {"OpenDML total", [&] { return insertIntoHdrl(base, "LIST", chunk("LIST", odml)); }, 5000,
         100000},
        {"scale and rate",
         [&] {
             QByteArray b = base;
             setU32(b, strh + 20, 1);
             setU32(b, strh + 24, 15);
             return b;
         },
         10, 66667},
        {"no rate: main header's period",
         [&] {
             QByteArray b = base;
             setU32(b, strh + 24, 0);
             setU32(b, 32, 50000);
             return b;
         },
         10, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray avi = c.make();
        auto decoder = engine::openMemory(avi);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->info().frameCount, c.frames);
        EXPECT_EQ(decoder->info().width, 40);
        EXPECT_EQ(decoder->info().height, 30);
        EXPECT_EQ(decoder->info().framePeriodUs, c.periodUs);
        EXPECT_EQ(decoder->chunkCount(), 10);
        EXPECT_EQ(decoder->frame(7), fixtures::expectedImage(clip, 6));
    }
    // The fixed offsets no longer hold the values once a chunk stands before the main header.
    const QByteArray moved = insertIntoHdrl(base, "avih", chunk("JUNK", QByteArray(20, 'x')));
    EXPECT_NE(u32At(moved, 64), 40u);
}

// A header that claims a frame larger than the pictures changes the size the player takes,
// never the pictures: they come out at the stream's own size, and a huge claim costs nothing.
// (Of a claim smaller than the pictures, see APictureLargerThanItsFrameIsConvertedWhereItShows.)
TEST(Engine, PicturesKeepTheStreamsOwnSize)
{
    const aviwriter::Clip clip = fixtures::patternClip(Compression::Rle8, 40, 30, 6);
    const QByteArray base = fixtures::writeAvi(clip);
    for (const QSize claimed : {QSize(80, 60), QSize(16384, 16384), QSize(40, 30)}) {
        SCOPED_TRACE(claimed.width());
        QByteArray avi = base;
        setU32(avi, 64, quint32(claimed.width()));
        setU32(avi, 68, quint32(claimed.height()));
        auto decoder = engine::openMemory(avi);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->info().width, claimed.width());
        EXPECT_EQ(decoder->info().height, claimed.height());
        for (int n = 6; n >= 1; --n)
            EXPECT_EQ(decoder->frame(n), fixtures::expectedImage(clip, n - 1)) << "frame " << n;
    }
}

// A clip whose header claims a frame smaller than its pictures shows only their middle, and
// only that is converted: every codec's pictures come out no larger than the frame and 31
// pixels (a multiple of 8 is cut off each end), and centred in the frame they show what the
// whole pictures centred there show, in order, by jumps and keyed alike. (Odd lengths of
// chroma with half the rows and columns are taken whole.) A transparent clip's key stays the
// top-left pixel of the whole first picture.
TEST(Engine, APictureLargerThanItsFrameIsConvertedWhereItShows)
{
    // The frame as the player shows it: the picture centred in it.
    const auto centred = [](const QImage& picture, QSize frame) {
        QImage shown(frame, QImage::Format_RGB32);
        const int left = (frame.width() - picture.width()) / 2;
        const int top = (frame.height() - picture.height()) / 2;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                const QPoint at(x - left, y - top);
                shown.setPixel(x, y, picture.valid(at) ? picture.pixel(at) : 0xff123456u);
            }
        }
        return shown;
    };
    const QRgb fill = 0xffc0c0c0u;
    std::vector<ClipCase> cases = clipCases();
    // Odd sizes, and sizes no multiple of 16, with chroma of half the rows and columns.
    const std::string oddSize = "mjpeg 61x45"; // its chroma has half the rows and columns
    for (const auto& [codec, width, height] :
         {std::tuple(fixtures::Codec::Mjpeg, 61, 45), std::tuple(fixtures::Codec::H264, 70, 54)}) {
        fixtures::EncodeOptions options;
        options.width = width;
        options.height = height;
        options.frames = 12;
        cases.push_back({QStringLiteral("%1 %2x%3")
                             .arg(QLatin1String(fixtures::codecName(codec)))
                             .arg(width)
                             .arg(height)
                             .toStdString(),
                         fixtures::encodeAvi(codec, options),
                         options.frames,
                         {},
                         false});
    }
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = engine::openMemory(c.bytes);
        ASSERT_TRUE(whole);
        const QImage first = whole->frame(1);
        const QSize size = first.size();
        std::vector<int> order(size_t(c.frames));
        std::iota(order.begin(), order.end(), 1);
        order.insert(order.end(), {c.frames, 1, c.frames / 2, 2});
        for (const QSize frame : {QSize(7, 3), QSize(20, 14), QSize(size.width(), 5)}) {
            SCOPED_TRACE(
                QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height()).toStdString());
            QByteArray avi = c.bytes;
            setU32(avi, 64, quint32(frame.width()));
            setU32(avi, 68, quint32(frame.height()));
            auto part = engine::openMemory(avi);
            ASSERT_TRUE(part);
            EXPECT_EQ(part->firstCorner(), first.pixel(0, 0));
            for (int n : order) {
                const QImage picture = part->frame(n);
                if (c.name != oddSize) {
                    EXPECT_LE(picture.width(), std::min(size.width(), frame.width() + 31));
                    EXPECT_LE(picture.height(), std::min(size.height(), frame.height() + 31));
                }
                ASSERT_EQ(centred(picture, frame), centred(whole->frame(n), frame))
                    << "frame " << n;
            }
            auto keyedWhole = engine::openMemory(c.bytes);
            auto keyedPart = engine::openMemory(avi);
            ASSERT_TRUE(keyedWhole && keyedPart);
            keyedWhole->keyPictures(first.pixel(0, 0), fill);
            keyedPart->keyPictures(keyedPart->firstCorner(), fill);
            for (int n : {1, c.frames, 2})
                ASSERT_EQ(centred(keyedPart->frame(n), frame), centred(keyedWhole->frame(n), frame))
                    << "keyed frame " << n;
        }
    }
}

// The part of a picture that shows converts to the very pixels of the whole picture converted,
// in every kind of pixel format decoders give (chroma of every shape, packed, semi-planar,
// bit-packed, deep, with alpha, palettised), at sizes odd and even; so does its top-left
// pixel alone.
TEST(PictureConverter, APartConvertsAsTheWholeDoes)
{
    const AVPixelFormat formats[] = {
        AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUVJ422P,    AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV410P,
        AV_PIX_FMT_YUV411P,  AV_PIX_FMT_YUV440P,     AV_PIX_FMT_NV12,     AV_PIX_FMT_YUYV422,
        AV_PIX_FMT_UYVY422,  AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_GBRP,
        AV_PIX_FMT_GRAY8,    AV_PIX_FMT_MONOBLACK,   AV_PIX_FMT_RGB24,    AV_PIX_FMT_BGR0,
        AV_PIX_FMT_RGB555LE, AV_PIX_FMT_PAL8};
    std::mt19937 random(5);
    for (const AVPixelFormat format : formats) {
        for (const QSize size : {QSize(96, 64), QSize(99, 67), QSize(98, 66), QSize(101, 70)}) {
            SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(format) << " " << size.width()
                                            << "x" << size.height());
            engine::FramePtr picture(av_frame_alloc());
            picture->format = format;
            picture->width = size.width();
            picture->height = size.height();
            ASSERT_GE(av_frame_get_buffer(picture.get(), 0), 0);
            for (AVBufferRef* buffer : picture->buf) {
                for (size_t i = 0; buffer && i < buffer->size; ++i)
                    buffer->data[i] = uint8_t(random());
            }
            engine::PictureConverter forWhole, forPart;
            const QImage whole = forWhole.toRgb32(*picture, QRect(QPoint(), size), QImage());
            ASSERT_EQ(whole.size(), size);
            EXPECT_EQ(forPart.topLeft(*picture), whole.pixel(0, 0));
            for (const QSize frame :
                 {QSize(20, 14), QSize(7, 3), QSize(size.width(), 9), QSize(33, size.height())}) {
                const QRect part = engine::PictureConverter::shownPart(*picture, frame);
                ASSERT_TRUE(QRect(QPoint(), size).contains(part));
                const QRect shows = QRect(QPoint((size.width() - frame.width()) / 2,
                                                 (size.height() - frame.height()) / 2),
                                          frame) &
                                    QRect(QPoint(), size);
                ASSERT_TRUE(part.contains(shows));
                EXPECT_EQ(forPart.toRgb32(*picture, part, QImage())
                              .copy(shows.translated(-part.topLeft())),
                          whole.copy(shows))
                    << "frame " << frame.width() << "x" << frame.height();
            }
        }
    }
}

// A picture larger than the clip's frame costs its decode alone: the probe's peak memory
// while it converts every frame of a clip of 4096 x 4096 pictures (16 MiB palettised, 64 MiB
// as RGB32) in a 40 x 30 frame stays within the decoder's one picture of the same clip's peak
// with pictures of the frame's size.
TEST(Engine, APictureLargerThanItsFrameCostsItsDecodeAlone)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer's shadow memory grows with every byte the decoder touches";
#endif
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray small =
        fixtures::writeAvi(fixtures::patternClip(Compression::Rle8, 40, 30, 40));
    QByteArray large = small;
    const qsizetype strf = find(small, "strf") + 8;
    setU32(large, strf + 4, 4096);
    setU32(large, strf + 8, 4096);
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    const fixtures::ProgramRun smallRun =
        fixtures::runProgram({SMOTRIM_PROBE, "--decode",
                              QFile::encodeName(fixtures::writeFile(dir, "small.avi", small))});
    const fixtures::ProgramRun largeRun =
        fixtures::runProgram({SMOTRIM_PROBE, "--decode",
                              QFile::encodeName(fixtures::writeFile(dir, "large.avi", large))});
    qputenv("ASAN_OPTIONS", asan);
    ASSERT_EQ(smallRun.exitCode, 0) << smallRun.err.constData();
    ASSERT_EQ(largeRun.exitCode, 0) << largeRun.err.constData();
    EXPECT_TRUE(largeRun.out.contains("decoded=40")) << largeRun.out.constData();
    EXPECT_LT(largeRun.peakRssKiB - smallRun.peakRssKiB, 24 * 1024)
        << "small " << smallRun.peakRssKiB << " KiB, large " << largeRun.peakRssKiB << " KiB";
}

// A frame whose picture is the one the call before gave (a zero-length chunk) comes back as
// the very same image, kept decoded or not, so the player can skip keying and painting it.
TEST(Engine, AnUnchangedPictureIsTheSameImage)
{
    for (Compression compression : {Compression::Rle8, Compression::Uncompressed8}) {
        SCOPED_TRACE(int(compression));
        aviwriter::Clip clip = fixtures::patternClip(compression, 24, 16, 6);
        clip.frames[2].pixels.clear();
        clip.frames[3].pixels.clear();
        auto decoder = engine::openMemory(fixtures::writeAvi(clip));
        ASSERT_TRUE(decoder);
        for (int pass = 0; pass < 2; ++pass) {
            const qint64 second = decoder->frame(2).cacheKey();
            EXPECT_EQ(decoder->frame(3).cacheKey(), second);
            EXPECT_EQ(decoder->frame(4).cacheKey(), second);
            EXPECT_NE(decoder->frame(5).cacheKey(), second);
            EXPECT_EQ(decoder->frame(4), fixtures::expectedImage(clip, 1));
        }
    }
}

// Transparent pictures are keyed as they are converted: whatever path a picture takes
// (decoded and kept, palettised and kept, converted anew for each frame, a held picture, the
// blank before the first picture), a keyed clip gives the unkeyed picture with every pixel of
// the key colour, whatever its alpha byte, turned into the fill, in order and by jumps alike.
// Pictures handed out before keying began stay as they were.
TEST(Engine, TransparentPicturesAreKeyedOnEveryPath)
{
    const QRgb fill = 0xffc0c0c0u;
    const auto keyedByHand = [fill](QImage picture, QRgb key) {
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if ((picture.pixel(x, y) & 0x00ffffffu) == (key & 0x00ffffffu))
                    picture.setPixel(x, y, fill);
            }
        }
        return picture;
    };
    struct Case
    {
        std::string name;
        QByteArray bytes;
        std::vector<int> frames; // the frames looked at, in this order
    };
    std::vector<Case> cases;
    for (const ClipCase& c : clipCases()) {
        std::vector<int> frames(size_t(c.frames));
        for (int i = 0; i < c.frames; ++i)
            frames[size_t(i)] = i + 1;
        std::shuffle(frames.begin() + 1, frames.end(), std::mt19937(3));
        cases.push_back({c.name, c.bytes, frames});
    }
    // Past the cache's budget, so each picture is converted anew.
    const int streamed = int(engine::FrameCache::Budget / (320 * 240)) + 10;
    cases.push_back({"streamed",
                     numberedClip(streamed, 320, 240, 40000),
                     {1, 2, 3, streamed, 4, streamed - 1}});
    // The key is the blank's black, then a picture, held by zero-length chunks.
    cases.push_back({"blank first",
                     numberedClip(std::vector<int>{0, 0, 1, 0, 2}, 16, 12, 40000),
                     {1, 2, 3, 4, 5, 1, 4}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = engine::openMemory(c.bytes);
        auto keyed = engine::openMemory(c.bytes);
        ASSERT_TRUE(plain && keyed);
        const QImage first = keyed->frame(1);
        const QImage firstAsItWas = first.copy();
        const QRgb key = first.pixel(0, 0);
        keyed->keyPictures(key & 0x00ffffffu, fill);
        for (int n : c.frames) {
            const QImage expected = keyedByHand(plain->frame(n), key);
            ASSERT_EQ(keyed->frame(n), expected) << "frame " << n;
        }
        EXPECT_EQ(keyed->frame(1).pixel(0, 0), fill);
        EXPECT_EQ(first, firstAsItWas);
    }
}

// A jump holds a few pictures whatever its distance from the key frame: the probe's peak
// memory for the last frame of a 640 x 480 clip with one key frame stays within 100 MiB of
// its peak for the first.
TEST(Engine, AJumpsMemoryDoesNotGrowWithItsDistance)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int frames = 500; // 500 palettised pictures of 640 x 480 are 147 MiB
    const QByteArray path = QFile::encodeName(fixtures::writeFile(
        dir, QStringLiteral("onekey.avi"), numberedClip(frames, 640, 480, 40000)));
    // The sanitizers' quarantine would hold on to every picture freed on the way.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    const fixtures::ProgramRun first = fixtures::runProgram({SMOTRIM_PROBE, "--frame", "1", path});
    const fixtures::ProgramRun last =
        fixtures::runProgram({SMOTRIM_PROBE, "--frame", QByteArray::number(frames), path});
    qputenv("ASAN_OPTIONS", asan);
    ASSERT_EQ(first.exitCode, 0) << first.err.constData();
    ASSERT_EQ(last.exitCode, 0) << last.err.constData();
    EXPECT_TRUE(last.out.contains("\n" + QByteArray::number(frames) + " ")) << last.out.constData();
    EXPECT_LT(last.peakRssKiB - first.peakRssKiB, 100 * 1024)
        << "first " << first.peakRssKiB << " KiB, last " << last.peakRssKiB << " KiB";
}

// Why a clip does not open: the probe prints "Cannot open AVI" and exits with 1, and says why
// on standard error. Only regular files are read: a FIFO or a device fails at once.
TEST(Engine, TheProbeSaysWhyAClipDoesNotOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const aviwriter::Clip clip = fixtures::patternClip(Compression::Rle8, 40, 30, 4);
    const QByteArray base = fixtures::writeAvi(clip);
    auto patched = [&](qsizetype pos, const char* fourcc) {
        QByteArray b = base;
        std::memcpy(b.data() + pos, fourcc, 4);
        return b;
    };
    const qsizetype strf = find(base, "strf") + 8;
    QByteArray noSize = base;
    setU32(noSize, 64, 0);
    QByteArray huge = base; // the hostile clip of a 1 KB file and 2.3 GB of pictures
    setU32(huge, strf + 4, 16255);
    setU32(huge, strf + 8, 16255);
    aviwriter::Clip empty = clip;
    for (aviwriter::Frame& f : empty.frames)
        f.pixels.clear();
    auto file = [&](const char* name, const QByteArray& bytes) {
        return QFile::encodeName(fixtures::writeFile(dir, QString::fromLatin1(name), bytes));
    };
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo.avi")));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);

    struct Case
    {
        QByteArray path;
        const char* reason;
    };
    std::vector<Case> cases = {
        {QFile::encodeName(dir.filePath(QStringLiteral("missing.avi"))), "not found"},
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {QFile::encodeName(dir.path()), "not a regular file"},
        {file("text.avi", "just some text, no RIFF at all"), "not a RIFF AVI"},
        {file("audio.avi", fixtures::audioOnlyAvi()), "no video stream"},
        {file("zzzz.avi", patched(strf + 16, "ZZZZ")), "no decoder for the codec ZZZZ"},
        {file("nosize.avi", noSize), "frame size 0x30 out of range"},
        {file("huge.avi", huge),
         "pictures of 16255x16255, more than any screen shows (67108864 pixels at most)"},
        {file("empty.avi", fixtures::writeAvi(empty)), "no picture could be decoded"},
    };
    if (geteuid() != 0) { // root reads everything
        const QByteArray locked = file("locked.avi", base);
        ASSERT_EQ(chmod(locked.constData(), 0), 0);
        cases.push_back({locked, "not readable"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const fixtures::ProgramRun run = fixtures::runProgram({SMOTRIM_PROBE, c.path});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "Cannot open AVI\n");
        EXPECT_TRUE(run.err.contains(c.reason)) << run.err.constData();
        // The same through the engine's own door.
        QString whyNot;
        EXPECT_FALSE(engine::openFile(QFile::decodeName(c.path), &whyNot));
        EXPECT_TRUE(whyNot.startsWith(QLatin1String(c.reason))) << whyNot.toStdString();
    }
}

// The viewer keeps the reason in a log category of its own, silent unless asked for.
TEST(Engine, TheViewerLogsWhyOnlyWhenAsked)
{
    static QStringList logged;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& message) {
            if (QByteArray(context.category).startsWith("smotrim."))
                logged << message;
        });
    const QString missing = QStringLiteral("/nonexistent/clip.avi");
    EXPECT_FALSE(player::EngineModule::openFile(missing));
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('\n')).toStdString();
    QLoggingCategory::setFilterRules(QStringLiteral("smotrim.*=true"));
    EXPECT_FALSE(player::EngineModule::openFile(missing));
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.front().contains(missing));
    EXPECT_TRUE(logged.front().contains(QStringLiteral("not found")));
}

// A clip is opened by the name the file system has for it, also one that is not UTF-8.
TEST(Engine, TheProbeOpensANameThatIsNotUtf8)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray name = fixtures::writeClipUnderNonUtf8Name(dir);
    ASSERT_FALSE(name.isEmpty());
    const fixtures::ProgramRun run = fixtures::runProgram({SMOTRIM_PROBE, name, "--frame", "4"});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.out.startsWith("frames=4 width=40 height=30")) << run.out.constData();
    EXPECT_TRUE(engine::openFileName(name));
}

// ---- The sandbox ------------------------------------------------------------------------

// A thread that opens a clip sandboxed (from a file or from memory) still reads and decodes
// it whole, and so does another decoder of it opened on a thread it starts, as a loop's seam
// is; but from then on neither thread opens a file, not even another clip. The threads beside
// them, the test's own among them, are untouched.
TEST(Sandbox, AConfinedThreadDecodesItsClipButOpensNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray bytes = numberedClip(12, 16, 12, 40000);
    const QString path = fixtures::writeFile(dir, QStringLiteral("clip.avi"), bytes);
    const QByteArray other = QFile::encodeName(path);
    const std::vector<QImage> expected = sequentialFrames(*engine::openMemory(bytes));
    ASSERT_EQ(expected.size(), 12u);

    const std::function<std::unique_ptr<engine::Clip>()> openings[] = {
        [&] { return engine::openFile(path, nullptr, {}, clip::Confinement::Sandboxed); },
        [&] { return engine::openMemory(bytes, nullptr, {}, clip::Confinement::Sandboxed); },
    };
    for (const auto& open : openings) {
        std::latch confined(2); // the opening thread and the one it starts
        std::latch looked(1);
        std::vector<int> confinedIds;
        std::mutex mutex;
        const auto tellAndWait = [&] {
            {
                std::lock_guard lock(mutex);
                confinedIds.push_back(gettid());
            }
            confined.count_down();
            looked.wait();
        };
        std::thread opening([&] {
            const std::unique_ptr<engine::Clip> clip = open();
            ASSERT_TRUE(clip);
            EXPECT_EQ(sequentialFrames(*clip), expected);
            errno = 0;
            EXPECT_EQ(::open(other.constData(), O_RDONLY), -1);
            EXPECT_EQ(errno, EPERM);
            QString whyNot;
            EXPECT_FALSE(engine::openFile(path, &whyNot));
            EXPECT_EQ(whyNot, QStringLiteral("not readable"));

            std::thread seam([&, opener = clip->opener()] {
                const std::unique_ptr<clip::ClipDecoder> again = opener({});
                ASSERT_TRUE(again);
                EXPECT_EQ(again->frame(9), expected[8]);
                EXPECT_EQ(::open(other.constData(), O_RDONLY), -1);
                tellAndWait();
            });
            tellAndWait();
            seam.join();
        });
        confined.wait();
        for (const int id : confinedIds)
            EXPECT_EQ(fixtures::seccompMode(id), 2) << "thread " << id;
        looked.count_down();
        opening.join();
        EXPECT_EQ(fixtures::seccompMode(gettid()), 0);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    }
}

// What no decoder does, and an attack would, ends the process at once.
TEST(SandboxDeathTest, WhatNoDecoderDoesEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path =
        fixtures::writeFile(dir, QStringLiteral("clip.avi"), numberedClip(3, 16, 12, 40000));
    const QByteArray written = QFile::encodeName(dir.filePath(QStringLiteral("written")));
    struct Case
    {
        const char* what;
        std::function<void()> attempt;
    };
    const Case cases[] = {
        {"a socket", [] { ::socket(AF_INET, SOCK_STREAM, 0); }},
        {"a program", [] { ::execl("/bin/true", "true", nullptr); }},
        {"a new process", [] { ::fork(); }},
        {"a file opened for writing",
         [&] { ::open(written.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600); }},
        {"a file opened to be read and written", [&] { ::open(path.toLocal8Bit(), O_RDWR); }},
        {"executable memory",
         [] { ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }},
        {"memory made executable",
         [] {
             void* page =
                 ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             ::mprotect(page, 4096, PROT_READ | PROT_EXEC);
         }},
        {"tracing", [] { ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                onAConfinedThread(path, [&](engine::Clip&) { c.attempt(); });
                std::exit(0);
            },
            ::testing::KilledBySignal(SIGSYS), "");
    }
    EXPECT_FALSE(QFile::exists(QFile::decodeName(written)));
}

// Where the kernel has no seccomp, the probe decodes as before and says so, once. The probe
// runs under a filter of the test's own that answers as such a kernel does.
TEST(Sandbox, WithoutSeccompTheProbeDecodesAndSaysSo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path =
        fixtures::writeFile(dir, QStringLiteral("clip.avi"), numberedClip(5, 16, 12, 40000));
    // The filter is made here: between fork and exec a child of this threaded process may make
    // no allocation (the sanitizers' runtimes crash on one), so it only hands the program over.
    scmp_filter_ctx noSeccomp = seccomp_init(SCMP_ACT_ALLOW);
    ASSERT_TRUE(noSeccomp);
    ASSERT_EQ(seccomp_rule_add(noSeccomp, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(seccomp), 0), 0);
    ASSERT_EQ(seccomp_rule_add(noSeccomp, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1,
                               SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP)),
              0);
    const int exported = memfd_create("no-seccomp", 0);
    ASSERT_GE(exported, 0);
    ASSERT_EQ(seccomp_export_bpf(noSeccomp, exported), 0);
    seccomp_release(noSeccomp);
    std::vector<sock_filter> program(size_t(lseek(exported, 0, SEEK_END)) / sizeof(sock_filter));
    ASSERT_EQ(pread(exported, program.data(), program.size() * sizeof(sock_filter), 0),
              ssize_t(program.size() * sizeof(sock_filter)));
    close(exported);
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    QProcess probe;
    probe.setChildProcessModifier([&filter] {
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0)
            std::_Exit(99);
    });
    probe.start(QStringLiteral(SMOTRIM_PROBE), {path, QStringLiteral("--md5")});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(probe.readAllStandardOutput().count('\n'), 6); // the values and five frames
    const QByteArray err = probe.readAllStandardError();
    EXPECT_EQ(err.count("cannot confine the decoding threads"), 1) << err.constData();
}

// Whatever cannot be shown is refused, with nothing left open.
TEST(Engine, RefusesWhatItCannotShow)
{
    const QByteArray base = fixtures::writeAvi(fixtures::patternClip(Compression::Rle8, 40, 30, 4));
    auto patched = [&](qsizetype pos, quint32 value) {
        QByteArray b = base;
        setU32(b, pos, value);
        return b;
    };
    const qsizetype strh = find(base, "strh") + 8;
    const qsizetype strf = find(base, "strf") + 8;
    // The stream format's own size, the main header's left at 40 x 30.
    const auto pictures = [&](quint32 width, quint32 height) {
        QByteArray b = patched(strf + 4, width);
        setU32(b, strf + 8, height);
        return b;
    };
    const std::pair<const char*, QByteArray> cases[] = {
        {"width 0", patched(64, 0)},
        {"height 0", patched(68, 0)},
        {"negative width", patched(64, quint32(-40))},
        {"negative height", patched(68, quint32(-1))},
        {"width over 16384", patched(64, 16385)},
        {"height over 16384", patched(68, 100000)},
        {"no frames", patched(48, 0)},
        {"negative frame count", patched(48, 0xffffffffu)},
        {"not RIFF", patched(0, 0x58464952)},
        {"not an AVI", patched(8, 0x45564157)},
        {"no video stream", patched(strh, 0x73747874)},
        {"pictures of 16255 x 16255", pictures(16255, 16255)},
        {"pictures of 8193 x 8192", pictures(8193, 8192)},
        {"pictures of 1 x 67108865", pictures(1, 67108865)},
        {"pictures of 8192 x -8193 (top-down)", pictures(8192, quint32(-8193))},
        {"audio only", fixtures::audioOnlyAvi()},
        {"empty", QByteArray()},
        {"just the RIFF header", base.left(12)},
        {"text", QByteArray("RIFF is not what this is, just some text of some length")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(engine::openMemory(bytes));
    }
    EXPECT_FALSE(engine::openFile(QStringLiteral("/nonexistent/clip.avi")));
    EXPECT_TRUE(engine::parseAviHeader(patched(64, 16384)));
    // As many pixels as an 8192 x 8192 picture are shown.
    EXPECT_TRUE(engine::openMemory(pictures(8192, 8192)));
    EXPECT_TRUE(engine::openMemory(pictures(16384, 4096)));
}

// A truncated file shows the frames it holds whole; cut or corrupted anywhere, nothing
// crashes or hangs, and whatever opens gives pictures of the header's size.
TEST(Engine, TruncatedAndCorruptFilesNeverCrash)
{
    const aviwriter::Clip clip = fixtures::patternClip(Compression::Rle8, 40, 30, 12);
    const QByteArray rle = fixtures::writeAvi(clip);

    // Cut before the index: every frame is still there. Cut inside the data: the whole ones are.
    const qsizetype idx1 = rle.lastIndexOf("idx1");
    auto noIndex = engine::openMemory(rle.left(idx1));
    ASSERT_TRUE(noIndex);
    ASSERT_EQ(noIndex->chunkCount(), 12);
    for (int n = 12; n >= 1; --n)
        EXPECT_EQ(noIndex->frame(n), fixtures::expectedImage(clip, n - 1)) << "frame " << n;
    auto half = engine::openMemory(rle.left(idx1 / 2 + 40));
    ASSERT_TRUE(half);
    EXPECT_GT(half->chunkCount(), 1);
    EXPECT_LT(half->chunkCount(), 12);
    for (int n = half->chunkCount(); n >= 1; --n)
        EXPECT_EQ(half->frame(n), fixtures::expectedImage(clip, n - 1)) << "frame " << n;

    fixtures::EncodeOptions withAudio;
    withAudio.withAudio = true;
    const std::pair<const char*, QByteArray> sources[] = {
        {"rle8", rle},
        {"mpeg4+audio", fixtures::encodeAvi(fixtures::Codec::Mpeg4, withAudio)},
        {"mjpeg", fixtures::encodeAvi(fixtures::Codec::Mjpeg)},
        {"pal8", fixtures::encodeAvi(fixtures::Codec::Pal8)},
        {"cinepak", fixtures::encodeAvi(fixtures::Codec::Cinepak)},
    };
    auto exercise = [](const QByteArray& bytes) {
        auto decoder = engine::openMemory(bytes);
        if (!decoder)
            return;
        const int count = std::min(decoder->chunkCount(), 40);
        for (int n = 1; n <= count + 1; ++n) {
            const QImage image = decoder->frame(n);
            if (!image.isNull()) {
                EXPECT_LE(image.width(), engine::AviHeader::MaxDimension);
                EXPECT_LE(image.height(), engine::AviHeader::MaxDimension);
            }
        }
        decoder->frame(count / 2);
        decoder->rawFrame(1);
        decoder->rawFrame(count);
    };
    for (const auto& [name, bytes] : sources) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(bytes.isEmpty());
        const qsizetype step = std::max<qsizetype>(1, bytes.size() / 97);
        for (qsizetype cut = 0; cut < bytes.size(); cut += (cut < 400 ? 5 : step))
            exercise(bytes.left(cut));
        std::mt19937 random(11);
        for (qsizetype at = 0; at < bytes.size(); at += (at < 400 ? 3 : step)) {
            QByteArray corrupt = bytes;
            corrupt[at] = char(corrupt[at] ^ char(1 + random() % 255));
            if (at + 1 < corrupt.size())
                corrupt[at + 1] = char(random());
            exercise(corrupt);
        }
    }
}

// A picture taken from the pool and kept again goes back to the place it left, so the pool
// still holds every picture it made and makes none anew while one of them is free.
TEST(ImagePool, APictureTakenAndKeptAgainPushesNoOtherOut)
{
    engine::ImagePool pool;
    std::vector<QImage> held;
    std::vector<const uchar*> made;
    for (int i = 0; i < 4; ++i) {
        held.push_back(pool.take(8, 4, QImage::Format_RGB32));
        made.push_back(held.back().constBits());
        pool.keep(held.back());
    }
    held.erase(held.begin() + 1, held.end()); // the first stays on screen
    const auto pooled = [&](const QImage& image) {
        return std::find(made.begin(), made.end(), image.constBits()) != made.end();
    };
    QImage next = pool.take(8, 4, QImage::Format_RGB32);
    EXPECT_TRUE(pooled(next));
    pool.keep(next);
    next = QImage();
    held.clear();
    std::vector<QImage> again;
    for (int i = 0; i < 4; ++i) {
        again.push_back(pool.take(8, 4, QImage::Format_RGB32));
        EXPECT_TRUE(pooled(again.back())) << i;
    }
}
