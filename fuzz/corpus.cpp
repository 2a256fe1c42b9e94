// smotrim_fuzz_corpus DIR: writes the seed clips for the fuzzer, one per codec and writer
// mode, kept small so the fuzzer runs many inputs a second.
#include "support/Fixtures.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <tuple>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: smotrim_fuzz_corpus DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    int failures = 0;
    auto save = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) ||
            file.write(bytes) != bytes.size())
            ++failures;
    };

    fixtures::EncodeOptions options;
    options.width = 32;
    options.height = 24;
    options.frames = 8;
    for (fixtures::Codec codec : fixtures::allCodecs())
        save(QStringLiteral("%1.avi").arg(QLatin1String(fixtures::codecName(codec))),
             fixtures::encodeAvi(codec, options));
    // Widths that are not a multiple of 16 pixels: converters write past the end of such rows.
    for (const auto& [codec, width, height] :
         {std::tuple(fixtures::Codec::Mjpeg, 33, 17), std::tuple(fixtures::Codec::Mpeg4, 40, 10)}) {
        fixtures::EncodeOptions odd = options;
        odd.width = width;
        odd.height = height;
        save(QStringLiteral("%1-%2x%3.avi")
                 .arg(QLatin1String(fixtures::codecName(codec)))
                 .arg(width)
                 .arg(height),
             fixtures::encodeAvi(codec, odd));
    }
    options.frames = 16;
    options.withAudio = true;
    save(QStringLiteral("mpeg4-audio.avi"), fixtures::encodeAvi(fixtures::Codec::Mpeg4, options));

    using aviwriter::Compression;
    const std::pair<const char*, Compression> written[] = {{"rle8", Compression::Rle8},
                                                           {"rle4", Compression::Rle4},
                                                           {"raw8", Compression::Uncompressed8}};
    for (const auto& [name, compression] : written) {
        aviwriter::Clip clip = fixtures::patternClip(compression, 20, 14, 8);
        clip.frames[2].pixels.clear(); // a zero-length chunk
        clip.frames[4].newPalette = std::vector<std::uint32_t>(8, 0x336699);
        save(QStringLiteral("%1.avi").arg(QLatin1String(name)), fixtures::writeAvi(clip));
    }
    if (failures)
        std::fprintf(stderr, "smotrim_fuzz_corpus: %d clips could not be written\n", failures);
    return failures ? 1 : 0;
}
