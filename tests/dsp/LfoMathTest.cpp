#include "dsp/LfoMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
/** How many floats lie between two values (0 when equal). */
int ulpsApart (float a, float b)
{
    int steps = 0;

    while (a != b && steps < 100)
    {
        a = std::nextafter (a, b);
        ++steps;
    }

    return steps;
}

// The LFOs keep their curves: every argument they take gives std::sin's float or its neighbour.
TEST (LfoMath, SineMatchesTheLibraryToOneUnitInTheLastPlace)
{
    constexpr float pi = 3.14159265f;
    int equal = 0, total = 0;

    for (float x = -3.0f * pi; x <= 5.0f * pi; x += 1.0e-4f)
    {
        const float expected = std::sin (x);
        const float actual = zel::sinOfRadians (x);
        ASSERT_LE (ulpsApart (actual, expected), 1) << x;
        equal += actual == expected ? 1 : 0;
        ++total;
    }

    EXPECT_GT (equal, total * 95 / 100);

    // The fold points themselves.
    for (const float x : { 0.0f, pi / 2.0f, pi, 1.5f * pi, 2.0f * pi, -pi, 4.0f * pi })
        EXPECT_LE (ulpsApart (zel::sinOfRadians (x), std::sin (x)), 1) << x;
}

// The equal-power crossfades take their cosine here: std::cos's float or its neighbour, and
// within 1e-10 where the cosine crosses zero (the float there is tiny and its ulps are too).
TEST (LfoMath, CosineMatchesTheLibraryToOneUnitInTheLastPlace)
{
    constexpr float pi = 3.14159265f;
    int equal = 0, total = 0;

    for (float x = -2.0f * pi; x <= 4.0f * pi; x += 1.0e-4f)
    {
        const float expected = std::cos (x);
        const float actual = zel::cosOfRadians (x);
        const bool close = ulpsApart (actual, expected) <= 1 || std::abs (actual - expected) <= 1.0e-10f;
        ASSERT_TRUE (close) << x << ": " << actual << " vs " << expected;
        equal += actual == expected ? 1 : 0;
        ++total;
    }

    EXPECT_GT (equal, total * 95 / 100);

    // The quarter turn of a crossfade: its ends are exact.
    EXPECT_EQ (zel::cosOfRadians (0.0f), 1.0f);
    EXPECT_EQ (zel::sinOfRadians (0.0f), 0.0f);
    EXPECT_EQ (zel::sinOfRadians (pi / 2.0f), 1.0f);
    EXPECT_LE (std::abs (zel::cosOfRadians (pi / 2.0f)), 1.0e-7f);
}

// The Quartz shaper's sine takes arguments up to about +-400; the reduction by whole turns keeps
// it within 2e-11 of the library's double sine there and far beyond.
TEST (LfoMath, WideSineMatchesTheLibraryWithin2e11)
{
    double worst = 0.0;

    for (double x = -1000.0; x <= 1000.0; x += 0.001237)
        worst = std::max (worst, std::abs (zel::sinOfWideRadians (x) - std::sin (x)));

    EXPECT_LT (worst, 2.0e-11);

    for (const double x : { 0.0, 1.0e-9, -1.0e-9, 3.141592653589793, 364.0, -364.0, 9999.0 })
        EXPECT_NEAR (zel::sinOfWideRadians (x), std::sin (x), 2.0e-11) << x;
}

// The float tanh of the library is itself up to two units off, so the exact tanh is the reference.
TEST (LfoMath, TanhRoundsLikeTheExactTanhToOneUnitInTheLastPlace)
{
    int equal = 0, total = 0;

    for (float x = -1.5f; x <= 1.5f; x += 1.0e-5f)
    {
        const float expected = (float) std::tanh ((double) x);
        const float actual = zel::tanhOfLfo (x);
        ASSERT_LE (ulpsApart (actual, expected), 1) << x;
        equal += actual == expected ? 1 : 0;
        ++total;
    }

    EXPECT_GT (equal, total * 99 / 100);

    // Beyond the LFO's range it is the library's tanh.
    const float inf = std::numeric_limits<float>::infinity();

    for (const float x : { 1.6f, -2.0f, 30.0f, inf, -inf })
        EXPECT_EQ (zel::tanhOfLfo (x), std::tanh (x)) << x;

    EXPECT_TRUE (std::isnan (zel::tanhOfLfo (std::numeric_limits<float>::quiet_NaN())));
}
} // namespace
