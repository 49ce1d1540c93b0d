#pragma once

#include "engine/StereoFilters.h"

#include <juce_core/juce_core.h>

#include <limits>

#if JUCE_USE_SSE_INTRINSICS
#include <emmintrin.h>

/** The voicing's steps on SSE registers: both channels of a sample in lanes 0 and 1 (or four
    samples of one control), each step the arithmetic of its scalar form, so that results keep
    their bits. */
namespace zel::voicingLanes
{
inline __m128 pairOf (float left, float right) noexcept
{
    return _mm_setr_ps (left, right, 0.0f, 0.0f);
}

inline void storePair (__m128 v, float& left, float& right) noexcept
{
    left = _mm_cvtss_f32 (v);
    right = _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
}

/** finiteOr (x, 0) in every lane. */
inline __m128 finiteOrZero (__m128 x) noexcept
{
    const __m128 magnitude = _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    return _mm_and_ps (x, _mm_cmple_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::max())));
}

/** std::clamp (x, lo, hi) in every lane, a NaN passing through as it does there. */
inline __m128 clampLanes (__m128 x, __m128 lo, __m128 hi) noexcept
{
    return _mm_min_ps (hi, _mm_max_ps (lo, x));
}

/** zel::saturate's rational curve in every lane. */
inline __m128 saturateRational (__m128 u) noexcept
{
    const __m128 v = clampLanes (u, _mm_set1_ps (-3.0f), _mm_set1_ps (3.0f));
    const __m128 v2 = _mm_mul_ps (v, v);
    return _mm_div_ps (_mm_mul_ps (v, _mm_add_ps (_mm_set1_ps (27.0f), v2)),
                       _mm_add_ps (_mm_set1_ps (27.0f), _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (9.0f), v), v)));
}

/** Where the mask is set, a; elsewhere b. */
inline __m128 selectLanes (__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}

/** Two samples' controls, each in the two lanes of its sample's channels. */
inline __m128 pairsOf (const float* control) noexcept
{
    const __m128 two = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (control)));
    return _mm_unpacklo_ps (two, two);
}

/** A StereoTptFilter's design and states in registers; its type is the template's, so that the
    step needs no test of it. */
template <zel::StereoTptFilter::Type type> struct TptLanes
{
    __m128 g, h, gPlusR2, s1, s2;

    explicit TptLanes (zel::StereoTptFilter& filter) noexcept
        : s1 (pairOf (filter.getFirstStates()[0], filter.getFirstStates()[1]))
        , s2 (pairOf (filter.getSecondStates()[0], filter.getSecondStates()[1]))
    {
        jassert (filter.getType() == type);
        design (filter);
    }

    void design (const zel::StereoTptFilter& filter) noexcept
    {
        g = _mm_set1_ps (filter.getG());
        h = _mm_set1_ps (filter.getH());
        gPlusR2 = _mm_set1_ps (filter.getG() + filter.getR2());
    }

    __m128 process (__m128 x) noexcept
    {
        const __m128 yHP = _mm_mul_ps (h, _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (s1, gPlusR2)), s2));
        const __m128 yBP = _mm_add_ps (_mm_mul_ps (yHP, g), s1);
        s1 = _mm_add_ps (_mm_mul_ps (yHP, g), yBP);
        const __m128 yLP = _mm_add_ps (_mm_mul_ps (yBP, g), s2);
        s2 = _mm_add_ps (_mm_mul_ps (yBP, g), yLP);
        return type == zel::StereoTptFilter::Type::lowpass ? yLP : yHP;
    }

    void store (zel::StereoTptFilter& filter) const noexcept
    {
        storePair (s1, filter.getFirstStates()[0], filter.getFirstStates()[1]);
        storePair (s2, filter.getSecondStates()[0], filter.getSecondStates()[1]);
    }
};

/** A BiquadPair's coefficients and states in registers. */
struct BiquadLanes
{
    __m128 c[5], s1, s2;

    explicit BiquadLanes (const std::array<zel::BiquadState, 2>& states) noexcept
        : s1 (pairOf (states[0].s1, states[1].s1))
        , s2 (pairOf (states[0].s2, states[1].s2))
    {
    }

    void design (const float* coefficients) noexcept
    {
        for (size_t i = 0; i < 5; ++i)
            c[i] = _mm_set1_ps (coefficients[i]);
    }

    __m128 process (__m128 x) noexcept
    {
        const __m128 y = _mm_add_ps (_mm_mul_ps (c[0], x), s1);
        s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c[1], x), _mm_mul_ps (c[3], y)), s2);
        s2 = _mm_sub_ps (_mm_mul_ps (c[2], x), _mm_mul_ps (c[4], y));
        return y;
    }

    void store (std::array<zel::BiquadState, 2>& states) const noexcept
    {
        storePair (s1, states[0].s1, states[1].s1);
        storePair (s2, states[0].s2, states[1].s2);
    }
};
} // namespace zel::voicingLanes
#endif
