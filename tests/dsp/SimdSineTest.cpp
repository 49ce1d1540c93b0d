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

#ifdef ZEL_AVX512_AVAILABLE
ZEL_AVX512_TARGET void sinesInEight (const double* phases, double* sines)
{
    _mm512_storeu_pd (sines, zel::simd::sineOfUnitPhasesInEight (_mm512_loadu_pd (phases)));
}

// The AVX-512 passes must sound exactly as the narrower ones: every lane gives the two-lane sine's
// bits over the whole unit phase, at the folds and where the rounded angle crosses pi, with
// different phases in neighbouring lanes.
TEST (SimdSine, EightLanesGiveTheTwoLaneSineBitForBit)
{
    if (! zel::cpuHasAvx512())
        GTEST_SKIP() << "no AVX-512 on this CPU";

    std::vector<double> phases { 0.0, 0.25, 0.5, 0.75, std::nextafter (1.0, 0.0), 1.0e-300, 0.4999999, 0.5000001 };

    // Either side of the phase whose float angle first exceeds pi.
    for (double p = 0.5 - 1.0e-7; p < 0.5 + 1.0e-7; p += 3.0e-9)
        phases.push_back (p);

    std::mt19937 random (11);
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    for (int i = 0; i < 40000; ++i)
        phases.push_back (unit (random));

    while (phases.size() % 8 != 0)
        phases.push_back (unit (random));

    for (size_t i = 0; i < phases.size(); i += 8)
    {
        double sines[8];
        sinesInEight (phases.data() + i, sines);

        for (size_t k = 0; k < 8; k += 2)
        {
            const auto pair = zel::simd::sineOfUnitPhases (zel::simd::pairOf (phases[i + k], phases[i + k + 1]));
            const double expected[] = { zel::simd::firstOf (pair), zel::simd::secondOf (pair) };

            for (size_t lane = 0; lane < 2; ++lane)
                ASSERT_EQ (std::memcmp (&sines[k + lane], &expected[lane], sizeof (double)), 0)
                    << "phase " << phases[i + k + lane];
        }
    }
}
#endif
} // namespace
