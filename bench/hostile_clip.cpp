// smotrim-bench-hostile OUT PICTURE_WIDTH PICTURE_HEIGHT FRAMES FRAME_WIDTH FRAME_HEIGHT
// Writes an RLE8 clip whose stream format declares pictures of one size while its main header
// declares a frame of another: a few bytes a frame, a short run of colour at each picture's
// centre (where a smaller frame shows it) and the rest left as it is.
#include "AviWriter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace {

// Skips, as RLE8 deltas (at most 255 columns and rows each), to `column` of `row`.
void skipTo(std::vector<std::uint8_t>& data, int column, int row)
{
    while (column > 0 || row > 0) {
        const int right = column > 255 ? 255 : column;
        const int down = row > 255 ? 255 : row;
        data.insert(data.end(), {0, 2, std::uint8_t(right), std::uint8_t(down)});
        column -= right;
        row -= down;
    }
}

std::vector<std::uint8_t> picture(int width, int height, int k)
{
    constexpr int Run = 40, Rows = 16;
    std::vector<std::uint8_t> data;
    const int left = width > Run ? (width - Run) / 2 : 0;
    const int run = width > Run ? Run : width;
    const int rows = height > Rows ? Rows : height;
    skipTo(data, 0, (height - rows) / 2);
    for (int row = 0; row < rows; ++row) {
        skipTo(data, left, 0);
        data.insert(data.end(), {std::uint8_t(run), std::uint8_t(1 + (k * 3 + row) % 255)});
        data.insert(data.end(), {0, 0}); // end of the row
    }
    data.insert(data.end(), {0, 1}); // end of the picture
    return data;
}

void putLe32(std::vector<std::uint8_t>& bytes, std::size_t at, int value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(unsigned(value) >> (8 * i));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: smotrim-bench-hostile OUT PICTURE_WIDTH PICTURE_HEIGHT "
                             "FRAMES FRAME_WIDTH FRAME_HEIGHT\n");
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const int frames = std::atoi(argv[4]);
    aviwriter::CodedStream stream;
    stream.width = width;
    stream.height = height;
    stream.usPerFrame = 40000;
    stream.codec = 1; // BI_RLE8
    stream.bitCount = 8;
    for (int i = 0; i < 256; ++i) // the palette: blue, green, red, a spare byte
        stream.setup.insert(stream.setup.end(),
                            {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), 0});
    for (int k = 0; k < frames; ++k)
        stream.frames.push_back({picture(width, height, k), k == 0});
    try {
        std::vector<std::uint8_t> bytes = aviwriter::writeAvi(stream);
        putLe32(bytes, 64, std::atoi(argv[5])); // the main header's dwWidth, dwHeight
        putLe32(bytes, 68, std::atoi(argv[6]));
        FILE* out = std::fopen(argv[1], "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
            std::fclose(out) != 0) {
            std::perror(argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "smotrim-bench-hostile: %s\n", e.what());
        return 1;
    }
    return 0;
}
