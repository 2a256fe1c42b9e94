#pragma once

#include <cstdint>
#include <vector>

// Writes small palettised AVI 1.0 files: the system clips and the tests' fixtures.
namespace aviwriter {

enum class Compression { Rle8, Rle4, Uncompressed8 };

struct Frame
{
    // width*height palette indices, rows top to bottom; empty = zero-length (drop) chunk
    std::vector<std::uint8_t> pixels;
    // not empty: a palette change ('xxpc') just before this frame, 0x00RRGGBB, from entry 0
    std::vector<std::uint32_t> newPalette;
};

struct Clip
{
    int width = 0, height = 0;
    std::uint32_t usPerFrame = 100000;
    std::vector<std::uint32_t> palette; // 0x00RRGGBB, up to 256 (16 for Rle4)
    std::vector<Frame> frames;
    Compression compression = Compression::Rle8;
};

// The whole file. RLE clips hold one key frame (the first picture); every later picture is a
// delta against the one before. Throws std::invalid_argument for a clip that cannot be
// written (bad size, pixel count, palette size or index out of the format's range).
std::vector<std::uint8_t> writeAvi(const Clip& clip);

} // namespace aviwriter
