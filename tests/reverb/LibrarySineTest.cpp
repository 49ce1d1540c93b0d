#include "reverb/LibrarySine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
std::uint32_t bitsOf (float f)
{
    std::uint32_t b = 0;
    std::memcpy (&b, &f, sizeof b);
    return b;
}

float floatOf (std::uint32_t b)
{
    float f = 0.0f;
    std::memcpy (&f, &b, sizeof f);
    return f;
}

/** librarySines of values (in place, as its owners call it) against std::sin, bit for bit (any NaN
    matches any NaN); returns how many differ. */
int countDifferences (std::vector<float> values, bool lanes)
{
    std::vector<float> sines = values;
    zel::librarySines (sines.data(), sines.data(), (int) sines.size(), lanes);
    int differences = 0;

    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const float library = std::sin (values[i]);
        const bool same = std::isnan (library) ? std::isnan (sines[i]) : bitsOf (library) == bitsOf (sines[i]);

        if (! same)
        {
            if (differences < 5)
                ADD_FAILURE() << "sin (" << std::hexfloat << values[i] << ") gives " << sines[i] << ", the library "
                              << library;

            ++differences;
        }
    }

    return differences;
}
} // namespace

// The modulation oscillators' phases lie in [0, 2 pi); the lanes also serve everything below 120 in
// magnitude and leave the rest to the library. A one-bit difference anywhere would move a quantising
// loop's samples, so the check is bit for bit: a sweep of the whole phase range (both signs), every
// float around the points where the library changes its path or its multiple of pi/2, and the
// values the lanes hand back.
TEST (LibrarySine, GivesTheLibrarysBitsInLanesAndOneByOne)
{
    std::vector<float> values;

    for (std::uint32_t sign : { 0u, 0x80000000u })
        for (std::uint32_t b = 0; b < bitsOf (6.2831855f); b += 331)
            values.push_back (floatOf (sign | b));

    const float edges[] { 0x1p-126f, 0x1p-12f, 0.75f, 0.78539819f, 2.3561945f, 3.9269908f, 5.4977871f, 119.99999f };

    for (float edge : edges)
        for (std::uint32_t b = bitsOf (edge) - 4096; b < bitsOf (edge) + 4096; ++b)
            values.push_back (floatOf (b));

    constexpr float inf = std::numeric_limits<float>::infinity();
    const float handedBack[] { 0.0f,   -0.0f,   1.0e-40f, 120.0f, -120.0f,
                               1.0e6f, 3.0e38f, inf,      -inf,   std::numeric_limits<float>::quiet_NaN() };

    for (float v : handedBack)
        values.push_back (v);

    // Odd lengths leave a tail that goes one by one.
    values.push_back (1.0f);

    const bool lanes = zel::librarySineLanesUsable();
    EXPECT_EQ (countDifferences (values, lanes), 0);
    EXPECT_EQ (countDifferences (values, false), 0);
    EXPECT_EQ (zel::librarySineLanesUsable(), lanes) << "the answer is found once";
}
