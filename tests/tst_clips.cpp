// The system clips: their numbering, and that each embedded clip is an RLE8 AVI the player
// can take as it is.
#include "clips/CommonAVI.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace {

// Checks each clip number against its resource number and parses the embedded bytes by hand as a
// RIFF file. The table feeds a parameterized suite, one test a row, named after the resource
// number. A test reads header fields at fixed offsets first, then walks the chunks and collects
// the format, the pictures and the index entries, whose counts must equal the header's frame
// count. Numbers outside the table are tried separately and must give 0 and no bytes.
struct SystemClip
{
    int clip;
    int resource;
};

const SystemClip AllSystemClips[] = {
    {clips::aviFindFolder, 150},   {clips::aviFindFile, 151},   {clips::aviFindComputer, 152},
    {clips::aviCopyFiles, 160},    {clips::aviCopyFile, 161},   {clips::aviRecycleFile, 162},
    {clips::aviEmptyRecycle, 163}, {clips::aviDeleteFile, 164},
};

// Built byte by byte, so neither the machine's byte order nor the alignment of `at` matters: 10 27
// 00 00 gives 0x2710, 10000. Nothing is checked here; four bytes must be there.
std::uint32_t le32(const QByteArray& b, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Calls visit(id, offset of the data, size) for every chunk in [begin, end), descending into
// lists; false when a chunk runs past its parent.
bool walk(const QByteArray& b, qsizetype begin, qsizetype end,
          const std::function<void(QByteArray, qsizetype, qsizetype)>& visit)
{
    while (begin + 8 <= end) {
        const QByteArray id = b.mid(begin, 4);
        const qsizetype size = le32(b, begin + 4);
        if (size > end - begin - 8)
            return false;
        if (id == "LIST") {
            // A list's size includes its four-byte type, so its children run from begin + 12 to
            // begin + 8 + size; a size of 4 is an empty list.
            if (size < 4 || !walk(b, begin + 12, begin + 8 + size, visit))
                return false;
            visit(b.mid(begin + 8, 4), begin + 12, size - 4);
        } else {
            visit(id, begin + 8, size);
        }
        // Chunks start at even offsets: one of 5 bytes takes 8 + 5 + 1 = 14. If the last pad byte
        // is missing, begin ends one past end and the walk fails.
        begin += 8 + size + (size & 1);
    }
    return begin == end;
}

TEST(CommonAVI, NothingOutsideTheEightClips)
{
    for (int clip : {int(clips::aviNone), -1, 9, INT_MIN, INT_MAX}) {
        EXPECT_EQ(clips::resourceNumber(clip), 0) << clip;
        EXPECT_TRUE(clips::clipData(clip).isEmpty()) << clip;
    }
}

void PrintTo(const SystemClip& c, std::ostream* os)
{
    *os << c.resource;
}

class SystemClips : public ::testing::TestWithParam<SystemClip>
{
};

TEST_P(SystemClips, EmbeddedAsSmallRle8AviUnderItsNumber)
{
    const SystemClip c = GetParam();
    EXPECT_EQ(clips::resourceNumber(c.clip), c.resource);

    const QByteArray avi = clips::clipData(c.clip);
    // The furthest fixed read below is four bytes at 68, hence 72; le32 checks no bounds, so a
    // shorter clip must end the test here.
    ASSERT_GE(avi.size(), 72);
    EXPECT_LT(avi.size(), 64 * 1024); // drawn flat and delta-coded, they stay small
    ASSERT_EQ(avi.left(4), "RIFF");
    ASSERT_EQ(avi.mid(8, 4), "AVI ");
    ASSERT_EQ(le32(avi, 4), std::uint32_t(avi.size() - 8));

    // Where the player reads them.
    const std::uint32_t frames = le32(avi, 48), width = le32(avi, 64), height = le32(avi, 68);
    EXPECT_GE(width, 1u);
    EXPECT_LE(width, 118u);
    EXPECT_GE(height, 1u);
    EXPECT_LE(height, 118u);
    const double seconds = double(frames) * le32(avi, 32) / 1e6;
    EXPECT_GE(seconds, 1.0);
    EXPECT_LE(seconds, 3.0);

    int pictures = 0;
    int indexEntries = 0;
    std::uint32_t compression = ~0u, bitCount = 0;
    const bool whole = walk(avi, 12, avi.size(), [&](QByteArray id, qsizetype at, qsizetype size) {
        // The bit count is 16 bits wide at offset 14, so the mask drops the half of the
        // compression field read with it; 40 bytes keep both reads inside the chunk.
        if (id == "strf" && size >= 40) {
            bitCount = le32(avi, at + 14) & 0xffff;
            compression = le32(avi, at + 16);
        } else if (id == "00dc") {
            ++pictures;
        } else if (id == "idx1") {
            indexEntries = int(size / 16);
        }
    });
    EXPECT_TRUE(whole);
    EXPECT_EQ(compression, 1u); // BI_RLE8
    EXPECT_EQ(bitCount, 8u);
    EXPECT_EQ(pictures, int(frames));
    EXPECT_EQ(indexEntries, int(frames));
}

INSTANTIATE_TEST_SUITE_P(All, SystemClips, ::testing::ValuesIn(AllSystemClips),
                         [](const auto& info) { return std::to_string(info.param.resource); });

} // namespace
