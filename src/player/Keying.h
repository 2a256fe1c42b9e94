#pragma once

#include "player/ImagePool.h"

#include <QImage>

#include <optional>

namespace player {

// Transparent pictures: every pixel of the key colour (compared without its alpha byte) takes
// the fill colour. A picture without such a pixel, or one not in QImage::Format_RGB32, comes
// back as it is, unshared and uncopied; otherwise the keyed copy is taken from `pool` when one
// is given. Touches nothing but its arguments, so any thread may call it.
QImage keyed(const QImage& picture, std::optional<QRgb> key, QRgb fill, ImagePool* pool = nullptr);

} // namespace player
