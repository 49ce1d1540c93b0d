#pragma once

// Checks for the reverb's tap lanes, each of which must read exactly what linear reads of a plain
// delay line give; every lanes class runs the same cases.

#include "reverb/ReverbDelayLine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace zel::test
{
constexpr std::size_t numTaps = 6;
using Delays = std::array<float, numTaps>;

/** A reproducible input with the odd non-finite, huge and denormal-sized sample among ordinary
    ones. */
inline float testSample (std::uint32_t& state, int n)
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

/** Writes the same samples into the tap lanes and into two plain lines and checks after every write
    (and before the first) that each tap reads exactly what readLinear gives: while the line fills,
    across the wrap, after a clear that leaves the old samples in memory, and after new delays. */
template <typename Lanes> void expectReadsLikeTheLine (int size, const Delays& left, const Delays& right)
{
    Lanes taps;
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
/** expectReadsLikeTheLine over fractional delays, delays out of range or not finite, and a line
    too short for most taps. */
template <typename Lanes> void expectReadsLikeTheLineInEveryCase()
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
        expectReadsLikeTheLine<Lanes> (c.size, c.left, c.right);
}

/** A line never sized reads silence after a write. */
template <typename Lanes> void expectAnUnsizedLineReadsSilence()
{
    Lanes taps;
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
} // namespace zel::test
