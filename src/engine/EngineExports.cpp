// The entry points of the engine module; the player finds them by name.
#include "clip/EntryPoints.h"
#include "engine/Clip.h"

#include <QtGlobal>

#include <type_traits>

extern "C" Q_DECL_EXPORT clip::ClipDecoder* smotrim_engine_open_file(const QString& path,
                                                                     QString* whyNot)
{
    return engine::openFile(path, whyNot).release();
}

extern "C" Q_DECL_EXPORT clip::ClipDecoder* smotrim_engine_open_memory(const QByteArray& bytes,
                                                                       QString* whyNot)
{
    return engine::openMemory(bytes, whyNot).release();
}

static_assert(std::is_same_v<decltype(&smotrim_engine_open_file), clip::OpenFile>);
static_assert(std::is_same_v<decltype(&smotrim_engine_open_memory), clip::OpenMemory>);
