// smotrim-thumbnailer FILE OUTPUT SIZE: the clip's first frame, as the engine decodes it, saved
// as a PNG whose larger side is SIZE pixels (a smaller frame keeps its own size). File managers
// run it through share/thumbnailers/smotrim.thumbnailer. A clip that does not open, or a
// picture that cannot be written, leaves no OUTPUT and exits with 1, saying why on standard
// error.
#include "engine/Clip.h"

#include <QFile>
#include <QImage>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: smotrim-thumbnailer FILE OUTPUT SIZE\n");
    return 2;
}

int fail(const QByteArray& fileName, const QString& why)
{
    std::fprintf(stderr, "smotrim-thumbnailer: %s: %s\n", fileName.constData(),
                 why.toLocal8Bit().constData());
    return 1;
}

struct FirstFrame
{
    QImage picture;
    QString whyNot;
};

// Decoded on a thread of its own under the engine's sandbox, as the viewer decodes on its
// engine threads: the confinement covers that thread alone, so this one stays free to write
// the picture.
FirstFrame decodeFirstFrame(const QByteArray& fileName)
{
    FirstFrame first;
    std::thread([&] {
        const auto clip = engine::openFileName(fileName, &first.whyNot, {},
                                               clip::Confinement::Sandboxed);
        if (clip)
            first.picture = clip->frame(1);
    }).join();
    return first;
}

// The larger side becomes `size`, the other keeps the aspect ratio; a frame that fits already
// stays as it is.
QImage scaledToFit(const QImage& picture, int size)
{
    const int larger = std::max(picture.width(), picture.height());
    if (larger <= size)
        return picture;
    const auto scaled = [&](int side) {
        return std::max(1, int((qint64(side) * size + larger / 2) / larger));
    };
    return picture.scaled(scaled(picture.width()), scaled(picture.height()), Qt::IgnoreAspectRatio,
                          Qt::SmoothTransformation);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return usage();
    // Names as the file system has them: they need not be valid UTF-8.
    const QByteArray fileName = argv[1];
    const QByteArray output = argv[2];
    bool ok = false;
    const int size = QByteArray(argv[3]).toInt(&ok);
    if (fileName.isEmpty() || output.isEmpty() || !ok || size < 1)
        return usage();

    const FirstFrame first = decodeFirstFrame(fileName);
    if (first.picture.isNull())
        return fail(fileName, first.whyNot);

    // Written beside OUTPUT and renamed onto it once whole: a failure leaves nothing behind.
    QSaveFile file(QFile::decodeName(output));
    if (!file.open(QIODevice::WriteOnly))
        return fail(output, file.errorString());
    if (!scaledToFit(first.picture, size).save(&file, "PNG") || !file.commit())
        return fail(output, file.errorString());
    return 0;
}
