// smotrim-probe FILE [--md5] [--decode]: the values the player uses for a clip, the MD5 of
// every frame as the engine gives it alone (comparable with ffmpeg's framemd5), and the
// engine's decode speed.
#include "player/ClipDecoder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: smotrim-probe FILE [--md5] [--decode]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString path;
    bool md5 = false;
    bool decode = false;
    const QStringList args = app.arguments().mid(1);
    for (const QString& arg : args) {
        if (arg == QLatin1String("--md5"))
            md5 = true;
        else if (arg == QLatin1String("--decode"))
            decode = true;
        else if (arg.startsWith(QLatin1String("--")) || !path.isEmpty())
            return usage();
        else
            path = arg;
    }
    if (path.isEmpty())
        return usage();

    auto clip = player::ClipDecoder::openFile(path);
    if (!clip) {
        std::printf("Cannot open AVI\n");
        return 1;
    }
    const player::ClipInfo& info = clip->info();
    std::printf("frames=%d width=%d height=%d period_us=%lld\n", info.frameCount, info.width,
                info.height, static_cast<long long>(info.framePeriodUs));

    if (md5) {
        // Every frame on its own, by random access as a jump to it in the player would: taken
        // last to first, so each one is reached by a seek rather than by going on.
        QList<QByteArray> sums(clip->chunkCount());
        for (int n = clip->chunkCount(); n >= 1; --n)
            sums[n - 1] = QCryptographicHash::hash(clip->rawFrame(n), QCryptographicHash::Md5);
        for (int n = 1; n <= sums.size(); ++n)
            std::printf("%d %s\n", n, sums[n - 1].toHex().constData());
    }

    if (decode) {
        // A fresh decoder, each frame once in order: what a first play costs.
        auto fresh = player::ClipDecoder::openFile(path);
        if (!fresh) {
            std::printf("Cannot open AVI\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        const int count = fresh->chunkCount();
        int decoded = 0;
        for (int n = 1; n <= count; ++n) {
            if (!fresh->frame(n).isNull())
                ++decoded;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::printf("decoded=%d fps=%.1f\n", decoded, seconds > 0 ? decoded / seconds : 0.0);
    }
    return 0;
}
