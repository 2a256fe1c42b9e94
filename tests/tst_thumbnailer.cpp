// smotrim-thumbnailer as a file manager runs it: the first frame of a clip, scaled so that its
// larger side is the asked size, against the ffmpeg tool's first frame scaled the same way;
// and input it cannot show leaves no file behind.
#include "clips/CommonAVI.h"
#include "support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <sys/stat.h>

namespace {

using aviwriter::Compression;

// How far two pictures of the same size are apart, channel by channel (0 to 255).
struct Difference
{
    double mean = 0;
    int max = 0;
};

Difference difference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    Difference d;
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            for (const int channel : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                      std::abs(qBlue(p) - qBlue(q))}) {
                sum += channel;
                d.max = std::max(d.max, channel);
            }
        }
    }
    d.mean = double(sum) / std::max<qint64>(1, 3 * qint64(x.width()) * x.height());
    return d;
}

bool runFfmpeg(const QString& ffmpeg, const QStringList& arguments, QByteArray* errors)
{
    QProcess run;
    run.start(ffmpeg, QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                                  QStringLiteral("error")} +
                          arguments);
    const bool done = run.waitForFinished(60000) && run.exitStatus() == QProcess::NormalExit &&
                      run.exitCode() == 0;
    *errors = run.readAllStandardError();
    return done;
}

} // namespace

// A system clip from the build (RLE8, 96 x 80), an H.264 clip with B-frames written by the
// ffmpeg tool, and clips of the project's writer taller than wide or smaller than the asked
// size. ffmpeg's reference is its first frame in RGB, area-averaged to the largest size that
// fits the asked square without growing: the same size exactly, and pixels that differ only
// by the rounding of the two scalers. A frame that needs no scaling is the very same picture.
TEST(Thumbnailer, WritesTheFirstFrameScaledAsFfmpegScalesIt)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "the ffmpeg tool is not installed (scripts/setup ffmpeg)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray errors;

    const QString system =
        fixtures::writeFile(dir, QStringLiteral("151.avi"), clips::clipData(clips::aviFindFile));
    const QString h264 = dir.filePath(QStringLiteral("h264.avi"));
    ASSERT_TRUE(runFfmpeg(ffmpeg,
                          {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc2=size=320x240:rate=10"),
                           QStringLiteral("-frames:v"), QStringLiteral("12"),
                           QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-bf"),
                           QStringLiteral("3"), QStringLiteral("-g"), QStringLiteral("5"), h264},
                          &errors))
        << errors.constData();
    const QString tall = fixtures::writeFile(
        dir, QStringLiteral("tall.avi"),
        fixtures::writeAvi(fixtures::patternClip(Compression::Rle8, 30, 90, 3)));
    const QString small = fixtures::writeFile(
        dir, QStringLiteral("small.avi"),
        fixtures::writeAvi(fixtures::patternClip(Compression::Rle4, 40, 30, 3)));

    struct Case
    {
        QString clip;
        int size;
        int width, height; // of the thumbnail
        Difference allowed;
    };
    // The two scalers weigh the pixels of a source area a little differently (most at a
    // factor that is not whole: 2.8 for the tall clip, mean 1.9, largest 22). The second frame
    // of the H.264 clip is 8.9 off on the mean from the first.
    const Difference scaling{2.5, 40};
    const Difference none{0, 0};
    const Case cases[] = {
        {system, 128, 96, 80, none},    {system, 64, 64, 53, scaling}, {h264, 320, 320, 240, none},
        {h264, 256, 256, 192, scaling}, {h264, 128, 128, 96, scaling}, {tall, 32, 11, 32, scaling},
        {small, 128, 40, 30, none},
    };
    for (const Case& c : cases) {
        const QString name = QFileInfo(c.clip).completeBaseName();
        SCOPED_TRACE(name.toStdString() + " at " + std::to_string(c.size));
        const QString thumbnail = dir.filePath(QStringLiteral("%1-%2.png").arg(name).arg(c.size));
        const fixtures::ProgramRun run =
            fixtures::runProgram({SMOTRIM_THUMBNAILER, QFile::encodeName(c.clip),
                                  QFile::encodeName(thumbnail), QByteArray::number(c.size)});
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        const QImage ours(thumbnail, "PNG");
        ASSERT_FALSE(ours.isNull());

        const QString reference = thumbnail + QStringLiteral(".ffmpeg.png");
        ASSERT_TRUE(runFfmpeg(
            ffmpeg,
            {QStringLiteral("-i"), c.clip, QStringLiteral("-frames:v"), QStringLiteral("1"),
             QStringLiteral("-vf"),
             QStringLiteral("format=rgb24,scale=w='%1':h='%2':force_original_aspect_ratio="
                            "decrease:flags=area")
                 .arg(QStringLiteral("min(%1,iw)").arg(c.size),
                      QStringLiteral("min(%1,ih)").arg(c.size)),
             QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), reference},
            &errors))
            << errors.constData();
        const QImage theirs(reference, "PNG");
        ASSERT_FALSE(theirs.isNull());

        EXPECT_EQ(std::pair(ours.width(), ours.height()), std::pair(c.width, c.height));
        ASSERT_EQ(std::pair(ours.width(), ours.height()),
                  std::pair(theirs.width(), theirs.height()));
        const Difference d = difference(ours, theirs);
        EXPECT_LE(d.mean, c.allowed.mean) << "largest " << d.max;
        EXPECT_LE(d.max, c.allowed.max) << "mean " << d.mean;
    }
}

// What cannot be shown, or asked for wrongly, gives no file at all (not even the one the
// picture is written into before it is renamed) and a non-zero status: 1 for input that does
// not open or output that cannot be written, 2 for wrong arguments.
TEST(Thumbnailer, BadInputLeavesNoFileAndFails)
{
    QTemporaryDir inputs;
    QTemporaryDir outputs;
    ASSERT_TRUE(inputs.isValid() && outputs.isValid());
    const QByteArray good = fixtures::writeAvi(fixtures::patternClip(Compression::Rle8, 40, 30, 4));
    aviwriter::Clip blank = fixtures::patternClip(Compression::Rle8, 40, 30, 4);
    for (aviwriter::Frame& f : blank.frames)
        f.pixels.clear();
    auto file = [&](const char* name, const QByteArray& bytes) {
        return QFile::encodeName(fixtures::writeFile(inputs, QString::fromLatin1(name), bytes));
    };
    const QByteArray fifo = QFile::encodeName(inputs.filePath(QStringLiteral("fifo.avi")));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    const QByteArray clip = file("good.avi", good);
    const QByteArray output = QFile::encodeName(outputs.filePath(QStringLiteral("out.png")));
    // A folder where the picture should go: written beside it, then not renamed onto it.
    ASSERT_TRUE(QDir(outputs.path()).mkdir(QStringLiteral("taken.png")));
    const QStringList before =
        QDir(outputs.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    struct Case
    {
        const char* name;
        std::vector<QByteArray> arguments;
        int status;
    };
    const Case cases[] = {
        {"missing",
         {QFile::encodeName(inputs.filePath(QStringLiteral("no.avi"))), output, "128"},
         1},
        {"empty", {file("empty.avi", {}), output, "128"}, 1},
        {"text", {file("text.avi", "just some text, no RIFF at all"), output, "128"}, 1},
        {"cut short", {file("short.avi", good.left(200)), output, "128"}, 1},
        {"audio only", {file("audio.avi", fixtures::audioOnlyAvi()), output, "128"}, 1},
        {"no picture", {file("blank.avi", fixtures::writeAvi(blank)), output, "128"}, 1},
        {"a folder", {QFile::encodeName(inputs.path()), output, "128"}, 1},
        {"a FIFO", {fifo, output, "128"}, 1},
        {"unwritable output",
         {clip, QFile::encodeName(outputs.filePath(QStringLiteral("no/out.png"))), "128"},
         1},
        {"output is a folder",
         {clip, QFile::encodeName(outputs.filePath(QStringLiteral("taken.png"))), "128"},
         1},
        {"size 0", {clip, output, "0"}, 2},
        {"size not a number", {clip, output, "large"}, 2},
        {"no size", {clip, output}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QByteArray> argv = {SMOTRIM_THUMBNAILER};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const fixtures::ProgramRun run = fixtures::runProgram(argv);
        EXPECT_EQ(run.exitCode, c.status) << run.err.constData();
        EXPECT_FALSE(run.err.isEmpty());
        EXPECT_EQ(QDir(outputs.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        EXPECT_TRUE(QDir(outputs.filePath(QStringLiteral("taken.png"))).isEmpty());
    }
    // The good clip, to the same place, does give a file.
    EXPECT_EQ(fixtures::runProgram({SMOTRIM_THUMBNAILER, clip, output, "128"}).exitCode, 0);
    EXPECT_TRUE(QFile::exists(QFile::decodeName(output)));
}

// A clip is read by the name the file system has for it, also one that is not UTF-8.
TEST(Thumbnailer, ReadsANameThatIsNotUtf8)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray name = fixtures::writeClipUnderNonUtf8Name(dir);
    ASSERT_FALSE(name.isEmpty());
    const QString output = dir.filePath(QStringLiteral("clip.png"));
    const fixtures::ProgramRun run =
        fixtures::runProgram({SMOTRIM_THUMBNAILER, name, QFile::encodeName(output), "128"});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(QImage(output, "PNG").size(), QSize(40, 30));
}
