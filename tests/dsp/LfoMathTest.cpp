#include "dsp/LfoMath.h"

#include <gtest/gtest.h>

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
