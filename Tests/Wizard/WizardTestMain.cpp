// The wizard's tests run inside the wizard's own application object, on the offscreen platform
// unless another one is asked for.

#include "dvSetupApplication.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TdvSetupApplication application(argc, argv);
    // Tests close the window on purpose; that must not end anything.
    application.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
