#pragma once

#include <QImage>

#include <array>
#include <utility>

namespace player {

// A few pictures whose memory serves again once nobody else holds them, so a play does not
// allocate (and fault in) a fresh picture for every frame. One thread uses a pool.
class ImagePool
{
public:
    // A picture of this size and format that nobody shares, so it can be written without a
    // copy; its pixels are left as they were.
    QImage take(int width, int height, QImage::Format format)
    {
        for (QImage& image : m_images) {
            if (image.isDetached() && image.width() == width && image.height() == height &&
                image.format() == format)
                return std::exchange(image, QImage());
        }
        return QImage(width, height, format);
    }

    // Holds on to a picture handed out, to take it again once its last other holder lets go.
    void keep(const QImage& image)
    {
        m_images[m_next] = image;
        m_next = (m_next + 1) % m_images.size();
    }

private:
    // Enough for the picture on screen, the one on its way there and the one being made.
    std::array<QImage, 4> m_images;
    size_t m_next = 0;
};

} // namespace player
