#pragma once

#include "clip/ClipDecoder.h"
#include "clip/EntryPoints.h"
#include "player/ClipFactory.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <stop_token>

// The clip engine brings FFmpeg and the hundred libraries behind it; mapping them takes longer
// than bringing up the whole window. So the engine is a module of its own, next to the
// program, loaded on a worker thread once the player is on screen (or at the first clip
// opened, whichever comes first) and kept for the life of the process.
namespace player::EngineModule {

// Starts loading the module in the background, once; returns at once.
void preload();

// Open a clip through the module's entry points (clip/EntryPoints.h), waiting for the module
// if it is still loading. A module that cannot be loaded, or was built for another interface
// version (clip::InterfaceVersion) or a newer Qt, raises platform::Exception saying why. Why a
// clip does not open goes to the log category "smotrim.engine", off by default
// (QT_LOGGING_RULES="smotrim.*=true" turns it on). An opening gives up, with no clip,
// when `stop` is requested while it reads; a sandboxed one confines the calling thread.
std::unique_ptr<clip::ClipDecoder>
openFile(const QString& path, std::stop_token stop = {},
         clip::Confinement confinement = clip::Confinement::None);
std::unique_ptr<clip::ClipDecoder>
openMemory(const QByteArray& bytes, std::stop_token stop = {},
           clip::Confinement confinement = clip::Confinement::None);

// For tests: loads the module at `path` as the program loads its own and says why it cannot be
// used (the reason "Cannot load the clip engine: " is followed by); empty when it can.
QString whyNotUsable(const QString& path);

// The player's clips from the module: openFile, openMemory and preload above.
ClipFactory clipFactory();

} // namespace player::EngineModule
