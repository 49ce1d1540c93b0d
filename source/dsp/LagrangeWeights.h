#pragma once

#include "dsp/DspMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#if JUCE_USE_SSE_INTRINSICS
#include <immintrin.h>
#endif

// The weights of third-order Lagrange reads in SIMD lanes, each lane with the bits of
// FractionalDelayLine::lagrangeTapAt's weights for its fraction.
namespace zel::lagrangeWeights
{
#if JUCE_USE_SSE_INTRINSICS
/** The four weights of reads at four fractions. */
struct FourWeights
{
    __m128 c1, c2, c3, c4;
};

/** The weights of four reads, as lagrangeTapAt works them out from each fraction. The divisions
    stay: a float times the double nearest 1/6, in double, rounds to the same floats, but its
    conversions make a longer chain than the divide in the taps' short runs. */
inline FourWeights ofFour (__m128 frac) noexcept
{
    const __m128 d1 = _mm_sub_ps (frac, _mm_set1_ps (1.0f));
    const __m128 d2 = _mm_sub_ps (frac, _mm_set1_ps (2.0f));
    const __m128 d3 = _mm_sub_ps (frac, _mm_set1_ps (3.0f));
    const __m128 minusD1 = _mm_xor_ps (d1, _mm_set1_ps (-0.0f));
    const __m128 half = _mm_set1_ps (0.5f), six = _mm_set1_ps (6.0f);
    return { _mm_div_ps (_mm_mul_ps (_mm_mul_ps (minusD1, d2), d3), six), _mm_mul_ps (_mm_mul_ps (d2, d3), half),
             _mm_mul_ps (_mm_mul_ps (minusD1, d3), half), _mm_div_ps (_mm_mul_ps (d1, d2), six) };
}

#ifdef ZEL_AVX_AVAILABLE
/** The AVX forms are force-inlined into their AVX callers, whose target they share. */
#define ZEL_LAGRANGE_AVX ZEL_AVX_TARGET inline __attribute__ ((always_inline))

/** The four weights of reads at eight fractions. */
struct EightWeights
{
    __m256 c1, c2, c3, c4;
};

/** ofFour in eight lanes. */
ZEL_LAGRANGE_AVX EightWeights ofEight (__m256 frac) noexcept
{
    const __m256 d1 = _mm256_sub_ps (frac, _mm256_set1_ps (1.0f));
    const __m256 d2 = _mm256_sub_ps (frac, _mm256_set1_ps (2.0f));
    const __m256 d3 = _mm256_sub_ps (frac, _mm256_set1_ps (3.0f));
    const __m256 minusD1 = _mm256_xor_ps (d1, _mm256_set1_ps (-0.0f));
    const __m256 half = _mm256_set1_ps (0.5f), six = _mm256_set1_ps (6.0f);
    return { _mm256_div_ps (_mm256_mul_ps (_mm256_mul_ps (minusD1, d2), d3), six),
             _mm256_mul_ps (_mm256_mul_ps (d2, d3), half), _mm256_mul_ps (_mm256_mul_ps (minusD1, d3), half),
             _mm256_div_ps (_mm256_mul_ps (d1, d2), six) };
}

#undef ZEL_LAGRANGE_AVX
#endif

#ifdef ZEL_AVX512_AVAILABLE
/** The four weights of reads at sixteen fractions. */
struct SixteenWeights
{
    __m512 c1, c2, c3, c4;
};

/** ofFour in sixteen lanes, force-inlined into its AVX-512 callers. */
ZEL_AVX512_TARGET inline __attribute__ ((always_inline)) SixteenWeights ofSixteen (__m512 frac) noexcept
{
    const __m512 d1 = _mm512_sub_ps (frac, _mm512_set1_ps (1.0f));
    const __m512 d2 = _mm512_sub_ps (frac, _mm512_set1_ps (2.0f));
    const __m512 d3 = _mm512_sub_ps (frac, _mm512_set1_ps (3.0f));
    const __m512 minusD1 = _mm512_xor_ps (d1, _mm512_set1_ps (-0.0f));
    const __m512 half = _mm512_set1_ps (0.5f), six = _mm512_set1_ps (6.0f);
    return { _mm512_div_ps (_mm512_mul_ps (_mm512_mul_ps (minusD1, d2), d3), six),
             _mm512_mul_ps (_mm512_mul_ps (d2, d3), half), _mm512_mul_ps (_mm512_mul_ps (minusD1, d3), half),
             _mm512_div_ps (_mm512_mul_ps (d1, d2), six) };
}
#endif
#endif
} // namespace zel::lagrangeWeights
