/*
 * Checks that the four-, eight- and sixteen-lane Lagrange weight functions give, bit for bit, the
 * c1..c4 of FractionalDelayLine::lagrangeTapAt. Each form takes eight fractions and writes 32
 * weights: c1 of all eight, then c2, c3 and c4. The test sweeps scalar taps, feeds their fractions
 * to each form eight at a time and compares every weight with its tap.
 */
#include "dsp/LagrangeWeights.h"
#include "dsp/FractionalDelayLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using namespace zel;

// Compares bit patterns, so 0 and -0 count as different, which == would not catch.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

#if JUCE_USE_SSE_INTRINSICS
/** The weights of eight reads, c1 of each, then c2, c3 and c4. */
using WeightsOfEight = void (*) (const float* fracs, float* weights);

void weightsInFour (const float* fracs, float* weights)
{
    // Two passes of four lanes cover the eight fractions; each pass writes its weights at offset
    // half within each block of eight.
    for (int half = 0; half < 8; half += 4)
    {
        const auto w = lagrangeWeights::ofFour (_mm_loadu_ps (fracs + half));
        _mm_storeu_ps (weights + half, w.c1);
        _mm_storeu_ps (weights + 8 + half, w.c2);
        _mm_storeu_ps (weights + 16 + half, w.c3);
        _mm_storeu_ps (weights + 24 + half, w.c4);
    }
}

#ifdef ZEL_AVX_AVAILABLE
ZEL_AVX_TARGET void weightsInEight (const float* fracs, float* weights)
{
    const auto w = lagrangeWeights::ofEight (_mm256_loadu_ps (fracs));
    _mm256_storeu_ps (weights, w.c1);
    _mm256_storeu_ps (weights + 8, w.c2);
    _mm256_storeu_ps (weights + 16, w.c3);
    _mm256_storeu_ps (weights + 24, w.c4);
}
#endif

#ifdef ZEL_AVX512_AVAILABLE
/** The fractions in both halves of sixteen lanes; a weight whose halves differ comes out NaN. */
ZEL_AVX512_TARGET void weightsInSixteen (const float* fracs, float* weights)
{
    const __m256 eight = _mm256_loadu_ps (fracs);
    // The same eight fractions fill both 256-bit halves, so each fraction is worked out twice.
    const auto w = lagrangeWeights::ofSixteen (_mm512_insertf32x8 (_mm512_castps256_ps512 (eight), eight, 1));
    const __m512 parts[] = { w.c1, w.c2, w.c3, w.c4 };

    for (int part = 0; part < 4; ++part)
    {
        // _mm512_store_ps needs a 64-byte-aligned destination.
        alignas (64) float lanes[16];
        _mm512_store_ps (lanes, parts[part]);

        // Lanes i and 8 + i had the same fraction; if they differ, the NaN makes the bitwise check
        // fail.
        for (int i = 0; i < 8; ++i)
            weights[8 * part + i] = sameBits (lanes[i], lanes[8 + i]) ? lanes[i] : std::nanf ("");
    }
}
#endif

// The lanes' weights have lagrangeTapAt's bits for each fraction it makes: a dense sweep of
// delays below one sample (the fraction itself) and just past each whole sample (the fraction
// plus one), lanes in mixed order.
TEST (LagrangeWeights, LanesGiveTheTapsWeights)
{
    // The four-lane form always runs; the wider forms join only when the CPU reports their
    // instruction set.
    std::vector<std::pair<const char*, WeightsOfEight>> forms { { "four lanes", weightsInFour } };
#ifdef ZEL_AVX_AVAILABLE
    if (cpuHasAvx())
        forms.push_back ({ "eight lanes", weightsInEight });
#endif
#ifdef ZEL_AVX512_AVAILABLE
    if (cpuHasAvx512())
        forms.push_back ({ "sixteen lanes", weightsInSixteen });
#endif

    std::vector<FractionalDelayLine::LagrangeTap> taps;

    for (int i = 0; i < (1 << 16); ++i)
    {
        // The 0.43 offset keeps fractions off the 1/65536 grid; i = 0 gives 0.43 / 65536.
        const float step = ((float) i + 0.43f) / (float) (1 << 16);
        taps.push_back (FractionalDelayLine::lagrangeTapAt (step));
        taps.push_back (FractionalDelayLine::lagrangeTapAt (1.0f + step));
        taps.push_back (FractionalDelayLine::lagrangeTapAt (4093.0f - step));
    }

    taps.push_back (FractionalDelayLine::lagrangeTapAt (0.0f));
    taps.push_back (FractionalDelayLine::lagrangeTapAt (1.0f));
    // Rounds the count up to whole groups of eight: 3 × 65536 + 2 = 196610 taps become 196616,
    // padded with the tap at 2.0.
    taps.resize ((taps.size() + 7) / 8 * 8, FractionalDelayLine::lagrangeTapAt (2.0f));

    for (const auto& [name, form] : forms)
    {
        for (size_t at = 0; at < taps.size(); at += 8)
        {
            float fracs[8], weights[32];

            for (int i = 0; i < 8; ++i)
                fracs[i] = taps[at + (size_t) i].frac;

            form (fracs, weights);

            for (size_t i = 0; i < 8; ++i)
            {
                const auto& tap = taps[at + i];
                ASSERT_TRUE (sameBits (weights[i], tap.c1) && sameBits (weights[8 + i], tap.c2)
                             && sameBits (weights[16 + i], tap.c3) && sameBits (weights[24 + i], tap.c4))
                    << name << ", fraction " << tap.frac;
            }
        }
    }
}
#endif
} // namespace
