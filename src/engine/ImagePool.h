#pragma once

#include <QImage>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <limits>
#include <utility>

namespace engine {

// A picture whose rows start on 64-byte boundaries, 64-byte multiples apart, with 64 bytes to
// spare after the last row. FFmpeg's SIMD converters store whole vectors: a row written by
// them may run up to 60 bytes past its last pixel, which in a picture laid out as Qt lays it
// out (rows packed tight) lands beyond the last row, in whatever memory comes next.
inline QImage paddedImage(int width, int height, QImage::Format format)
{
    constexpr qsizetype Align = 64;
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (width <= 0 || height <= 0 || depth <= 0)
        return {};
    const qsizetype stride = ((qsizetype(width) * depth + 7) / 8 + Align - 1) / Align * Align;
    if (stride > INT_MAX || height > (std::numeric_limits<qsizetype>::max() - Align) / stride)
        return {};
    void* data = nullptr;
    if (posix_memalign(&data, size_t(Align), size_t(stride * height + Align)) != 0)
        return {};
    return QImage(
        static_cast<uchar*>(data), width, height, stride, format,
        [](void* memory) { std::free(memory); }, data);
}

// A few pictures whose memory serves again once nobody else holds them, so a play does not
// allocate (and fault in) a fresh picture for every frame. One thread uses a pool.
class ImagePool
{
public:
    // Enough for the picture on screen, the ones on their way there and the one being made;
    // of large pictures only two (on screen, and the next), however many the player holds: an
    // idle one would be memory held for nothing once the player lets go of the others.
    static constexpr qsizetype Budget = 32 * 1024 * 1024;
    static constexpr size_t MinPictures = 2;

    // A picture of this size and format that nobody shares, so it can be written without a
    // copy; its pixels are left as they were. New ones are padded (see paddedImage).
    QImage take(int width, int height, QImage::Format format)
    {
        for (QImage& image : m_images) {
            if (image.isDetached() && image.width() == width && image.height() == height &&
                image.format() == format)
                return std::exchange(image, QImage());
        }
        return paddedImage(width, height, format);
    }

    // Holds on to a picture handed out, to take it again once its last other holder lets go: in
    // the place its take() left empty when there is one, so it pushes out no other picture that
    // would serve again; else in place of the oldest.
    void keep(const QImage& image)
    {
        const size_t capacity =
            std::clamp<size_t>(size_t(Budget / std::max<qsizetype>(image.sizeInBytes(), 1)),
                               MinPictures, m_images.size());
        for (size_t i = capacity; i < m_images.size(); ++i)
            m_images[i] = QImage();
        for (size_t i = 0; i < capacity; ++i) {
            if (m_images[i].isNull()) {
                m_images[i] = image;
                return;
            }
        }
        m_next %= capacity;
        m_images[m_next] = image;
        m_next = (m_next + 1) % capacity;
    }

private:
    std::array<QImage, 4> m_images;
    size_t m_next = 0;
};

} // namespace engine
