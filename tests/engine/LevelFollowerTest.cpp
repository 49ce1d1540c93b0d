#include "engine/LevelFollower.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// An engine counts as sounding until its output has stayed below -90 dBFS for a whole tail length:
// a tail engine or a bypassed one is reset only then, so ending early cuts a repeat.
TEST (LevelFollower, SoundsUntilATailLengthOfQuietHasPassed)
{
    constexpr int tail = 100;
    zel::LevelFollower follower;
    follower.reset();
    follower.setTailLength (tail);

    std::vector<float> loud (16, 0.5f), quiet (16, 0.0f);
    follower.process (loud.data(), loud.data(), true, 16);
    EXPECT_TRUE (follower.isSounding());

    // The envelope falls by 0.9995 per sample from 0.5 to -90 dBFS (3.16e-5) in about 19,300
    // samples; the tail of quiet samples counts from there.
    int samples = 0;

    while (follower.isSounding() && samples < 40000)
    {
        follower.process (quiet.data(), quiet.data(), true, 16);
        samples += 16;
    }

    EXPECT_NEAR (samples, 19330 + tail, 32);
    EXPECT_TRUE (follower.hasGoneQuiet());

    // Mono follows the left channel only; one loud sample sounds again at once.
    std::vector<float> silent (1, 0.0f), loudSample (1, 0.5f);
    follower.process (silent.data(), loudSample.data(), false, 1);
    EXPECT_TRUE (follower.hasGoneQuiet());

    follower.process (loudSample.data(), silent.data(), false, 1);
    EXPECT_TRUE (follower.isSounding());
    EXPECT_FALSE (follower.hasGoneQuiet());
}
} // namespace
