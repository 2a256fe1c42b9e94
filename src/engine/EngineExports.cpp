// The entry points of the engine module; the player finds them by name.
#include "clip/EntryPoints.h"
#include "engine/Clip.h"

#include <QtGlobal>

#include <type_traits>
#include <utility>

// Gives the engine module its C-linkage surface: two functions report the interface and Qt
// versions compiled into it, two open a clip from a path or from bytes. The openers forward to the
// engine namespace and turn the owning pointer they get into a raw one.
extern "C" Q_DECL_EXPORT int smotrim_engine_interface_version()
{
    return clip::InterfaceVersion;
}

extern "C" Q_DECL_EXPORT int smotrim_engine_qt_version()
{
    // Fixed when the module is compiled, unlike qVersion(), which reports the Qt loaded at run
    // time.
    return QT_VERSION;
}

extern "C" Q_DECL_EXPORT clip::ClipDecoder* smotrim_engine_open_file(const QString& path,
                                                                     QString* whyNot,
                                                                     std::stop_token stop,
                                                                     clip::Confinement confinement)
{
    // The caller owns the result, null when opening failed; without release() the temporary would
    // delete the clip on return.
    return engine::openFile(path, whyNot, std::move(stop), confinement).release();
}

extern "C" Q_DECL_EXPORT clip::ClipDecoder*
smotrim_engine_open_memory(const QByteArray& bytes, QString* whyNot, std::stop_token stop,
                           clip::Confinement confinement)
{
    return engine::openMemory(bytes, whyNot, std::move(stop), confinement).release();
}

// C linkage leaves no types in the symbol names, so a signature that drifts is caught only here.
static_assert(std::is_same_v<decltype(&smotrim_engine_interface_version), clip::Version>);
static_assert(std::is_same_v<decltype(&smotrim_engine_qt_version), clip::Version>);
static_assert(std::is_same_v<decltype(&smotrim_engine_open_file), clip::OpenFile>);
static_assert(std::is_same_v<decltype(&smotrim_engine_open_memory), clip::OpenMemory>);
