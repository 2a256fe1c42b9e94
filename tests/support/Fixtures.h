#pragma once

#include "AviWriter.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

class QTemporaryDir;

// Clips for the tests, made in the test process: libavcodec's encoders with libavformat's
// AVI muxer, or the project's own writer. No binary fixtures.
namespace fixtures {

enum class Codec { Pal8, Rgb555, Bgr24, Bgra, MsVideo1, Cinepak, Mjpeg, Mpeg4, H264 };

const char* codecName(Codec codec);
std::vector<Codec> allCodecs();

struct EncodeOptions
{
    int width = 64;
    int height = 48;
    int frames = 24;
    int fps = 10;
    bool withAudio = false; // a PCM track beside the video
};

// An AVI of a moving pattern in the given codec (MPEG-4 with P- and B-frames, two B-frames
// between references, a key frame every 12; H.264 with three B-frames, open groups and a
// key frame every 10, whose key frames are followed by B-frames shown before them). Empty when
// encoding failed.
QByteArray encodeAvi(Codec codec, const EncodeOptions& options = {});

// The same pictures in a compressed codec, packet by packet as the encoder gives them, for the
// project's writer (video only). No frames when encoding failed.
aviwriter::CodedStream encodeStream(Codec codec, const EncodeOptions& options = {});

// An AVI holding only a PCM audio track.
QByteArray audioOnlyAvi();

// A moving pattern of palette indices for the project's writer: `frames` pictures of
// width × height, each different from the one before, with a full palette (16 colours for
// RLE4, 256 otherwise).
aviwriter::Clip patternClip(aviwriter::Compression compression, int width, int height, int frames);

// What a picture of such a clip looks like: the palette applied to its indices.
QImage expectedImage(const aviwriter::Clip& clip, int frameIndex);

QByteArray writeAvi(const aviwriter::Clip& clip, const aviwriter::Layout& layout = {});
QByteArray writeAvi(const aviwriter::CodedStream& stream, const aviwriter::Layout& layout = {});

// Writes bytes to name inside dir; returns the full path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

// Writes a small RLE8 clip into dir under a name that is not valid UTF-8; returns the name's
// bytes, empty when it could not be written.
QByteArray writeClipUnderNonUtf8Name(const QTemporaryDir& dir);

// What a program run by runProgram did.
struct ProgramRun
{
    int exitCode = -1; // -1 when it did not start or did not exit normally
    QByteArray out;
    QByteArray err;
    qint64 peakRssKiB = 0; // its largest resident size
};

// Runs a program with these very argument bytes (which need not be valid UTF-8), and waits
// for it.
ProgramRun runProgram(const std::vector<QByteArray>& argv);

// How a thread of this process is confined: the Seccomp field of its status, 0 not at all, 2
// by a seccomp filter. -1 when there is no such thread.
int seccompMode(int thread);
// The ids of this process's threads.
std::vector<int> threadIds();

} // namespace fixtures
