#pragma once

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define ZEL_REVERB_MATH_SSE 1
#else
#define ZEL_REVERB_MATH_SSE 0
#endif

// Code for the widest registers (AVX) sits in functions compiled for them alone and runs only where
// the CPU has them. AVX and never FMA: a fused multiply-add would round differently from the
// narrow path, and both paths give the same bits.
#if ZEL_REVERB_MATH_SSE && defined(ZEL_AVX_AVAILABLE)
#include <immintrin.h>
#define ZEL_REVERB_WIDE 1
#else
#define ZEL_REVERB_WIDE 0
#endif

namespace zel
{
/** Clamps into lo..hi, with a non-finite value taken as lo; when hi < lo the result is lo. Unlike
    std::clamp it never lets a NaN through and has no precondition on the bounds. */
inline float clampFinite (float x, float lo, float hi) noexcept
{
    if (! std::isfinite (x))
        return lo;

    return std::max (lo, std::min (x, hi));
}

/** Cache comparison that treats two NaNs as equal, so a stuck NaN input does not force a
    recomputation on every sample. */
inline bool sameValue (float a, float b) noexcept
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

/** One-pole low-pass step: y = (1 - coef) x + coef state. The state follows y, and a non-finite y
    resets it and gives 0, so one bad sample cannot lock the filter. */
inline float onePole (float& state, float x, float coef) noexcept
{
    const float y = (1.0f - coef) * x + coef * state;

    if (! std::isfinite (y))
    {
        state = 0.0f;
        return 0.0f;
    }

    state = y;
    return y;
}

/** One step of a Schroeder allpass on a ring of size samples written at index, while its delayed
    sample (the one at index + 1) was written before a clear and so counts as 0: y = 0 - gain x; it
    stores x + gain y (0 when not finite) and moves index on. */
inline float allpassStepFromSilence (float* ring, int size, int& index, float gain, float x) noexcept
{
    const float y = 0.0f - gain * x;
    const float v = gain * y + x;
    ring[index] = std::isfinite (v) ? v : 0.0f;
    index = index + 1 < size ? index + 1 : 0;
    return y;
}

namespace hadamardDetail
{
/** out = H (s * in), times scale when scaled, with H the eight-point Walsh-Hadamard transform in
    natural order (the butterflies of spans 1, 2 and 4, in that order) and s[i] = signs[i] (+1 or -1;
    null for all +1). in and out may be the same array. With SSE the eight values go as two registers
    and a sign as a flipped sign bit; x + (-y) is exactly x - y, so both paths give the same bits. */
template <bool scaled>
[[gnu::always_inline]] inline void transform (const float* in, float* out, const int* signs, float scale) noexcept
{
#if ZEL_REVERB_MATH_SSE
    const auto signMask = [] (int a, int b, int c, int d)
    {
        const auto bit = [] (int sign) { return sign < 0 ? (int) 0x80000000u : 0; };
        return _mm_castsi128_ps (_mm_set_epi32 (bit (d), bit (c), bit (b), bit (a)));
    };
    __m128 lo = _mm_loadu_ps (in), hi = _mm_loadu_ps (in + 4);

    if (signs != nullptr)
    {
        lo = _mm_xor_ps (lo, signMask (signs[0], signs[1], signs[2], signs[3]));
        hi = _mm_xor_ps (hi, signMask (signs[4], signs[5], signs[6], signs[7]));
    }

    const __m128 oddNegative = signMask (1, -1, 1, -1), upperNegative = signMask (1, 1, -1, -1);
    const auto spans12 = [&] (__m128 x)
    {
        x = _mm_add_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (2, 2, 0, 0)),
                        _mm_xor_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (3, 3, 1, 1)), oddNegative));
        return _mm_add_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 0, 1, 0)),
                           _mm_xor_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (3, 2, 3, 2)), upperNegative));
    };
    lo = spans12 (lo);
    hi = spans12 (hi);
    __m128 sum = _mm_add_ps (lo, hi), difference = _mm_sub_ps (lo, hi);

    if constexpr (scaled)
    {
        const __m128 factor = _mm_set1_ps (scale);
        sum = _mm_mul_ps (sum, factor);
        difference = _mm_mul_ps (difference, factor);
    }

    _mm_storeu_ps (out, sum);
    _mm_storeu_ps (out + 4, difference);
#else
    float v[8];

    for (int i = 0; i < 8; ++i)
        v[i] = signs != nullptr ? (float) signs[i] * in[i] : in[i];

    const auto butterfly = [] (float& a, float& b)
    {
        const float sum = a + b;
        b = a - b;
        a = sum;
    };

    butterfly (v[0], v[1]);
    butterfly (v[2], v[3]);
    butterfly (v[4], v[5]);
    butterfly (v[6], v[7]);
    butterfly (v[0], v[2]);
    butterfly (v[1], v[3]);
    butterfly (v[4], v[6]);
    butterfly (v[5], v[7]);
    butterfly (v[0], v[4]);
    butterfly (v[1], v[5]);
    butterfly (v[2], v[6]);
    butterfly (v[3], v[7]);

    for (int i = 0; i < 8; ++i)
        out[i] = scaled ? v[i] * scale : v[i];
#endif
}
} // namespace hadamardDetail

/** 1 / sqrt 8: the scale that makes the eight-point transform orthonormal. */
inline constexpr float hadamard8Scale = 0.35355338f;

/** In-place eight-point Walsh-Hadamard transform in natural order, unscaled (the gain is sqrt 8). */
[[gnu::always_inline]] inline void hadamard8 (float v[8]) noexcept
{
    hadamardDetail::transform<false> (v, v, nullptr, 1.0f);
}

/** hadamard8 scaled by 1/sqrt 8, so that it is its own inverse and keeps energy. */
[[gnu::always_inline]] inline void fwht8 (float v[8]) noexcept
{
    hadamardDetail::transform<true> (v, v, nullptr, hadamard8Scale);
}

/** out = fwht8 (signs * in), each sign +1 or -1 (null for all +1); in and out may be the same. The
    signs fold into the code when they are constants. */
[[gnu::always_inline]] inline void signedFwht8 (const float* in, float* out, const int* signs) noexcept
{
    hadamardDetail::transform<true> (in, out, signs, hadamard8Scale);
}

/** Rounds x (limited to -1..1) to a signed grid of the given bit depth, 6 to 24 bits. A NaN input
    comes back as NaN so that the caller's own guard decides what to do with it. */
inline float quantiseToBits (float x, int bits) noexcept
{
    const int b = std::clamp (bits, 6, 24);
    const float q = (float) ((1 << (b - 1)) - 1);
    const float limited = std::isnan (x) ? x : std::clamp (x, -1.0f, 1.0f);
    return std::round (q * limited) / q;
}

/** The series of tanhApprox after its first term, in x squared: tanh x = x + x^3 tanhSeries (x^2). */
[[gnu::always_inline]] inline float tanhSeries (float x2) noexcept
{
    return -1.0f / 3.0f
        + x2
        * (2.0f / 15.0f
           + x2
               * (-17.0f / 315.0f
                  + x2
                      * (62.0f / 2835.0f
                         + x2
                             * (-1382.0f / 155925.0f
                                + x2 * (21844.0f / 6081075.0f + x2 * (-929569.0f / 638512875.0f))))));
}

/** tanh for the saturators, which run per line per sample: below |x| = 0.5 (where the loops'
    signals almost always are) the Taylor series to x^15 in float, within 3e-8 of tanh there (libm's
    tanhf is within 6e-8); larger or non-finite x go to std::tanh. */
inline float tanhApprox (float x) noexcept
{
    if (! (std::abs (x) < 0.5f))
        return std::tanh (x);

    const float x2 = x * x;
    return x + x * x2 * tanhSeries (x2);
}

/** sin of a phase in [0, 2 pi), for oscillators that run per sample: folded into
    [-pi/2, pi/2] and the Taylor series to x^13 in float, within 2.5e-7 of sin (most of it the float
    rounding of the fold). Phases outside the range are the caller's to wrap first. */
inline float sinOfPhase (float phase) noexcept
{
    constexpr float pi = 3.14159265358979f;
    constexpr float halfPi = 1.5707963267948966f;
    constexpr float twoPi = 6.2831853071795864f;

    float x = phase > pi ? phase - twoPi : phase;

    // sin (pi - x) = sin x.
    if (x > halfPi)
        x = pi - x;
    else if (x < -halfPi)
        x = -pi - x;

    const float x2 = x * x;
    return x
        * (1.0f
           + x2
               * (-1.0f / 6.0f
                  + x2
                      * (1.0f / 120.0f
                         + x2
                             * (-1.0f / 5040.0f
                                + x2
                                    * (1.0f / 362880.0f + x2 * (-1.0f / 39916800.0f + x2 * (1.0f / 6227020800.0f)))))));
}

/** tanh soft saturation whose strength is amount x scale (limited to 0..1), normalised so that the
    slope at 0 stays 1; a strength of 0 leaves x untouched. */
inline float softSaturate (float x, float amount, float scale) noexcept
{
    const float v = clampFinite (amount * scale, 0.0f, 1.0f);

    if (v > 1.0e-6f)
    {
        const float k = 5.0f * v + 1.0f;
        x = tanhApprox (k * x) / k;
    }

    return std::isfinite (x) ? x : 0.0f;
}

template <std::size_t N> inline void keepFiniteLanes (float (&v)[N]) noexcept;

/** softSaturate with its strength worked out once, for loops that saturate many values alike
    within a sample; gives exactly what softSaturate (x, amount, scale) gives. */
class SoftSaturator
{
public:
    SoftSaturator (float amount, float scale) noexcept
        : strength (clampFinite (amount * scale, 0.0f, 1.0f))
        , active (strength > 1.0e-6f)
        , k (5.0f * strength + 1.0f)
    {
    }

    [[gnu::always_inline]] float operator() (float x) const noexcept
    {
        if (active)
            x = tanhApprox (k * x) / k;

        return std::isfinite (x) ? x : 0.0f;
    }

    /** operator() on N values in place, with the series of all of them in one loop the compiler
        vectorises; values outside the series' range then go to std::tanh one by one, exactly as
        tanhApprox sends them. */
    template <std::size_t N> [[gnu::always_inline]] void apply (float (&x)[N]) const noexcept
    {
#if ZEL_REVERB_MATH_SSE
        if constexpr (N % 4 == 0)
        {
            // The same operations in the same order, four values to a register.
            if (active)
                applySeries (x);

            keepFiniteLanes (x);
            return;
        }
#endif

        if (active)
        {
            float scaled[N], shaped[N];

            for (std::size_t i = 0; i < N; ++i)
            {
                const float v = k * x[i];
                const float v2 = v * v;
                scaled[i] = v;
                shaped[i] = v + v * v2 * tanhSeries (v2);
            }

            // Counted first without early exits, so the common case (none) costs one vector loop.
            int outside = 0;

            for (std::size_t i = 0; i < N; ++i)
                outside += std::abs (scaled[i]) < 0.5f ? 0 : 1;

            if (outside != 0)
                for (std::size_t i = 0; i < N; ++i)
                    if (! (std::abs (scaled[i]) < 0.5f))
                        shaped[i] = std::tanh (scaled[i]);

            for (std::size_t i = 0; i < N; ++i)
                x[i] = shaped[i] / k;
        }

        keepFiniteLanes (x);
    }

    /** apply for code compiled for the widest registers, eight values to a register. */
    template <std::size_t N> ZEL_AVX_TARGET void applyWide (float (&x)[N]) const noexcept
    {
#if ! ZEL_REVERB_WIDE
        apply (x);
#else
        static_assert (N % 8 == 0);
        const __m256 absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        const __m256 largest = _mm256_set1_ps (std::numeric_limits<float>::max());

        if (active)
        {
            const __m256 factor = _mm256_set1_ps (k);
            float scaled[N], shaped[N];
            int outside = 0;

            for (std::size_t i = 0; i < N; i += 8)
            {
                const __m256 v = _mm256_mul_ps (factor, _mm256_loadu_ps (x + i));
                const __m256 v2 = _mm256_mul_ps (v, v);
                // tanhSeries, innermost bracket first.
                __m256 series = _mm256_add_ps (_mm256_set1_ps (21844.0f / 6081075.0f),
                                               _mm256_mul_ps (v2, _mm256_set1_ps (-929569.0f / 638512875.0f)));
                series = _mm256_add_ps (_mm256_set1_ps (-1382.0f / 155925.0f), _mm256_mul_ps (v2, series));
                series = _mm256_add_ps (_mm256_set1_ps (62.0f / 2835.0f), _mm256_mul_ps (v2, series));
                series = _mm256_add_ps (_mm256_set1_ps (-17.0f / 315.0f), _mm256_mul_ps (v2, series));
                series = _mm256_add_ps (_mm256_set1_ps (2.0f / 15.0f), _mm256_mul_ps (v2, series));
                series = _mm256_add_ps (_mm256_set1_ps (-1.0f / 3.0f), _mm256_mul_ps (v2, series));
                _mm256_storeu_ps (scaled + i, v);
                _mm256_storeu_ps (shaped + i, _mm256_add_ps (v, _mm256_mul_ps (_mm256_mul_ps (v, v2), series)));
                // Not below 0.5 in size (NaN included): std::tanh's.
                outside |=
                    _mm256_movemask_ps (_mm256_cmp_ps (_mm256_and_ps (v, absMask), _mm256_set1_ps (0.5f), _CMP_NLT_UQ));
            }

            if (outside != 0)
                for (std::size_t i = 0; i < N; ++i)
                    if (! (std::abs (scaled[i]) < 0.5f))
                        shaped[i] = std::tanh (scaled[i]);

            for (std::size_t i = 0; i < N; i += 8)
                _mm256_storeu_ps (x + i, _mm256_div_ps (_mm256_loadu_ps (shaped + i), factor));
        }

        // keepFiniteLanes.
        for (std::size_t i = 0; i < N; i += 8)
        {
            const __m256 v = _mm256_loadu_ps (x + i);
            _mm256_storeu_ps (x + i,
                              _mm256_and_ps (v, _mm256_cmp_ps (_mm256_and_ps (v, absMask), largest, _CMP_LE_OQ)));
        }
#endif
    }

private:
#if ZEL_REVERB_MATH_SSE
    /** The active part of apply for N a multiple of 4, with SSE. */
    template <std::size_t N> [[gnu::always_inline]] void applySeries (float (&x)[N]) const noexcept
    {
        const auto c = [] (float value) { return _mm_set1_ps (value); };
        const __m128 factor = c (k), absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        float scaled[N], shaped[N];
        int outside = 0;

        for (std::size_t i = 0; i < N; i += 4)
        {
            const __m128 v = _mm_mul_ps (factor, _mm_loadu_ps (x + i));
            const __m128 v2 = _mm_mul_ps (v, v);
            // tanhSeries, innermost bracket first.
            __m128 series = _mm_add_ps (c (21844.0f / 6081075.0f), _mm_mul_ps (v2, c (-929569.0f / 638512875.0f)));
            series = _mm_add_ps (c (-1382.0f / 155925.0f), _mm_mul_ps (v2, series));
            series = _mm_add_ps (c (62.0f / 2835.0f), _mm_mul_ps (v2, series));
            series = _mm_add_ps (c (-17.0f / 315.0f), _mm_mul_ps (v2, series));
            series = _mm_add_ps (c (2.0f / 15.0f), _mm_mul_ps (v2, series));
            series = _mm_add_ps (c (-1.0f / 3.0f), _mm_mul_ps (v2, series));
            _mm_storeu_ps (scaled + i, v);
            _mm_storeu_ps (shaped + i, _mm_add_ps (v, _mm_mul_ps (_mm_mul_ps (v, v2), series)));
            // Not below 0.5 in size (NaN included): std::tanh's.
            outside |= _mm_movemask_ps (_mm_cmpnlt_ps (_mm_and_ps (v, absMask), c (0.5f)));
        }

        if (outside != 0)
            for (std::size_t i = 0; i < N; ++i)
                if (! (std::abs (scaled[i]) < 0.5f))
                    shaped[i] = std::tanh (scaled[i]);

        for (std::size_t i = 0; i < N; i += 4)
            _mm_storeu_ps (x + i, _mm_div_ps (_mm_loadu_ps (shaped + i), factor));
    }
#endif

    float strength;
    bool active;
    float k;
};
#if ZEL_REVERB_MATH_SSE
/** Each lane kept when finite, otherwise 0 (a NaN fails the comparison too); branch-free. */
[[gnu::always_inline]] inline __m128 flushNonFinite4 (__m128 x) noexcept
{
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    return _mm_and_ps (x, _mm_cmple_ps (_mm_and_ps (x, absMask), _mm_set1_ps (3.4028235e38f)));
}

/** flushToZero (x, floor) on four lanes: kept where floor <= |x| <= the largest float, else 0. */
[[gnu::always_inline]] inline __m128 flushToZero4 (__m128 x, __m128 floor) noexcept
{
    const __m128 magnitude = _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    return _mm_and_ps (
        x, _mm_and_ps (_mm_cmpge_ps (magnitude, floor), _mm_cmple_ps (magnitude, _mm_set1_ps (3.4028235e38f))));
}

/** a in the lanes where mask is set, b in the others. */
[[gnu::always_inline]] inline __m128 selectLanes (__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}

/** ReverbDelayLine::catmullRom on four lanes, each in its order of operations, so every lane gives
    the scalar read's bits. */
[[gnu::always_inline]] inline __m128 catmullRomLanes (__m128 p0, __m128 p1, __m128 p2, __m128 p3, __m128 t) noexcept
{
    const __m128 half = _mm_set1_ps (0.5f), oneAndHalf = _mm_set1_ps (1.5f);
    const __m128 two = _mm_set1_ps (2.0f), twoAndHalf = _mm_set1_ps (2.5f);
    const __m128 a = _mm_mul_ps (half, _mm_sub_ps (p2, p0));
    const __m128 b = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (p0, _mm_mul_ps (twoAndHalf, p1)), _mm_mul_ps (two, p2)),
                                 _mm_mul_ps (half, p3));
    const __m128 c = _mm_add_ps (_mm_mul_ps (oneAndHalf, _mm_sub_ps (p1, p2)), _mm_mul_ps (half, _mm_sub_ps (p3, p0)));
    return _mm_add_ps (p1, _mm_mul_ps (t, _mm_add_ps (a, _mm_mul_ps (t, _mm_add_ps (b, _mm_mul_ps (t, c))))));
}
#endif

#if ZEL_REVERB_WIDE
/** flushNonFinite4 on eight lanes. */
ZEL_AVX_TARGET inline __m256 flushNonFinite8 (__m256 x) noexcept
{
    const __m256 absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    return _mm256_and_ps (x, _mm256_cmp_ps (_mm256_and_ps (x, absMask), _mm256_set1_ps (3.4028235e38f), _CMP_LE_OQ));
}

/** flushToZero4 on eight lanes. */
ZEL_AVX_TARGET inline __m256 flushToZero8 (__m256 x, __m256 floor) noexcept
{
    const __m256 magnitude = _mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
    return _mm256_and_ps (x,
                          _mm256_and_ps (_mm256_cmp_ps (magnitude, floor, _CMP_GE_OQ),
                                         _mm256_cmp_ps (magnitude, _mm256_set1_ps (3.4028235e38f), _CMP_LE_OQ)));
}

/** catmullRomLanes on eight lanes, in the same order of operations. */
ZEL_AVX_TARGET inline __m256 catmullRomLanes8 (__m256 p0, __m256 p1, __m256 p2, __m256 p3, __m256 t) noexcept
{
    const __m256 half = _mm256_set1_ps (0.5f), oneAndHalf = _mm256_set1_ps (1.5f);
    const __m256 two = _mm256_set1_ps (2.0f), twoAndHalf = _mm256_set1_ps (2.5f);
    const __m256 a = _mm256_mul_ps (half, _mm256_sub_ps (p2, p0));
    const __m256 b =
        _mm256_sub_ps (_mm256_add_ps (_mm256_sub_ps (p0, _mm256_mul_ps (twoAndHalf, p1)), _mm256_mul_ps (two, p2)),
                       _mm256_mul_ps (half, p3));
    const __m256 c = _mm256_add_ps (_mm256_mul_ps (oneAndHalf, _mm256_sub_ps (p1, p2)),
                                    _mm256_mul_ps (half, _mm256_sub_ps (p3, p0)));
    return _mm256_add_ps (
        p1, _mm256_mul_ps (t, _mm256_add_ps (a, _mm256_mul_ps (t, _mm256_add_ps (b, _mm256_mul_ps (t, c))))));
}

/** The four points of eight cubic reads: oldest[k] points at read k's oldest point, the newest three
    follow it. p0 gets every read's newest point, p3 its oldest. */
ZEL_AVX_TARGET inline void loadPoints8 (const float* const* oldest, __m256& p0, __m256& p1, __m256& p2,
                                        __m256& p3) noexcept
{
    // Reads k and k + 4 share a register, one in each half.
    __m256 r[4];

    for (int k = 0; k < 4; ++k)
        r[k] =
            _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (oldest[k])), _mm_loadu_ps (oldest[k + 4]), 1);

    const __m256 r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
    // A four-by-four transpose in each half.
    const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpacklo_ps (r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps (r0, r1), t3 = _mm256_unpackhi_ps (r2, r3);
    p3 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0));
    p2 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2));
    p1 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0));
    p0 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2));
}

#endif

/** flushToZero (v[i], floor) for every value: each kept when finite and at least floor in size,
    otherwise +0. Four at a time where SSE is there, as masks instead of a branch per value. */
template <std::size_t N> inline void flushLanes (float (&v)[N], float floor) noexcept
{
    std::size_t i = 0;

#if ZEL_REVERB_MATH_SSE
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 lo = _mm_set1_ps (floor), hi = _mm_set1_ps (std::numeric_limits<float>::max());

    for (; i + 4 <= N; i += 4)
    {
        const __m128 x = _mm_loadu_ps (v + i);
        const __m128 m = _mm_and_ps (x, absMask);
        _mm_storeu_ps (v + i, _mm_and_ps (x, _mm_and_ps (_mm_cmpge_ps (m, lo), _mm_cmple_ps (m, hi))));
    }
#endif

    for (; i < N; ++i)
        v[i] = flushToZero (v[i], floor);
}

/** flushLanes for code compiled for the widest registers: eight values to a register. */
template <std::size_t N> ZEL_AVX_TARGET inline void flushLanesWide (float (&v)[N], float floor) noexcept
{
#if ZEL_REVERB_WIDE
    static_assert (N % 8 == 0);
    const __m256 lo = _mm256_set1_ps (floor);

    for (std::size_t i = 0; i < N; i += 8)
        _mm256_storeu_ps (v + i, flushToZero8 (_mm256_loadu_ps (v + i), lo));
#else
    flushLanes (v, floor);
#endif
}

/** finiteOr (v[i], 0) for every value, four at a time where SSE is there. */
template <std::size_t N> inline void keepFiniteLanes (float (&v)[N]) noexcept
{
    std::size_t i = 0;

#if ZEL_REVERB_MATH_SSE
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 hi = _mm_set1_ps (std::numeric_limits<float>::max());

    for (; i + 4 <= N; i += 4)
    {
        const __m128 x = _mm_loadu_ps (v + i);
        _mm_storeu_ps (v + i, _mm_and_ps (x, _mm_cmple_ps (_mm_and_ps (x, absMask), hi)));
    }
#endif

    for (; i < N; ++i)
        v[i] = finiteOr (v[i], 0.0f);
}
} // namespace zel
