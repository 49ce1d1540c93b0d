#pragma once

#include "dsp/DspMath.h"
#include "dsp/LfoMath.h"

// The LFO sine of SimdSine.h in eight double lanes, for the passes compiled for AVX-512.
#ifdef ZEL_AVX512_AVAILABLE
#include <immintrin.h>

namespace zel::simd
{
/** c + x2 poly in eight lanes: a step of the sine's series. */
ZEL_AVX512_TARGET inline __m512d seriesStepInEight (double c, __m512d x2, __m512d poly) noexcept
{
    return _mm512_add_pd (_mm512_set1_pd (c), _mm512_mul_pd (x2, poly));
}

/** sineOfUnitPhasesInFour (SimdSine.h) in eight AVX-512 lanes, step for step its arithmetic, so
    that every lane keeps the bits of the two- and four-lane forms. For CPUs with AVX-512 only. */
ZEL_AVX512_TARGET inline __m512d sineOfUnitPhasesInEight (__m512d phase) noexcept
{
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 6.283185307179586;

    // The angle rounded to float, then into -pi .. pi (only the one correction can apply).
    __m512d x = _mm512_cvtps_pd (_mm512_cvtpd_ps (_mm512_mul_pd (phase, _mm512_set1_pd (twoPi))));
    x = _mm512_sub_pd (
        x, _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (x, _mm512_set1_pd (pi), _CMP_GT_OS), _mm512_set1_pd (twoPi)));

    // Onto -pi/2 .. pi/2, x's sign kept.
    const __m512d signBit = _mm512_set1_pd (-0.0);
    const __m512d magnitude = _mm512_andnot_pd (signBit, x);
    x = _mm512_or_pd (_mm512_min_pd (magnitude, _mm512_sub_pd (_mm512_set1_pd (pi), magnitude)),
                      _mm512_and_pd (x, signBit));

    using namespace sineSeries;
    const __m512d x2 = _mm512_mul_pd (x, x);
    __m512d poly = seriesStepInEight (c13, x2, _mm512_set1_pd (c15));
    poly = seriesStepInEight (c11, x2, poly);
    poly = seriesStepInEight (c9, x2, poly);
    poly = seriesStepInEight (c7, x2, poly);
    poly = seriesStepInEight (c5, x2, poly);
    poly = seriesStepInEight (c3, x2, poly);
    return _mm512_add_pd (x, _mm512_mul_pd (_mm512_mul_pd (x, x2), poly));
}
} // namespace zel::simd
#endif
