#pragma once

#include <QImage>

#include <vector>

#ifndef SMOTRIM_CACHE_BUDGET
#define SMOTRIM_CACHE_BUDGET (16ll * 1024 * 1024)
#endif

namespace engine {

// Decoded pictures of a clip kept for replays, so that a short clip played over and over is
// decoded once. Only whole clips that fit the budget are kept (a part of a longer one would
// be decoded again in every pass anyway), and only when decoding costs more than keeping:
// pictures the codec gives as they stand in the file (uncompressed video) are read again
// instead. Palettised pictures are kept as they are, a quarter of their RGB32 size.
class FrameCache
{
public:
    static constexpr qint64 Budget = SMOTRIM_CACHE_BUDGET;

    // Nothing is kept until set up.
    void setUp(int pictures, qint64 bytesPerPicture, bool decodingIsCopying);
    bool keeps() const { return !m_pictures.empty(); }

    // The picture kept for `ordinal`, RGB32 or palettised; null when none is.
    const QImage& find(int ordinal) const;
    void keep(int ordinal, const QImage& picture);
    // Lets every kept picture go; what is set up stays.
    void forget();

private:
    std::vector<QImage> m_pictures; // by ordinal
    QImage m_none;
};

} // namespace engine
