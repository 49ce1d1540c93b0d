#include "reverb/EarlyTapLanes.h"
#include "reverb/ReverbDelayLine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace
{
constexpr std::size_t numTaps = 6;
using Delays = std::array<float, numTaps>;

/** A reproducible input with the odd non-finite and denormal-sized sample among ordinary ones. */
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
        default:
            return x;
    }
}

/** Writes the same samples into the lanes and into two plain lines, and checks after every write
    (and before the first) that each tap reads exactly what readLinear gives: while the line fills,
    across the wrap and again after a clear that leaves the old samples in memory. */
void expectReadsLikeTheLine (int size, const Delays& left, const Delays& right)
{
    zel::EarlyTapLanes<numTaps> lanes;
    zel::ReverbDelayLine lineLeft, lineRight;
    lanes.resize (size);
    lineLeft.resize (size);
    lineRight.resize (size);
    lanes.setDelays (left.data(), right.data());
    std::uint32_t state = 7u;

    for (int pass = 0; pass < 2; ++pass)
    {
        for (int n = 0; n < 3 * size + 5; ++n)
        {
            float outLeft[numTaps], outRight[numTaps];
            lanes.read (outLeft, outRight);

            for (std::size_t v = 0; v < numTaps; ++v)
            {
                ASSERT_EQ (outLeft[v], lineLeft.readLinear (left[v])) << "size " << size << " tap " << v << " n " << n;
                ASSERT_EQ (outRight[v], lineRight.readLinear (right[v]))
                    << "size " << size << " tap " << v << " n " << n;
            }

            const float l = testSample (state, n), r = testSample (state, n + 1);
            lanes.write (l, r);
            lineLeft.write (l);
            lineRight.write (r);
        }

        lanes.clear();
        lineLeft.clear();
        lineRight.clear();
    }
}
} // namespace

TEST (EarlyTapLanes, ReadsExactlyWhatALinearReadOfTheSameLineGives)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        int size;
        Delays left, right;
    };

    const Case cases[] {
        // Fractional delays inside the line.
        { 64, { 1.0f, 1.25f, 7.5f, 20.125f, 33.9f, 60.0f }, { 2.75f, 3.0f, 12.3f, 40.01f, 55.5f, 60.99f } },
        // Below 1, beyond the longest read (size - 3) and not finite: limited as readLinear limits them.
        { 32, { 0.0f, -4.0f, 0.5f, 29.0f, 31.5f, 1.0e9f }, { nan, inf, -inf, 28.75f, 30.0f, 2.0f } },
        // A line too short for most taps.
        { 4, { 1.0f, 1.5f, 2.0f, 3.0f, 5.0f, 0.2f }, { 1.0f, 1.9f, 2.5f, 4.0f, 8.0f, 1.1f } },
    };

    for (const auto& c : cases)
        expectReadsLikeTheLine (c.size, c.left, c.right);
}

TEST (EarlyTapLanes, AnUnsizedLineReadsSilence)
{
    zel::EarlyTapLanes<numTaps> lanes;
    const Delays delays { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f };
    lanes.setDelays (delays.data(), delays.data());
    lanes.write (1.0f, 1.0f);
    float left[numTaps], right[numTaps];
    lanes.read (left, right);

    for (std::size_t v = 0; v < numTaps; ++v)
    {
        EXPECT_EQ (left[v], 0.0f);
        EXPECT_EQ (right[v], 0.0f);
    }
}
