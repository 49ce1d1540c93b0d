#include "dsp/SimdSine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// The stereo LFOs must sound exactly as the per-channel ones: every lane gives the scalar sine's
// bits, across the whole argument range and at the fold points, with different angles per lane.
TEST (SimdSine, EachLaneGivesTheScalarSineBitForBit)
{
    constexpr double pi = 3.141592653589793;
    std::vector<double> angles { 0.0,
                                 pi / 2.0,
                                 -pi / 2.0,
                                 pi,
                                 -pi,
                                 1.5 * pi,
                                 2.0 * pi,
                                 3.0 * pi,
                                 4.0 * pi,
                                 -3.0 * pi,
                                 5.0 * pi,
                                 (double) 6.2831855f,
                                 (double) 3.1415927f,
                                 (double) 1.5707964f };
    std::mt19937 random (7);
    std::uniform_real_distribution<double> anywhere (-3.0 * pi, 5.0 * pi);

    for (int i = 0; i < 20000; ++i)
        angles.push_back (anywhere (random));

    // The float angles rounded in a loop of their own and kept in memory: GCC 12's SLP vectoriser
    // drops a pair of side-by-side double-to-float-to-double round trips, which would hand one
    // side of a comparison the unrounded angles. The float nearest -3 pi lies below the range,
    // so the next one up stands for it.
    std::vector<float> floatAngles (angles.size());

    for (size_t i = 0; i < angles.size(); ++i)
        floatAngles[i] = std::max ((float) angles[i], std::nextafter ((float) (-3.0 * pi), 0.0f));

    for (size_t i = 0; i < angles.size(); ++i)
    {
        const double first = angles[i], second = angles[angles.size() - 1 - i];
        const auto sines = zel::simd::sinOfRadiansInDouble (zel::simd::pairOf (first, second));
        ASSERT_TRUE (sameBits (sines.get (0), zel::sinOfRadiansInDouble (first))) << first;
        ASSERT_TRUE (sameBits (sines.get (1), zel::sinOfRadiansInDouble (second))) << second;

        const float firstFloat = floatAngles[i], secondFloat = floatAngles[angles.size() - 1 - i];
        const auto [a, b] = zel::simd::sinOfRadiansPair (firstFloat, secondFloat);
        ASSERT_EQ (a, zel::sinOfRadians (firstFloat)) << firstFloat;
        ASSERT_EQ (b, zel::sinOfRadians (secondFloat)) << secondFloat;
    }
}

// Phases step and wrap as advancePhase does, also where a lane leaves the usual 0..2 range after
// its step (a negative or a huge increment) while the other lane stays in it.
TEST (SimdSine, PhasesAdvanceAsTheScalarStep)
{
    struct Case
    {
        double phase, increment;
    };

    const Case cases[] = {
        { 0.25, 1.0e-5 }, { 0.999999, 2.0e-6 }, { 0.5, 0.5 },    { 0.0, 0.0 },   { 0.9, 0.3 },
        { 0.1, -0.3 },    { 0.2, 7.25 },        { 0.0, 1.0e-9 }, { 0.99, 0.01 }, { 0.3, -0.3 },
    };

    for (const auto& first : cases)
    {
        for (const auto& second : cases)
        {
            const auto phases = zel::simd::advancePhases (zel::simd::pairOf (first.phase, second.phase),
                                                          zel::simd::pairOf (first.increment, second.increment));
            EXPECT_TRUE (sameBits (phases.get (0), zel::advancePhase (first.phase, first.increment)))
                << first.phase << " + " << first.increment;
            EXPECT_TRUE (sameBits (phases.get (1), zel::advancePhase (second.phase, second.increment)))
                << second.phase << " + " << second.increment;

            const auto sines = zel::simd::sineOfPhases (phases);
            EXPECT_EQ ((float) sines.get (0), zel::sineOfPhase (phases.get (0)));
            EXPECT_EQ ((float) sines.get (1), zel::sineOfPhase (phases.get (1)));
        }
    }
}
} // namespace
