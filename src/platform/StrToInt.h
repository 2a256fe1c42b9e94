#pragma once

#include <QString>

namespace platform {

// Converts text to a 32-bit signed integer: leading blanks (space only), at most one sign, then
// decimal digits within the int range, or hexadecimal introduced by "$", "x", "X", "0x" or "0X"
// up to FFFFFFFF read as two's complement (a leading '-' negates it). Nothing may follow.
// Throws EConvertError("'<text>' is not a valid integer value") otherwise.
int StrToInt(const QString& text);

} // namespace platform
