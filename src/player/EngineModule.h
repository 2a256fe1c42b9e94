#pragma once

#include "player/ClipDecoder.h"

#include <memory>

// The clip engine brings FFmpeg and the hundred libraries behind it; mapping them takes longer
// than bringing up the whole window. So the engine is a module of its own, next to the
// program, loaded on a worker thread once the player is on screen (or at the first clip
// opened, whichever comes first) and kept for the life of the process.
namespace player::EngineModule {

// What the module exports, by name. Each says why in `whyNot` when it opens nothing.
using OpenFile = ClipDecoder* (*)(const QString& path, QString* whyNot);
using OpenMemory = ClipDecoder* (*)(const QByteArray& bytes, QString* whyNot);
inline constexpr char OpenFileSymbol[] = "smotrim_engine_open_file";
inline constexpr char OpenMemorySymbol[] = "smotrim_engine_open_memory";

// Starts loading the module in the background, once; returns at once.
void preload();

// As ClipDecoder::openFile and openMemory; they wait for the module if it is still loading.
// A module that cannot be loaded raises platform::Exception saying why. Why a clip does not
// open goes to the log category "smotrim.engine", off by default
// (QT_LOGGING_RULES="smotrim.*=true" turns it on).
std::unique_ptr<ClipDecoder> openFile(const QString& path);
std::unique_ptr<ClipDecoder> openMemory(const QByteArray& bytes);

} // namespace player::EngineModule
