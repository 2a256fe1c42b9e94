// An engine module as an older or newer build of smotrim leaves it beside the program: its
// entry points, with the versions it was built with (none when FAKE_INTERFACE_VERSION is not
// defined, as before there were any).
#include "clip/EntryPoints.h"

#include <QtGlobal>

#ifdef FAKE_INTERFACE_VERSION
extern "C" Q_DECL_EXPORT int smotrim_engine_interface_version()
{
    return FAKE_INTERFACE_VERSION;
}

extern "C" Q_DECL_EXPORT int smotrim_engine_qt_version()
{
    return FAKE_QT_VERSION;
}
#endif

extern "C" Q_DECL_EXPORT clip::ClipDecoder*
smotrim_engine_open_file(const QString&, QString* whyNot, std::stop_token, clip::Confinement)
{
    *whyNot = QStringLiteral("a fake module");
    return nullptr;
}

extern "C" Q_DECL_EXPORT clip::ClipDecoder*
smotrim_engine_open_memory(const QByteArray&, QString* whyNot, std::stop_token, clip::Confinement)
{
    *whyNot = QStringLiteral("a fake module");
    return nullptr;
}
