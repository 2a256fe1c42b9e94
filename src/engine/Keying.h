#pragma once

#include <QImage>

namespace engine {

// Transparent pictures: every pixel of the key colour (compared without its alpha byte) takes
// the fill colour, in place. The player keys a picture as it is converted, while its lines
// are still in the cache. Pictures in any format but QImage::Format_RGB32 stay as they are.
void keyInPlace(QImage& picture, QRgb key, QRgb fill);

} // namespace engine
