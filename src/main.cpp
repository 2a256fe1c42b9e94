#include "Unit1.h"

#include "platform/Accessible.h"
#include "platform/Application.h"
#include "player/AccessibleAnimate.h"
#include "player/EngineThreads.h"
#include "player/PictureMemory.h"

#include <QProcessEnvironment>

#include <cstdio>

namespace {

// How long the end of the program waits for the engine's threads once the window is gone.
constexpr int ExitGraceMs = 200;

} // namespace

int main(int argc, char** argv)
{
    // Without a display Qt aborts with a message about plugins; say plainly what is missing.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString missing =
        platform::missingDisplayMessage(arguments, QProcessEnvironment::systemEnvironment());
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", missing.toLocal8Bit().constData());
        return 1;
    }

    player::keepPictureMemoryForReuse();
    int code = 0;
    {
        platform::TApplication application(argc, argv);
        platform::installAccessibleControls();
        player::installAccessibleAnimate();
        TForm1 form; // created hidden; Run shows it
        Form1 = &form;
        code = application.Run(&form);
        Form1 = nullptr;
    }
    // The window is gone; an engine thread still in a read gets a moment, not more.
    player::EngineThreads::finish(code, QDeadlineTimer(ExitGraceMs));
    return code;
}
