#pragma once

#include "clip/ClipDecoder.h"

#include <QByteArray>
#include <QString>

#include <stop_token>

// The clip engine is a module loaded at run time (see player/EngineModule.h); these are the
// functions it exports, found by name. Each returns a clip the caller owns, or nullptr saying
// why in `whyNot`; an opening gives up, with no clip, when `stop` is requested while it reads,
// and confines the calling thread as `confinement` says.
namespace clip {

using OpenFile = ClipDecoder* (*)(const QString& path, QString* whyNot, std::stop_token stop,
                                  Confinement confinement);
using OpenMemory = ClipDecoder* (*)(const QByteArray& bytes, QString* whyNot, std::stop_token stop,
                                    Confinement confinement);
inline constexpr char OpenFileSymbol[] = "smotrim_engine_open_file";
inline constexpr char OpenMemorySymbol[] = "smotrim_engine_open_memory";

} // namespace clip
