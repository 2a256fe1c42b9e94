#pragma once

// What the clip fuzzer does with one input, read from a trailer of fixed size at its end: the
// bytes before it are the clip, so a well-formed AVI stays one when a trailer is appended.
#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <cstdint>

namespace fuzzing {

struct Controls
{
    static constexpr int MaxJumps = 8;
    static constexpr qsizetype Size = 3 + 2 * MaxJumps + 6;

    struct Jump
    {
        int frame = 1;    // wrapped into 0..chunkCount+1 by the fuzzer
        bool raw = false; // rawFrame instead of frame
    };

    bool fromFile = false;  // openFile on a real file, else openMemory
    bool walk = false;      // every frame in order, after the jumps
    bool play = false;      // a short play after that, then Stop
    bool seam = false;      // a repeating play goes back through a second decoder
    bool stopFirst = false; // the first jump is called off before it starts
    int jumpCount = 0;      // 0..MaxJumps
    std::array<Jump, MaxJumps> jumps{};
    int first = 1; // play range, wrapped into 1..frameCount, last at or after first
    int last = 1;
    int repetitions = 0; // 0..3; 0 plays until stopped
    int periodUs = 0;    // 0..255
    int stopAfter = 0;   // Stop once this many pictures were presented (0..255)

    // The trailer's layout: flags (file, walk, play, seam, stopFirst), the jump count, the jumps
    // (15-bit frame and a raw bit, little-endian), first and last (16 bits each), repetitions,
    // period, stop.
    static Controls read(const std::uint8_t* trailer)
    {
        Controls c;
        auto u16 = [&](int at) { return int(trailer[at]) | int(trailer[at + 1]) << 8; };
        c.fromFile = trailer[0] & 1;
        c.walk = trailer[0] & 2;
        c.play = trailer[0] & 4;
        c.seam = trailer[0] & 8;
        c.stopFirst = trailer[0] & 16;
        c.jumpCount = trailer[1] % (MaxJumps + 1);
        for (int i = 0; i < MaxJumps; ++i) {
            const int value = u16(2 + 2 * i);
            c.jumps[size_t(i)] = {value & 0x7fff, bool(value & 0x8000)};
        }
        const int at = 2 + 2 * MaxJumps;
        c.first = u16(at);
        c.last = u16(at + 2);
        c.repetitions = trailer[at + 4] % 4;
        c.periodUs = trailer[at + 5];
        c.stopAfter = trailer[at + 6];
        return c;
    }

    QByteArray write() const
    {
        QByteArray t(Size, '\0');
        auto u16 = [&](int at, int value) {
            t[at] = char(value & 0xff);
            t[at + 1] = char(value >> 8 & 0xff);
        };
        t[0] = char((fromFile ? 1 : 0) | (walk ? 2 : 0) | (play ? 4 : 0) | (seam ? 8 : 0) |
                    (stopFirst ? 16 : 0));
        t[1] = char(jumpCount);
        for (int i = 0; i < MaxJumps; ++i)
            u16(2 + 2 * i, (jumps[size_t(i)].frame & 0x7fff) | (jumps[size_t(i)].raw ? 0x8000 : 0));
        const int at = 2 + 2 * MaxJumps;
        u16(at, first);
        u16(at + 2, last);
        t[at + 4] = char(repetitions);
        t[at + 5] = char(periodUs);
        t[at + 6] = char(stopAfter);
        return t;
    }
};

} // namespace fuzzing
