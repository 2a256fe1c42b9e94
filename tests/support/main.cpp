#include "platform/Application.h"
#include "player/EngineThreads.h"

#include <gtest/gtest.h>

// Every test program runs on Qt's offscreen platform unless told otherwise, so the suite
// needs no display; the application object is the program's own.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        platform::TApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    // The tests leave the engine's threads to end on their own, as the player does; like the
    // program's own end, this waits for them, so that none is left unjoined. No test leaves one
    // stuck in this process.
    player::EngineThreads::endWithin(QDeadlineTimer(QDeadlineTimer::Forever));
    return result;
}
