#include "reverb/AlgorithmType4InputTaps.h"
#include "support/TapLanesChecks.h"

#include <gtest/gtest.h>

using namespace zel::test;

TEST (AlgorithmType4InputTaps, ReadsExactlyWhatALinearReadOfTheSameLineGives)
{
    expectReadsLikeTheLineInEveryCase<zel::AlgorithmType4InputTaps<numTaps>>();
}

TEST (AlgorithmType4InputTaps, AnUnsizedLineReadsSilence)
{
    expectAnUnsizedLineReadsSilence<zel::AlgorithmType4InputTaps<numTaps>>();
}

TEST (AlgorithmType4InputTaps, SumsAreTheWeightedReadsAddedInTapOrder)
{
    // Weights with a spread of magnitudes, so a different order of addition would round differently.
    const Delays directLeft { 0.9f, -0.31f, 0.0071f, 0.45f, -1.7f, 0.123f };
    const Delays directRight { 0.2f, 0.77f, -0.05f, 1.3f, 0.0003f, -0.66f };
    const Delays cross { 0.11f, -0.02f, 0.37f, 0.0009f, 0.25f, -0.14f };

    struct Case
    {
        int size;
        Delays left, right;
    };

    const Case cases[] {
        // Every tap long enough for sums worked out ahead; some fractional, some whole.
        { 300, { 17.0f, 18.5f, 40.25f, 99.9f, 150.0f, 290.5f }, { 16.0f, 21.75f, 60.0f, 120.3f, 200.0f, 296.0f } },
        // One short tap: one sample at a time.
        { 300, { 3.5f, 18.5f, 40.25f, 99.9f, 150.0f, 290.5f }, { 16.0f, 21.75f, 60.0f, 120.3f, 200.0f, 296.0f } },
        // A line shorter than the taps that would be worked out ahead.
        { 20, { 16.0f, 16.5f, 17.0f, 17.25f, 16.75f, 17.0f }, { 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f } },
    };

    for (const auto& c : cases)
    {
        zel::AlgorithmType4InputTaps<numTaps> taps;
        taps.resize (c.size);
        taps.setDelays (c.left.data(), c.right.data());
        taps.setWeights (directLeft.data(), directRight.data(), cross.data());
        std::uint32_t state = 11u;
        const int length = 4 * c.size + 37;

        for (int n = 0; n < length; ++n)
        {
            // Changes land in the middle of sums worked out ahead: new delays (the channels swapped,
            // then back), new weights and an emptied line.
            if (n == c.size + 5)
                taps.setDelays (c.right.data(), c.left.data());
            else if (n == 2 * c.size + 3)
                taps.setWeights (cross.data(), directLeft.data(), directRight.data());
            else if (n == 3 * c.size + 9)
                taps.clear();
            else if (n == 3 * c.size + 41)
                taps.setDelays (c.left.data(), c.right.data());

            const bool swappedWeights = n >= 2 * c.size + 3;
            const Delays& wl = swappedWeights ? cross : directLeft;
            const Delays& wr = swappedWeights ? directLeft : directRight;
            const Delays& wc = swappedWeights ? directRight : cross;

            float readLeft[numTaps], readRight[numTaps];
            taps.read (readLeft, readRight);
            float expectedLeft = 0.0f, expectedRight = 0.0f;

            for (std::size_t v = 0; v < numTaps; ++v)
            {
                expectedLeft += wl[v] * readLeft[v] + wc[v] * readRight[v];
                expectedRight += wr[v] * readRight[v] + wc[v] * readLeft[v];
            }

            float left = 0.0f, right = 0.0f;
            taps.nextSums (left, right);
            ASSERT_EQ (left, expectedLeft) << "size " << c.size << " n " << n;
            ASSERT_EQ (right, expectedRight) << "size " << c.size << " n " << n;

            taps.write (testSample (state, n), testSample (state, n + 3));
        }
    }
}
