/*
 * Keeps pictures in a table with one slot per ordinal, left empty when the clip does not qualify,
 * so that find() gives null and keep() does nothing.
 */
#include "engine/FrameCache.h"

namespace engine {

void FrameCache::setUp(int pictures, qint64 bytesPerPicture, bool decodingIsCopying)
{
    m_pictures.clear();
    // Dividing avoids an overflowing product: 16 MiB over 100 pictures allows 167772 bytes each.
    if (!decodingIsCopying && pictures > 0 && bytesPerPicture > 0 &&
        bytesPerPicture <= Budget / pictures)
        m_pictures.resize(size_t(pictures));
}

const QImage& FrameCache::find(int ordinal) const
{
    if (ordinal < 0 || ordinal >= int(m_pictures.size()))
        return m_none;
    return m_pictures[size_t(ordinal)];
}

void FrameCache::keep(int ordinal, const QImage& picture)
{
    if (ordinal >= 0 && ordinal < int(m_pictures.size()))
        m_pictures[size_t(ordinal)] = picture;
}

void FrameCache::forget()
{
    // The slots stay, so keeps() still holds.
    for (QImage& picture : m_pictures)
        picture = QImage();
}

} // namespace engine
