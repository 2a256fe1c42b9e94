#pragma once

#include <QImage>
#include <QRect>

#include <tuple>

struct AVFrame;
struct SwsContext;

namespace engine {

// Turns decoded pictures into what the player paints: RGB32, the picture or a part of it.
class PictureConverter
{
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // The part of a picture that shows in a frame of `frame`'s size when the picture is
    // centred in it (a header may claim a size other than the picture's): the whole of a
    // picture that fits; of a larger one, its middle with a margin of 8 to 15 pixels, cut by
    // a multiple of 8 pixels at each end, which centred in the frame shows the very pixels
    // the whole would. There every pixel format's planes start on whole bytes and whole
    // chroma samples, and the part converted alone gives the pixels the whole converted gives,
    // but for the margin. Along a length that is no multiple of its chroma's step (an odd
    // one, of chroma with half the rows or columns) a picture is taken whole.
    static QRect shownPart(const AVFrame& picture, QSize frame);

    // Converts `part` of the frame (its shownPart(), or its top-left corner as topLeft()
    // takes it) into `into` when it is an unshared RGB32 picture of the part's size laid out
    // by paddedImage (the converters may write past the end of each row); else into a new one.
    QImage toRgb32(const AVFrame& frame, const QRect& part, QImage into);

    // The colour of the picture's top-left pixel, as the whole picture converted has it.
    QRgb topLeft(const AVFrame& picture);

    // A palettised picture (Format_Indexed8, colour table of up to 256 entries) likewise.
    static QImage indexedToRgb32(const QImage& indexed, QImage into);

    // `part` of a palettised decoded picture kept as it is, a quarter of its RGB32 size.
    static QImage indexedCopy(const AVFrame& frame, const QRect& part);

private:
    SwsContext* m_sws = nullptr;
    // What m_sws converts from. sws_getCachedContext cannot tell: the context adjusts its own
    // flags and formats while it sets up, so it would be built anew for every picture.
    std::tuple<int, int, int> m_swsSource{0, 0, -1};
};

} // namespace engine
