/*
 * Runs the shared tap-lane check templates from the test support header on EarlyTapLanes, sized by
 * numTaps from zel::test.
 */
#include "reverb/EarlyTapLanes.h"
#include "support/TapLanesChecks.h"

#include <gtest/gtest.h>

using namespace zel::test;

TEST (EarlyTapLanes, ReadsExactlyWhatALinearReadOfTheSameLineGives)
{
    expectReadsLikeTheLineInEveryCase<zel::EarlyTapLanes<numTaps>>();
}

TEST (EarlyTapLanes, AnUnsizedLineReadsSilence)
{
    expectAnUnsizedLineReadsSilence<zel::EarlyTapLanes<numTaps>>();
}
