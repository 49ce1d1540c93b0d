#include "dsp/DspMath.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    zel::test::isolateUserFolders();
    // ZEL_LANE_WIDTH=sse2 (or avx) runs the whole suite at that width on a CPU with a wider one.
    zel::limitLaneWidthFromEnvironment();
    ::testing::InitGoogleTest (&argc, argv);

    // A message manager for the processor's timer and the framework's message-thread checks.
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
