#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <vector>

// The colour of every fixture frame's background, and so of its top-left pixel.
constexpr QRgb NumberedClipBackground = 0x00'20'80'80;

// An RLE8 clip whose frame k carries a pixel of red k in its centre, so a picture on screen
// tells which frame it is.
QByteArray numberedClip(int frames, int width, int height, std::uint32_t usPerFrame);

// Which frame of a numbered clip a picture shows; 0 when it shows none.
int numberedFrame(const QImage& picture);

// The same with chosen pictures: chunk k shows picture pictures[k - 1], and a 0 there makes a
// zero-length chunk, which holds the picture before it.
QByteArray numberedClip(const std::vector<int>& pictures, int width, int height,
                        std::uint32_t usPerFrame);
