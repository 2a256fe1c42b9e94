#include "player/EngineModule.h"

#include "platform/Exception.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QVersionNumber>

#include <future>
#include <mutex>
#include <utility>

namespace player::EngineModule {

namespace {

// Why a clip did not open: for bug reports, off unless asked for.
Q_LOGGING_CATEGORY(lcEngine, "smotrim.engine", QtWarningMsg)

struct Entries
{
    clip::OpenFile openFile = nullptr;
    clip::OpenMemory openMemory = nullptr;
    QString error; // why the module could not be used; empty when it can
};

// Why a loaded module was built for another program than this one; empty when it was not.
// Only its plain C version functions are called before this says yes.
QString mismatch(QLibrary& library)
{
    const auto interfaceVersion =
        reinterpret_cast<clip::Version>(library.resolve(clip::InterfaceVersionSymbol));
    const auto qtVersion = reinterpret_cast<clip::Version>(library.resolve(clip::QtVersionSymbol));
    if (!interfaceVersion || !qtVersion)
        return QStringLiteral("%1 has no interface version (this smotrim needs version %2)")
            .arg(library.fileName())
            .arg(clip::InterfaceVersion);
    if (interfaceVersion() != clip::InterfaceVersion)
        return QStringLiteral("%1 is of interface version %2, this smotrim needs version %3")
            .arg(library.fileName())
            .arg(interfaceVersion())
            .arg(clip::InterfaceVersion);
    // As Qt takes its plugins: of the same major version, and no newer minor one than runs.
    const int built = qtVersion();
    const QVersionNumber builtAgainst(built >> 16, (built >> 8) & 0xff, built & 0xff);
    const QVersionNumber running = QLibraryInfo::version();
    if (builtAgainst.majorVersion() != running.majorVersion() ||
        builtAgainst.minorVersion() > running.minorVersion())
        return QStringLiteral("%1 was built against Qt %2, which this Qt %3 cannot run")
            .arg(library.fileName(), builtAgainst.toString(), running.toString());
    return {};
}

Entries load(const QString& path)
{
    Entries entries;
    if (!QFileInfo::exists(path)) {
        entries.error = path + QStringLiteral(" is missing");
        return entries;
    }
    QLibrary library(path);
    if (!library.load()) {
        entries.error = library.errorString();
        return entries;
    }
    entries.error = mismatch(library);
    if (!entries.error.isEmpty())
        return entries;
    entries.openFile = reinterpret_cast<clip::OpenFile>(library.resolve(clip::OpenFileSymbol));
    entries.openMemory =
        reinterpret_cast<clip::OpenMemory>(library.resolve(clip::OpenMemorySymbol));
    if (!entries.openFile || !entries.openMemory)
        entries.error = library.errorString();
    // The library stays loaded: the decoders it makes run its code.
    return entries;
}

std::mutex loadingMutex;
std::shared_future<Entries> loading;

const Entries& entries()
{
    preload();
    std::shared_future<Entries> pending;
    {
        std::lock_guard lock(loadingMutex);
        pending = loading;
    }
    const Entries& loaded = pending.get(); // the shared state lives on in `loading`
    if (!loaded.error.isEmpty())
        throw platform::Exception(QStringLiteral("Cannot load the clip engine: ") + loaded.error);
    return loaded;
}

} // namespace

void preload()
{
    std::lock_guard lock(loadingMutex);
    if (loading.valid())
        return;
    // Beside the program in the build folder; installed, in its folder under the library
    // folder, reached from the program's folder so that the install prefix does not matter.
    const QString programDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    QString path = programDir + QStringLiteral(SMOTRIM_ENGINE_MODULE);
    if (!QFileInfo::exists(path))
        path = programDir + QStringLiteral(SMOTRIM_ENGINE_INSTALLED_DIR "/" SMOTRIM_ENGINE_MODULE);
    loading = std::async(std::launch::async, load, path).share();
}

std::unique_ptr<clip::ClipDecoder> openFile(const QString& path, std::stop_token stop,
                                            clip::Confinement confinement)
{
    QString whyNot;
    std::unique_ptr<clip::ClipDecoder> clip(
        entries().openFile(path, &whyNot, std::move(stop), confinement));
    if (!clip)
        qCInfo(lcEngine).noquote() << "Cannot open AVI" << path << "-" << whyNot;
    return clip;
}

std::unique_ptr<clip::ClipDecoder> openMemory(const QByteArray& bytes, std::stop_token stop,
                                              clip::Confinement confinement)
{
    QString whyNot;
    std::unique_ptr<clip::ClipDecoder> clip(
        entries().openMemory(bytes, &whyNot, std::move(stop), confinement));
    if (!clip)
        qCInfo(lcEngine).noquote() << "Cannot open AVI from memory -" << whyNot;
    return clip;
}

QString whyNotUsable(const QString& path)
{
    return load(path).error;
}

ClipFactory clipFactory()
{
    return {[](const QString& path, std::stop_token stop, clip::Confinement confinement) {
                return openFile(path, std::move(stop), confinement);
            },
            [](const QByteArray& bytes, std::stop_token stop, clip::Confinement confinement) {
                return openMemory(bytes, std::move(stop), confinement);
            },
            preload};
}

} // namespace player::EngineModule
