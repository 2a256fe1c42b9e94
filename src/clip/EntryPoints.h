#pragma once

#include "clip/ClipDecoder.h"

#include <QByteArray>
#include <QString>

// The clip engine is a module loaded at run time (see player/EngineModule.h); these are the
// functions it exports, found by name. Each returns a clip the caller owns, or nullptr saying
// why in `whyNot`.
namespace clip {

using OpenFile = ClipDecoder* (*)(const QString& path, QString* whyNot);
using OpenMemory = ClipDecoder* (*)(const QByteArray& bytes, QString* whyNot);
inline constexpr char OpenFileSymbol[] = "smotrim_engine_open_file";
inline constexpr char OpenMemorySymbol[] = "smotrim_engine_open_memory";

} // namespace clip
