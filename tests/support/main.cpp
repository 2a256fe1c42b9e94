#include "platform/Application.h"

#include <gtest/gtest.h>

// Every test program runs on Qt's offscreen platform unless told otherwise, so the suite
// needs no display; the application object is the program's own.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    platform::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
