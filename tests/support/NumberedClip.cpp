/*
 * Builds clips with the picture's number as one palette index in the centre pixel, and reads it
 * back from that pixel's red.
 */
#include "NumberedClip.h"

#include "AviWriter.h"

QByteArray numberedClip(int frames, int width, int height, std::uint32_t usPerFrame)
{
    std::vector<int> pictures;
    for (int k = 1; k <= frames; ++k)
        pictures.push_back(k);
    return numberedClip(pictures, width, height, usPerFrame);
}

int numberedFrame(const QImage& picture)
{
    if (picture.isNull())
        return 0;
    const QRgb centre = picture.pixel(picture.width() / 2, picture.height() / 2);
    // Blue tells a number from the background, whose blue is 0x80.
    return qBlue(centre) == 0xff ? qRed(centre) : 0;
}

QByteArray numberedClip(const std::vector<int>& pictures, int width, int height,
                        std::uint32_t usPerFrame)
{
    aviwriter::Clip clip;
    clip.width = width;
    clip.height = height;
    clip.usPerFrame = usPerFrame;
    clip.palette.assign(256, 0);
    clip.palette[0] = NumberedClipBackground;
    // Entry 5 becomes 0x000500ff: red 5, full blue.
    for (std::uint32_t i = 1; i < 256; ++i)
        clip.palette[i] = 0x000000ffu | (i << 16);
    for (const int picture : pictures) {
        aviwriter::Frame frame;
        // For 0 the pixels stay empty, which the writer takes as a drop frame.
        if (picture != 0) {
            frame.pixels.assign(std::size_t(width) * height, 0);
            // Numbers must stay within 1 to 255; the cast would turn 256 into 0, the background.
            frame.pixels[std::size_t(height / 2) * width + width / 2] = std::uint8_t(picture);
        }
        clip.frames.push_back(std::move(frame));
    }
    const std::vector<std::uint8_t> bytes = aviwriter::writeAvi(clip);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}
