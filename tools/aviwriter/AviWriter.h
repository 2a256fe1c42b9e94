#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Writes small AVI files: the system clips and the tests' fixtures. Palettised clips are coded
// here; a stream coded elsewhere is written as it is given. Either goes into an AVI 1.0 file or
// an OpenDML one of several RIFF parts.
namespace aviwriter {

// Uncompressed24 applies the palette to the indices and stores 24-bit pixels, with no palette in
// the file.
enum class Compression { Rle8, Rle4, Uncompressed8, Uncompressed24 };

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

struct CodedFrame
{
    std::vector<std::uint8_t> data; // empty = zero-length (drop) chunk
    bool key = false;
};

// A video stream coded by someone else, chunk by chunk in the order the decoder reads them.
struct CodedStream
{
    int width = 0, height = 0;
    std::uint32_t usPerFrame = 100000;
    std::uint32_t codec = 0; // FourCC: the stream header's handler and the format's compression
    std::uint16_t bitCount = 24;
    std::vector<std::uint8_t> setup; // codec data after the format's BITMAPINFOHEADER
    std::vector<CodedFrame> frames;
};

// How the chunks are laid out.
struct Layout
{
    // 0: an AVI 1.0 file, one RIFF 'AVI ' part. Otherwise an OpenDML file: the first part's
    // headers carry an 'indx' super index and the 'odml' total frame count, and a new RIFF
    // 'AVIX' part begins before any frame whose chunks would take the part's 'movi' list past
    // this many bytes of chunks. Every part's 'movi' list ends with an 'ix00' standard index.
    std::size_t openDmlPartBytes = 0;
    // An 'idx1' index of the first part's chunks after its 'movi' list.
    bool idx1 = true;
};

// The whole file. RLE clips hold one key frame (the first picture); every later picture is a
// delta against the one before. Throws std::invalid_argument for a clip that cannot be
// written (bad size, pixel count, palette size or index out of the format's range, a palette
// change without a palette in the file).
std::vector<std::uint8_t> writeAvi(const Clip& clip, const Layout& layout = {});
// Throws std::invalid_argument for a bad size or frame period.
std::vector<std::uint8_t> writeAvi(const CodedStream& stream, const Layout& layout = {});

} // namespace aviwriter
