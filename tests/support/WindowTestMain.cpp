#include "support/TestEnvironment.h"
#include "support/X11Support.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

/** The main of the tests that need real windows; run under Xvfb on a 1280 x 680 screen. */
int main (int argc, char** argv)
{
    zel::test::isolateUserFolders();
    ::testing::InitGoogleTest (&argc, argv);
    // Without a window manager, window creation raises X errors that would end the process.
    zel::test::installXErrorHandler();

    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
