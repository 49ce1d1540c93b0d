#pragma once

#include "dsp/DspMath.h"
#include "dsp/LfoMath.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdint>
#include <utility>

#if JUCE_USE_SSE_INTRINSICS
#include <immintrin.h>
#endif

namespace zel::simd
{
using Doubles = juce::dsp::SIMDRegister<double>;
using DoubleMask = Doubles::vMaskType;

static_assert (Doubles::size() >= 2, "the stereo steps use two lanes");

using Floats = juce::dsp::SIMDRegister<float>;
using FloatMask = Floats::vMaskType;

#if JUCE_USE_SSE_INTRINSICS
/** Whether a register's native type is the SSE2 one, found by overloads rather than std::is_same:
    GCC drops a vector type's attributes when it is a template argument, and warns of it. */
namespace detail
{
constexpr bool isSse2 (const __m128d*) noexcept
{
    return true;
}

constexpr bool isSse2 (const __m128i*) noexcept
{
    return true;
}

constexpr bool isSse2 (const void*) noexcept
{
    return false;
}
} // namespace detail

inline constexpr bool doublesAreSse2 = detail::isSse2 (static_cast<const Doubles::vSIMDType*> (nullptr));
inline constexpr bool floatMaskIsSse2 = detail::isSse2 (static_cast<const FloatMask::vSIMDType*> (nullptr));
inline constexpr bool doubleMaskIsSse2 = detail::isSse2 (static_cast<const DoubleMask::vSIMDType*> (nullptr));
#endif

/** Two doubles in the first two lanes (any further lanes 0). */
inline Doubles pairOf (double first, double second) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    if constexpr (doublesAreSse2)
        return Doubles::fromNative (_mm_set_pd (second, first));
#endif

    alignas (32) double lanes[Doubles::size()] {};
    lanes[0] = first;
    lanes[1] = second;
    return Doubles::fromRawArray (lanes);
}

/** The first lane. */
inline double firstOf (Doubles pair) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    if constexpr (doublesAreSse2)
        return _mm_cvtsd_f64 (pair.value);
#endif

    return pair.get (0);
}

/** The second lane. */
inline double secondOf (Doubles pair) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    if constexpr (doublesAreSse2)
        return _mm_cvtsd_f64 (_mm_unpackhi_pd (pair.value, pair.value));
#endif

    return pair.get (1);
}

/** Where the mask is set, a; elsewhere b. Exact: the unselected side becomes +0, and x + 0 = x. */
inline Doubles select (DoubleMask mask, Doubles a, Doubles b) noexcept
{
    return (a & mask) + (b & ~mask);
}

/** True when every lane of the mask is set. */
inline bool allSet (FloatMask mask) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    if constexpr (floatMaskIsSse2)
        return _mm_movemask_ps (_mm_castsi128_ps (mask.value)) == 15;
#endif

    return mask == FloatMask::expand (~(uint32_t) 0);
}

/** |x| in every lane, by clearing the sign bit. */
inline Floats absOf (Floats x) noexcept
{
    return x & FloatMask::expand (0x7fffffffu);
}

/** True when every lane of the mask is set. */
inline bool allSet (DoubleMask mask) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    if constexpr (doubleMaskIsSse2)
        return _mm_movemask_pd (_mm_castsi128_pd (mask.value)) == 3;
#endif

    return mask == DoubleMask::expand (~(uint64_t) 0);
}

/** The sine in every lane of angles already in -pi .. pi: folded onto -pi/2 .. pi/2 by
    sin (pi - x) = sin (x), then the series, step for step as the scalar function takes them. */
inline Doubles sinOfHalfTurnInDouble (Doubles x) noexcept
{
    constexpr double pi = 3.141592653589793;

    // The fold on the magnitude: pi - |x| is below |x| exactly when |x| passes pi / 2, and
    // -pi - x is pi - |x| negated, so the scalar function's values come back with x's sign.
    const auto signBit = DoubleMask::expand (0x8000000000000000ull);
    const auto magnitude = x & ~signBit;
    const auto folded = Doubles::min (magnitude, Doubles::expand (pi) - magnitude);

#if JUCE_USE_SSE_INTRINSICS
    if constexpr (doublesAreSse2)
        x = Doubles::fromNative (_mm_or_pd (folded.value, (x & signBit).value));
    else
#endif
        for (size_t lane = 0; lane < Doubles::size(); ++lane)
            x.set (lane, std::copysign (folded.get (lane), x.get (lane)));

    using namespace sineSeries;

    const auto x2 = x * x;
    auto poly = Doubles::expand (c13) + x2 * c15;
    poly = Doubles::expand (c11) + x2 * poly;
    poly = Doubles::expand (c9) + x2 * poly;
    poly = Doubles::expand (c7) + x2 * poly;
    poly = Doubles::expand (c5) + x2 * poly;
    poly = Doubles::expand (c3) + x2 * poly;
    return x + x * x2 * poly;
}

/** sinOfRadiansInDouble in every lane, with its arithmetic step for step, so each lane gives the
    same bits as the scalar function. */
inline Doubles sinOfRadiansInDouble (Doubles x) noexcept
{
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 6.283185307179586;

    const auto piVec = Doubles::expand (pi);
    const auto twoPiVec = Doubles::expand (twoPi);
    const auto minusPiVec = Doubles::expand (-pi);

    // Into -pi .. pi: each correction subtracts or adds 2 pi where it applies, else 0.
    x = x - (twoPiVec & Doubles::greaterThan (x, piVec));
    x = x - (twoPiVec & Doubles::greaterThan (x, piVec));
    x = x + (twoPiVec & Doubles::lessThan (x, minusPiVec));

    return sinOfHalfTurnInDouble (x);
}

/** sinOfRadiansInDouble in every lane for angles in -pi .. 3 pi (a phase of 0 .. 1 times 2 pi, say):
    only the first of its corrections into -pi .. pi can apply there, so the others are left out;
    the same bits in each lane. */
inline Doubles sinOfTurnRadiansInDouble (Doubles x) noexcept
{
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 6.283185307179586;

    x = x - (Doubles::expand (twoPi) & Doubles::greaterThan (x, Doubles::expand (pi)));

    return sinOfHalfTurnInDouble (x);
}

/** sinOfRadians of two angles at once: each result has the bits of sinOfRadians of its angle. */
inline std::pair<float, float> sinOfRadiansPair (float first, float second) noexcept
{
    const auto sines = sinOfRadiansInDouble (pairOf ((double) first, (double) second));
    return { (float) firstOf (sines), (float) secondOf (sines) };
}

/** advancePhase in the two lanes; a lane outside the usual 0..2 after its step takes the scalar path. */
inline Doubles advancePhases (Doubles phase, Doubles increment) noexcept
{
    const auto one = Doubles::expand (1.0);
    const auto stepped = phase + increment;

    if (allSet (Doubles::greaterThan (stepped, Doubles::expand (0.0))
                & Doubles::lessThan (stepped, Doubles::expand (2.0))))
        return stepped - (one & Doubles::greaterThanOrEqual (stepped, one));

    return pairOf (advancePhase (firstOf (phase), firstOf (increment)),
                   advancePhase (secondOf (phase), secondOf (increment)));
}

/** sineOfPhase in every lane: the phase times 2 pi rounded to float, as the scalar form does. */
inline Doubles sineOfPhases (Doubles phase) noexcept
{
    const auto angles = phase * 6.283185307179586;

#if JUCE_USE_SSE_INTRINSICS
    // Packed conversions: GCC 12 drops a plain loop of (double) (float) casts once it vectorises
    // it, which would skip the rounding to float.
    if constexpr (doublesAreSse2)
        return sinOfRadiansInDouble (Doubles::fromNative (_mm_cvtps_pd (_mm_cvtpd_ps (angles.value))));
#endif

    alignas (32) double lanes[Doubles::size()];
    angles.copyToRawArray (lanes);

    for (auto& lane : lanes)
    {
        volatile float rounded = (float) lane; // kept as a float, whatever the vectoriser does
        lane = (double) rounded;
    }

    return sinOfRadiansInDouble (Doubles::fromRawArray (lanes));
}

/** sineOfPhases for phases in 0 .. 1: the same bits, without the corrections that cannot apply. */
inline Doubles sineOfUnitPhases (Doubles phase) noexcept
{
    const auto angles = phase * 6.283185307179586;

#if JUCE_USE_SSE_INTRINSICS
    if constexpr (doublesAreSse2)
        return sinOfTurnRadiansInDouble (Doubles::fromNative (_mm_cvtps_pd (_mm_cvtpd_ps (angles.value))));
#endif

    return sineOfPhases (phase);
}

/** advancePhases for phases in 0 .. 1 and increments in 0 .. 1, where its step never needs the
    floor: the same bits, without the checks. */
inline Doubles advanceUnitPhases (Doubles phase, Doubles increment) noexcept
{
    const auto one = Doubles::expand (1.0);
    const auto stepped = phase + increment;
    return stepped - (one & Doubles::greaterThanOrEqual (stepped, one));
}
#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX_AVAILABLE)
/** c + x2 poly in four lanes: a step of the sine's series. */
ZEL_AVX_TARGET inline __m256d seriesStepInFour (double c, __m256d x2, __m256d poly) noexcept
{
    return _mm256_add_pd (_mm256_set1_pd (c), _mm256_mul_pd (x2, poly));
}

/** sineOfUnitPhases in four AVX lanes (two samples of a pair of LFOs), step for step its
    arithmetic, so that every lane keeps the bits of the two-lane form. For CPUs with AVX only. */
ZEL_AVX_TARGET inline __m256d sineOfUnitPhasesInFour (__m256d phase) noexcept
{
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 6.283185307179586;

    // The angle rounded to float, then into -pi .. pi (only the one correction can apply).
    __m256d x = _mm256_cvtps_pd (_mm256_cvtpd_ps (_mm256_mul_pd (phase, _mm256_set1_pd (twoPi))));
    x = _mm256_sub_pd (x, _mm256_and_pd (_mm256_set1_pd (twoPi), _mm256_cmp_pd (x, _mm256_set1_pd (pi), _CMP_GT_OS)));

    // Onto -pi/2 .. pi/2, x's sign kept.
    const __m256d signBit = _mm256_set1_pd (-0.0);
    const __m256d magnitude = _mm256_andnot_pd (signBit, x);
    x = _mm256_or_pd (_mm256_min_pd (magnitude, _mm256_sub_pd (_mm256_set1_pd (pi), magnitude)),
                      _mm256_and_pd (x, signBit));

    using namespace sineSeries;
    const __m256d x2 = _mm256_mul_pd (x, x);
    __m256d poly = seriesStepInFour (c13, x2, _mm256_set1_pd (c15));
    poly = seriesStepInFour (c11, x2, poly);
    poly = seriesStepInFour (c9, x2, poly);
    poly = seriesStepInFour (c7, x2, poly);
    poly = seriesStepInFour (c5, x2, poly);
    poly = seriesStepInFour (c3, x2, poly);
    return _mm256_add_pd (x, _mm256_mul_pd (_mm256_mul_pd (x, x2), poly));
}
#endif

#ifdef ZEL_AVX512_AVAILABLE
/** c + x2 poly in eight lanes: a step of the sine's series. */
ZEL_AVX512_TARGET inline __m512d seriesStepInEight (double c, __m512d x2, __m512d poly) noexcept
{
    return _mm512_add_pd (_mm512_set1_pd (c), _mm512_mul_pd (x2, poly));
}

/** sineOfUnitPhasesInFour in eight AVX-512 lanes, step for step its arithmetic, so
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
#endif
} // namespace zel::simd
