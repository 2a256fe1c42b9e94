#pragma once

#include <QImage>

namespace engine {

// Transparent pictures: every pixel of the key colour (compared without its alpha byte) takes
// the fill colour, in place. The engine keys a picture right after converting it, before
// anyone else holds it, so no copy is made. Pictures in any format but QImage::Format_RGB32
// stay as they are.
void keyInPlace(QImage& picture, QRgb key, QRgb fill);

} // namespace engine
