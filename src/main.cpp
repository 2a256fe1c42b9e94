#include "Unit1.h"

#include "platform/Accessible.h"
#include "platform/Application.h"
#include "player/AccessibleAnimate.h"

#include <QProcessEnvironment>

#include <cstdio>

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

    platform::TApplication application(argc, argv);
    platform::installAccessibleControls();
    player::installAccessibleAnimate();
    TForm1 form; // created hidden; Run shows it
    Form1 = &form;
    const int code = application.Run(&form);
    Form1 = nullptr;
    return code;
}
