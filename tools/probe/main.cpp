// smotrim-probe FILE [--md5 | --frame N | --decode]: the values the player uses for a clip,
// the MD5 of every frame as the engine gives it (comparable with ffmpeg's framemd5) or of
// frame N alone reached by one jump, and the engine's decode speed. A clip that does not open
// prints "Cannot open AVI" and says why on standard error. The clip is read and decoded in
// the player's sandbox: once its file is open, the probe can open no other.
#include "engine/Clip.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: smotrim-probe FILE [--md5 | --frame N | --decode]\n");
    return 2;
}

// The file name as the system gave it: a name that is not valid UTF-8 has no QString that
// leads back to it.
std::unique_ptr<engine::Clip> open(const QByteArray& fileName)
{
    QString whyNot;
    auto clip = engine::openFileName(fileName, &whyNot, {}, clip::Confinement::Sandboxed);
    if (!clip) {
        std::printf("Cannot open AVI\n");
        std::fprintf(stderr, "smotrim-probe: %s: %s\n", fileName.constData(),
                     whyNot.toLocal8Bit().constData());
    }
    return clip;
}

void printMd5(engine::Clip& clip, int n)
{
    std::printf(
        "%d %s\n", n,
        QCryptographicHash::hash(clip.rawFrame(n), QCryptographicHash::Md5).toHex().constData());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QByteArray fileName;
    bool md5 = false;
    bool decode = false;
    int jumpTo = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--md5") == 0) {
            md5 = true;
        } else if (std::strcmp(arg, "--decode") == 0) {
            decode = true;
        } else if (std::strcmp(arg, "--frame") == 0 && i + 1 < argc) {
            bool ok = false;
            jumpTo = QByteArray(argv[++i]).toInt(&ok);
            if (!ok || jumpTo < 1)
                return usage();
        } else if (std::strncmp(arg, "--", 2) == 0 || !fileName.isEmpty()) {
            return usage();
        } else {
            fileName = arg;
        }
    }
    if (fileName.isEmpty() || int(md5) + int(decode) + int(jumpTo > 0) > 1)
        return usage();

    auto clip = open(fileName);
    if (!clip)
        return 1;
    const clip::ClipInfo& info = clip->info();
    std::printf("frames=%d width=%d height=%d period_us=%lld\n", info.frameCount, info.width,
                info.height, static_cast<long long>(info.framePeriodUs));

    if (md5) {
        // In order: each frame goes on from the one before, as a play decodes them.
        for (int n = 1; n <= clip->chunkCount(); ++n)
            printMd5(*clip, n);
    }

    if (jumpTo > 0 && jumpTo <= clip->chunkCount())
        printMd5(*clip, jumpTo); // one jump from a fresh open

    if (decode) {
        // Each frame once in order, as RGB32: what a first play costs.
        QElapsedTimer timer;
        timer.start();
        const int count = clip->chunkCount();
        int decoded = 0;
        for (int n = 1; n <= count; ++n) {
            if (!clip->frame(n).isNull())
                ++decoded;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::printf("decoded=%d fps=%.1f\n", decoded, seconds > 0 ? decoded / seconds : 0.0);
    }
    return 0;
}
