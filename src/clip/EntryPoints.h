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

// The version of the interface between the player and the module: these entry points and
// ClipDecoder. Raise it whenever this file or ClipDecoder.h changes, so that a module built
// before (or after) is refused at load rather than called with the wrong signature.
inline constexpr int InterfaceVersion = 1;

// Plain C and never to change, so that a module of any version answers them safely: the
// interface version the module was built with, and the Qt version (QT_VERSION) it was built
// against.
using Version = int (*)();
inline constexpr char InterfaceVersionSymbol[] = "smotrim_engine_interface_version";
inline constexpr char QtVersionSymbol[] = "smotrim_engine_qt_version";

using OpenFile = ClipDecoder* (*)(const QString& path, QString* whyNot, std::stop_token stop,
                                  Confinement confinement);
using OpenMemory = ClipDecoder* (*)(const QByteArray& bytes, QString* whyNot, std::stop_token stop,
                                    Confinement confinement);
inline constexpr char OpenFileSymbol[] = "smotrim_engine_open_file";
inline constexpr char OpenMemorySymbol[] = "smotrim_engine_open_memory";

} // namespace clip
