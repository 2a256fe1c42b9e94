// smotrim_fuzz_corpus DIR: writes the seed clips for the fuzzer, one per codec and writer
// mode, kept small so the fuzzer runs many inputs a second. Each clip is written twice, with
// two trailers of controls: read from memory with jumps, a walk and a play that ends on its
// own, going back through the seam; read from a file with other jumps, the first called off,
// and an endless play stopped after a few frames.
#include "Controls.h"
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
    // The clips have 8 or 16 frames; the fuzzer wraps what lies outside into range.
    fuzzing::Controls fromMemory;
    fromMemory.walk = true;
    fromMemory.play = true;
    fromMemory.seam = true;
    fromMemory.jumpCount = 7;
    fromMemory.jumps = {
        {{7, false}, {2, false}, {8, true}, {1, false}, {9, false}, {0, false}, {5, true}}};
    fromMemory.first = 2;
    fromMemory.last = 5;
    fromMemory.repetitions = 2;
    fromMemory.periodUs = 50;
    fromMemory.stopAfter = 255;
    fuzzing::Controls fromFile;
    fromFile.fromFile = true;
    fromFile.play = true;
    fromFile.stopFirst = true;
    fromFile.jumpCount = 4;
    fromFile.jumps = {{{5, false}, {3, false}, {6, true}, {2, false}}};
    fromFile.first = 1;
    fromFile.last = 8;
    fromFile.repetitions = 0;
    fromFile.periodUs = 1;
    fromFile.stopAfter = 5;

    int failures = 0;
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            ++failures;
    };
    auto save = [&](const QString& name, const QByteArray& clip) {
        if (clip.isEmpty()) {
            ++failures;
            return;
        }
        write(name + QStringLiteral(".avi"), clip + fromMemory.write());
        write(name + QStringLiteral("-file.avi"), clip + fromFile.write());
    };

    fixtures::EncodeOptions options;
    options.width = 32;
    options.height = 24;
    options.frames = 8;
    for (fixtures::Codec codec : fixtures::allCodecs())
        save(QLatin1String(fixtures::codecName(codec)), fixtures::encodeAvi(codec, options));
    // Widths that are not a multiple of 16 pixels: converters write past the end of such rows.
    for (const auto& [codec, width, height] :
         {std::tuple(fixtures::Codec::Mjpeg, 33, 17), std::tuple(fixtures::Codec::Mpeg4, 40, 10)}) {
        fixtures::EncodeOptions odd = options;
        odd.width = width;
        odd.height = height;
        save(QStringLiteral("%1-%2x%3")
                 .arg(QLatin1String(fixtures::codecName(codec)))
                 .arg(width)
                 .arg(height),
             fixtures::encodeAvi(codec, odd));
    }
    // Raw pictures of 36 KiB in a file larger than 64 KiB: a file is read both straight and
    // through the reader's window.
    fixtures::EncodeOptions large = options;
    large.width = 96;
    large.height = 96;
    large.frames = 4;
    save(QStringLiteral("bgra-96x96"), fixtures::encodeAvi(fixtures::Codec::Bgra, large));
    options.frames = 16;
    options.withAudio = true;
    save(QStringLiteral("mpeg4-audio"), fixtures::encodeAvi(fixtures::Codec::Mpeg4, options));

    using aviwriter::Compression;
    const std::pair<const char*, Compression> written[] = {{"rle8", Compression::Rle8},
                                                           {"rle4", Compression::Rle4},
                                                           {"raw8", Compression::Uncompressed8}};
    for (const auto& [name, compression] : written) {
        aviwriter::Clip clip = fixtures::patternClip(compression, 20, 14, 8);
        clip.frames[2].pixels.clear(); // a zero-length chunk
        clip.frames[4].newPalette = std::vector<std::uint32_t>(8, 0x336699);
        save(QLatin1String(name), fixtures::writeAvi(clip));
    }
    // OpenDML files of several RIFF parts, read through their super and standard indexes.
    aviwriter::Layout openDml;
    openDml.openDmlPartBytes = 800;
    aviwriter::Clip raw24 = fixtures::patternClip(Compression::Uncompressed24, 12, 8, 8);
    raw24.frames[5].pixels.clear();
    save(QStringLiteral("raw24-opendml"), fixtures::writeAvi(raw24, openDml));
    options.frames = 8;
    options.withAudio = false;
    const aviwriter::CodedStream mpeg4 = fixtures::encodeStream(fixtures::Codec::Mpeg4, options);
    save(QStringLiteral("mpeg4-opendml"),
         mpeg4.frames.empty() ? QByteArray() : fixtures::writeAvi(mpeg4, openDml));
    if (failures)
        std::fprintf(stderr, "smotrim_fuzz_corpus: %d clips could not be written\n", failures);
    return failures ? 1 : 0;
}
