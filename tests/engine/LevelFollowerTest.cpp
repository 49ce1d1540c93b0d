#include "engine/LevelFollower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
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

// A sub-block counts its quiet samples from its last loud one, as sample by sample: the tail ends
// on the same sample whatever the sub-blocks, wherever the loud samples fall in them.
TEST (LevelFollower, SubBlocksEndTheTailOnTheSameSampleAsSingleSamples)
{
    constexpr int tail = 9;
    const int blockLengths[] { 16, 5, 1, 16, 3, 12, 7 };

    for (const int loudAt : { 0, 4, 15, 30, 31 })
    {
        SCOPED_TRACE (loudAt);
        std::vector<float> left (400, 0.0f), right (400, 0.0f);

        // Two samples just above -90 dBFS (3.16e-5): the envelope sinks below it some 24 samples
        // after each, the tail ends 9 samples later, and the second one sounds again.
        left[(size_t) loudAt] = 6.4e-5f;
        right[(size_t) loudAt + 90] = 6.6e-5f;

        zel::LevelFollower byBlock, bySample;

        for (auto* f : { &byBlock, &bySample })
        {
            f->reset();
            f->setTailLength (tail);
        }

        for (int i = 0, b = 0; i < (int) left.size(); ++b)
        {
            const int n = std::min (blockLengths[(size_t) b % std::size (blockLengths)], (int) left.size() - i);
            byBlock.process (left.data() + i, right.data() + i, true, n);

            for (int j = 0; j < n; ++j)
                bySample.process (left.data() + i + j, right.data() + i + j, true, 1);

            i += n;
            ASSERT_EQ (byBlock.isSounding(), bySample.isSounding()) << "at sample " << i;
            ASSERT_EQ (byBlock.hasGoneQuiet(), bySample.hasGoneQuiet()) << "at sample " << i;
        }
    }
}

} // namespace
