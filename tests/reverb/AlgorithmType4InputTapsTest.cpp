#include "reverb/AlgorithmType4InputTaps.h"
#include "reverb/ReverbDelayLine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace
{
constexpr std::size_t numTaps = 6;
using Delays = std::array<float, numTaps>;

/** A reproducible input with the odd non-finite, huge and denormal-sized sample among ordinary
    ones. */
float testSample (std::uint32_t& state, int n)
{
    state = state * 1664525u + 1013904223u;
    const float x = (float) (state >> 8) / 8388608.0f - 1.0f;

    switch (n % 97)
    {
        case 13:
            return std::numeric_limits<float>::quiet_NaN();
        case 41:
            return std::numeric_limits<float>::infinity();
        case 59:
            return 1.0e-35f;
        case 71:
            return std::numeric_limits<float>::max();
        case 72:
            return -std::numeric_limits<float>::max();
        default:
            return x;
    }
}

/** Writes the same samples into the taps and into two plain lines and checks after every write
    (and before the first) that each tap reads exactly what readLinear gives: while the line fills,
    across the wrap, after a clear that leaves the old samples in memory, and after new delays. */
void expectReadsLikeTheLine (int size, const Delays& left, const Delays& right)
{
    zel::AlgorithmType4InputTaps<numTaps> taps;
    zel::ReverbDelayLine lineLeft, lineRight;
    taps.resize (size);
    lineLeft.resize (size);
    lineRight.resize (size);
    taps.setDelays (left.data(), right.data());
    std::uint32_t state = 7u;

    for (int pass = 0; pass < 3; ++pass)
    {
        // The last pass swaps the channels' delays without a clear.
        const Delays& readLeft = pass == 2 ? right : left;
        const Delays& readRight = pass == 2 ? left : right;

        if (pass == 2)
            taps.setDelays (readLeft.data(), readRight.data());

        for (int n = 0; n < 3 * size + 5; ++n)
        {
            float outLeft[numTaps], outRight[numTaps];
            taps.read (outLeft, outRight);

            for (std::size_t v = 0; v < numTaps; ++v)
            {
                ASSERT_EQ (outLeft[v], lineLeft.readLinear (readLeft[v]))
                    << "size " << size << " tap " << v << " n " << n << " pass " << pass;
                ASSERT_EQ (outRight[v], lineRight.readLinear (readRight[v]))
                    << "size " << size << " tap " << v << " n " << n << " pass " << pass;
            }

            const float l = testSample (state, n), r = testSample (state, n + 1);
            taps.write (l, r);
            lineLeft.write (l);
            lineRight.write (r);
        }

        if (pass == 0)
        {
            taps.clear();
            lineLeft.clear();
            lineRight.clear();
        }
    }
}
} // namespace

TEST (AlgorithmType4InputTaps, ReadsExactlyWhatALinearReadOfTheSameLineGives)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        int size;
        Delays left, right;
    };

    const Case cases[] {
        // Fractional delays inside the line, the two channels far apart.
        { 64, { 1.0f, 1.25f, 7.5f, 20.125f, 33.9f, 60.0f }, { 2.75f, 3.0f, 12.3f, 40.01f, 55.5f, 60.99f } },
        // Below 1, beyond the longest read (size - 3) and not finite: limited as readLinear limits them.
        { 32, { 0.0f, -4.0f, 0.5f, 29.0f, 31.5f, 1.0e9f }, { nan, inf, -inf, 28.75f, 30.0f, 2.0f } },
        // A line too short for most taps.
        { 4, { 1.0f, 1.5f, 2.0f, 3.0f, 5.0f, 0.2f }, { 1.0f, 1.9f, 2.5f, 4.0f, 8.0f, 1.1f } },
    };

    for (const auto& c : cases)
        expectReadsLikeTheLine (c.size, c.left, c.right);
}

TEST (AlgorithmType4InputTaps, AnUnsizedLineReadsSilence)
{
    zel::AlgorithmType4InputTaps<numTaps> taps;
    const Delays delays { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f };
    taps.setDelays (delays.data(), delays.data());
    taps.write (1.0f, 1.0f);
    float left[numTaps], right[numTaps];
    taps.read (left, right);

    for (std::size_t v = 0; v < numTaps; ++v)
    {
        EXPECT_EQ (left[v], 0.0f);
        EXPECT_EQ (right[v], 0.0f);
    }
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
