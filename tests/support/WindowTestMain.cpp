#include "support/TestEnvironment.h"
#include "support/X11Support.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    zel::test::isolateUserFolders();
    ::testing::InitGoogleTest (&argc, argv);
    zel::test::installXErrorHandler();

    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
