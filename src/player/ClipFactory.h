#pragma once

#include "clip/ClipDecoder.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

namespace player {

// Where a player's clips come from, handed to it when it is made: the engine module's
// (EngineModule::clipFactory()), or a test's own. The openings run on the engine's threads,
// several at once, and give a clip or nullptr; each gives up, with none, when `stop` is
// requested while it reads, and confines the calling thread as `confinement` says. `preload`
// starts making the openings quick, in the background, and returns at once; a factory with
// nothing to prepare leaves it empty.
struct ClipFactory
{
    std::function<std::unique_ptr<clip::ClipDecoder>(const QString& path, std::stop_token stop,
                                                     clip::Confinement confinement)>
        openFile;
    std::function<std::unique_ptr<clip::ClipDecoder>(const QByteArray& bytes, std::stop_token stop,
                                                     clip::Confinement confinement)>
        openMemory;
    std::function<void()> preload;
};

} // namespace player
