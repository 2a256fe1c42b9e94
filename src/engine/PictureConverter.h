#pragma once

#include <QImage>

#include <tuple>

struct AVFrame;
struct SwsContext;

namespace engine {

// Turns decoded pictures into what the player paints: RGB32 at the picture's own size (a
// header may claim another; the player centres the picture in the size it takes).
class PictureConverter
{
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Converts into `into` when it is an unshared RGB32 picture of the frame's size laid out
    // by paddedImage (the converters may write past the end of each row); else into a new one.
    QImage toRgb32(const AVFrame& frame, QImage into);

    // A palettised picture (Format_Indexed8, colour table of up to 256 entries) likewise.
    static QImage indexedToRgb32(const QImage& indexed, QImage into);

    // A palettised decoded picture kept as it is, a quarter of its RGB32 size.
    static QImage indexedCopy(const AVFrame& frame);

private:
    SwsContext* m_sws = nullptr;
    // What m_sws converts from. sws_getCachedContext cannot tell: the context adjusts its own
    // flags and formats while it sets up, so it would be built anew for every picture.
    std::tuple<int, int, int> m_swsSource{0, 0, -1};
};

} // namespace engine
