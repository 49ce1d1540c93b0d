#include "dsp/SimdSineInEight.h"
#include "dsp/SimdSine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
#ifdef ZEL_AVX512_AVAILABLE
ZEL_AVX512_TARGET void sinesInEight (const double* phases, double* sines)
{
    _mm512_storeu_pd (sines, zel::simd::sineOfUnitPhasesInEight (_mm512_loadu_pd (phases)));
}

// The AVX-512 passes must sound exactly as the narrower ones: every lane gives the two-lane sine's
// bits over the whole unit phase, at the folds and where the rounded angle crosses pi, with
// different phases in neighbouring lanes.
TEST (SimdSineInEight, EachLaneGivesTheTwoLaneSineBitForBit)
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
