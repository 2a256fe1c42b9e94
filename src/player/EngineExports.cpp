// The entry points of the engine module; the player finds them by name.
#include "player/EngineModule.h"

#include <QtGlobal>

#include <type_traits>

// Opens a clip from a path or from bytes and hands the decoder across the module boundary as a raw
// pointer.
extern "C" Q_DECL_EXPORT player::ClipDecoder* smotrim_engine_open_file(const QString& path,
                                                                       QString* whyNot)
{
    // release() leaves the caller owning the decoder; an empty result becomes null.
    return player::ClipDecoder::openFile(path, whyNot).release();
}

extern "C" Q_DECL_EXPORT player::ClipDecoder* smotrim_engine_open_memory(const QByteArray& bytes,
                                                                         QString* whyNot)
{
    return player::ClipDecoder::openMemory(bytes, whyNot).release();
}

// A lookup by name checks no types, so a changed signature must fail here, at compile time.
static_assert(std::is_same_v<decltype(&smotrim_engine_open_file), player::EngineModule::OpenFile>);
static_assert(std::is_same_v<decltype(&smotrim_engine_open_memory), player::EngineModule::OpenMemory>);
