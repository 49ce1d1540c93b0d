#include "dsp/LaneBatch.h"

#include "dsp/DspMath.h"
#include "dsp/EnsembleUnitTanh.h"
#include "dsp/FractionalDelayLine.h"
#include "dsp/LagrangeWeights.h"
#include "dsp/LfoMath.h"
#include "dsp/SimdSine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <limits>

#if JUCE_USE_SSE_INTRINSICS
#include <immintrin.h>
#endif

// The lanes take each value through the same steps as the scalar functions: separate multiplies and
// adds (AVX without FMA, so nothing can be fused), IEEE division, square root and rounding, so every
// lane's bits equal the scalar ones.
namespace zel::laneBatch
{
namespace
{
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;

[[maybe_unused]] void scalarSines (const float* angles, float* sines, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        sines[i] = sinOfRadians (angles[i]);
}

void scalarTanhs (const float* values, float* results, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        results[i] = tanhOfLfo (values[i]);
}

[[maybe_unused]] void scalarSaturators (const float* values, float* results, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        results[i] = ensemble::tanhOfSample (values[i]);
}

/** A read's delay in samples, limited as ReadLimits says. */
[[maybe_unused]] float limitedReadDelay (float delayMs, ReadLimits limits) noexcept
{
    float delay = delayMs * limits.samplesPerMs;
    delay = delay >= 1.0f ? std::min (delay, limits.maxReadSamples) : 1.0f;
    delay -= 1.0f;
    return delay > 0.0f ? std::min (delay, limits.maxDelay) : 0.0f;
}

[[maybe_unused]] void scalarTaps (const float* delaysMs, const int* wholeOffsets, int count, ReadLimits limits,
                                  const TapArrays& taps) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto tap = FractionalDelayLine::lagrangeTapAt (limitedReadDelay (delaysMs[i], limits));
        taps.whole[i] = tap.whole - wholeOffsets[i];
        taps.frac[i] = tap.frac;
        taps.c1[i] = tap.c1;
        taps.c2[i] = tap.c2;
        taps.c3[i] = tap.c3;
        taps.c4[i] = tap.c4;
    }
}

/** One read of a line, its four points taken round the ring. */
float readOne (LineRing ring, int lineStart, const ReadTaps& taps, int i) noexcept
{
    const float* samples = ring.samples + lineStart;
    const int index = ring.newest + taps.whole[i];
    const float value1 = samples[index & ring.mask];
    const float value2 = samples[(index + 1) & ring.mask];
    const float value3 = samples[(index + 2) & ring.mask];
    const float value4 = samples[(index + 3) & ring.mask];
    return value1 * taps.c1[i] + taps.frac[i] * (value2 * taps.c2[i] + value3 * taps.c3[i] + value4 * taps.c4[i]);
}

[[maybe_unused]] void scalarReads (LineRing ring, const int* lineStarts, const ReadTaps& taps, float* reads,
                                   int count) noexcept
{
    for (int i = 0; i < count; ++i)
        reads[i] = readOne (ring, lineStarts[i], taps, i);
}

#if JUCE_USE_SSE_INTRINSICS
/** The taps of four reads in the lanes, as lagrangeTapAt works them out. */
void fourTaps (const float* delaysMs, const int* wholeOffsets, ReadLimits limits, const TapArrays& taps,
               int at) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f), zero = _mm_setzero_ps();
    __m128 delay = _mm_mul_ps (_mm_loadu_ps (delaysMs + at), _mm_set1_ps (limits.samplesPerMs));
    const __m128 inRange = _mm_cmpge_ps (delay, one); // false for a NaN, which reads as 1
    delay = _mm_or_ps (_mm_and_ps (inRange, _mm_min_ps (delay, _mm_set1_ps (limits.maxReadSamples))),
                       _mm_andnot_ps (inRange, one));
    delay = _mm_sub_ps (delay, one);
    delay = _mm_and_ps (_mm_cmpgt_ps (delay, zero), _mm_min_ps (delay, _mm_set1_ps (limits.maxDelay)));

    __m128i whole = _mm_cvttps_epi32 (delay);
    __m128 frac = _mm_sub_ps (delay, _mm_cvtepi32_ps (whole));

    // The four points centred on the delay, once there is a sample before it.
    const __m128i shifted = _mm_cmpgt_epi32 (whole, _mm_setzero_si128());
    frac = _mm_add_ps (frac, _mm_and_ps (_mm_castsi128_ps (shifted), one));
    whole = _mm_add_epi32 (whole, shifted);

    const auto weights = lagrangeWeights::ofFour (frac);

    _mm_storeu_si128 (reinterpret_cast<__m128i*> (taps.whole + at),
                      _mm_sub_epi32 (whole, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (wholeOffsets + at))));
    _mm_storeu_ps (taps.frac + at, frac);
    _mm_storeu_ps (taps.c1 + at, weights.c1);
    _mm_storeu_ps (taps.c2 + at, weights.c2);
    _mm_storeu_ps (taps.c3 + at, weights.c3);
    _mm_storeu_ps (taps.c4 + at, weights.c4);
}

void quadTaps (const float* delaysMs, const int* wholeOffsets, int count, ReadLimits limits,
               const TapArrays& taps) noexcept
{
    for (int i = 0; i < count; i += 4)
        fourTaps (delaysMs, wholeOffsets, limits, taps, i);
}

/** Where in the ring's samples each of four reads starts, its line's start added in the lanes (one
    index for each read to take out), or false when the four points of any of them run over the
    ring's end. */
inline bool startsOfFour (LineRing ring, const int* whole, const int* lineStarts, unsigned* index) noexcept
{
    const __m128i lanes = _mm_and_si128 (
        _mm_add_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (whole)), _mm_set1_epi32 (ring.newest)),
        _mm_set1_epi32 (ring.mask));
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (index),
                      _mm_add_epi32 (lanes, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (lineStarts))));
    return _mm_movemask_epi8 (_mm_cmpgt_epi32 (lanes, _mm_set1_epi32 (ring.mask - 3))) == 0;
}

/** The four points that start at `index` in the ring's samples, of a read that does not run over
    the ring's end. The index is unsigned, so it widens to an address without a sign extension. */
inline __m128 pointsAt (const float* samples, unsigned index) noexcept
{
    return _mm_loadu_ps (samples + index);
}

/** Four reads side by side: their points loaded together, transposed into the lanes and weighed. */
void quadReads (LineRing ring, const int* lineStarts, const ReadTaps& taps, float* reads, int count) noexcept
{
    for (int at = 0; at < count; at += 4)
    {
        alignas (16) unsigned index[4];

        if (! startsOfFour (ring, taps.whole + at, lineStarts + at, index))
        {
            scalarReads (ring, lineStarts + at, taps.from (at), reads + at, 4);
            continue;
        }

        __m128 value1 = pointsAt (ring.samples, index[0]);
        __m128 value2 = pointsAt (ring.samples, index[1]);
        __m128 value3 = pointsAt (ring.samples, index[2]);
        __m128 value4 = pointsAt (ring.samples, index[3]);
        _MM_TRANSPOSE4_PS (value1, value2, value3, value4);

        const __m128 upper = _mm_add_ps (_mm_add_ps (_mm_mul_ps (value2, _mm_loadu_ps (taps.c2 + at)),
                                                     _mm_mul_ps (value3, _mm_loadu_ps (taps.c3 + at))),
                                         _mm_mul_ps (value4, _mm_loadu_ps (taps.c4 + at)));
        _mm_storeu_ps (reads + at,
                       _mm_add_ps (_mm_mul_ps (value1, _mm_loadu_ps (taps.c1 + at)),
                                   _mm_mul_ps (_mm_loadu_ps (taps.frac + at), upper)));
    }
}

/** sinOfRadiansInDouble in two lanes. */
inline __m128d sineOfPair (__m128d x) noexcept
{
    return simd::sinOfRadiansInDouble (simd::Doubles::fromNative (x)).value;
}

/** The rational part of tanhOfLfo in two lanes. */
inline __m128d tanhOfPair (__m128d d) noexcept
{
    const __m128d d2 = _mm_mul_pd (d, d);
    const __m128d numerator =
        _mm_mul_pd (d,
                    _mm_add_pd (_mm_set1_pd (135135.0),
                                _mm_mul_pd (d2,
                                            _mm_add_pd (_mm_set1_pd (17325.0),
                                                        _mm_mul_pd (d2, _mm_add_pd (_mm_set1_pd (378.0), d2))))));
    const __m128d denominator = _mm_add_pd (
        _mm_set1_pd (135135.0),
        _mm_mul_pd (
            d2,
            _mm_add_pd (_mm_set1_pd (62370.0),
                        _mm_mul_pd (d2, _mm_add_pd (_mm_set1_pd (3150.0), _mm_mul_pd (d2, _mm_set1_pd (28.0)))))));
    return _mm_div_pd (numerator, denominator);
}

/** ensemble::tanhOfSample in two lanes: each lane works out both of its forms and takes its own. */
inline __m128d saturatorOfPair (__m128d x) noexcept
{
    using namespace ensemble::sampleTanh;
    const __m128d signBit = _mm_set1_pd (-0.0);
    const __m128d magnitude = _mm_andnot_pd (signBit, x);
    const __m128d nearZero = _mm_cmpnge_pd (magnitude, _mm_set1_pd (seriesEnd)); // also NaN

    const __m128d x2 = _mm_mul_pd (x, x);
    __m128d s = _mm_mul_pd (x2, _mm_set1_pd (series[4]));
    s = _mm_mul_pd (x2, _mm_add_pd (_mm_set1_pd (series[3]), s));
    s = _mm_mul_pd (x2, _mm_add_pd (_mm_set1_pd (series[2]), s));
    s = _mm_mul_pd (x2, _mm_add_pd (_mm_set1_pd (series[1]), s));
    s = _mm_add_pd (_mm_set1_pd (series[0]), s);
    const __m128d nearForm = _mm_mul_pd (x, _mm_add_pd (_mm_set1_pd (1.0), _mm_mul_pd (x2, s)));

    const __m128d twiceX = _mm_mul_pd (_mm_set1_pd (2.0), _mm_min_pd (magnitude, _mm_set1_pd (largest)));
    const __m128d shifted = _mm_add_pd (_mm_mul_pd (twiceX, _mm_set1_pd (log2e)), _mm_set1_pd (roundingShift));
    const __m128d k = _mm_sub_pd (shifted, _mm_set1_pd (roundingShift));
    const __m128d r = _mm_sub_pd (twiceX, _mm_mul_pd (k, _mm_set1_pd (ln2)));
    __m128d expR = _mm_set1_pd (expTerms[0]);

    for (size_t i = 1; i < std::size (expTerms); ++i)
        expR = _mm_add_pd (_mm_mul_pd (expR, r), _mm_set1_pd (expTerms[i]));

    // 2^k from k's bits in the shifted sum: its low bits hold k, and the shift's own bits leave by
    // the top.
    const __m128d scale =
        _mm_castsi128_pd (_mm_slli_epi64 (_mm_add_epi64 (_mm_castpd_si128 (shifted), _mm_set1_epi64x (1023)), 52));
    const __m128d farMagnitude = _mm_sub_pd (
        _mm_set1_pd (1.0), _mm_div_pd (_mm_set1_pd (2.0), _mm_add_pd (_mm_mul_pd (expR, scale), _mm_set1_pd (1.0))));
    const __m128d farForm = _mm_or_pd (farMagnitude, _mm_and_pd (x, signBit));
    return _mm_or_pd (_mm_and_pd (nearZero, nearForm), _mm_andnot_pd (nearZero, farForm));
}

/** Whether every lane lies within the rational form's range, |x| <= 1.5 (a NaN does not). */
inline bool allWithinTanhRange (__m128 x) noexcept
{
    const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    return _mm_movemask_ps (_mm_cmple_ps (magnitude, _mm_set1_ps (1.5f))) == 15;
}

void pairSines (const float* angles, float* sines, int count) noexcept
{
    for (int i = 0; i < count; i += padding)
    {
        const __m128 four = _mm_loadu_ps (angles + i);
        const __m128 low = _mm_cvtpd_ps (sineOfPair (_mm_cvtps_pd (four)));
        const __m128 high = _mm_cvtpd_ps (sineOfPair (_mm_cvtps_pd (_mm_movehl_ps (four, four))));
        _mm_storeu_ps (sines + i, _mm_movelh_ps (low, high));
    }
}

void pairTanhs (const float* values, float* results, int count) noexcept
{
    for (int i = 0; i < count; i += padding)
    {
        const __m128 four = _mm_loadu_ps (values + i);

        if (! allWithinTanhRange (four))
        {
            scalarTanhs (values + i, results + i, padding);
            continue;
        }

        const __m128 low = _mm_cvtpd_ps (tanhOfPair (_mm_cvtps_pd (four)));
        const __m128 high = _mm_cvtpd_ps (tanhOfPair (_mm_cvtps_pd (_mm_movehl_ps (four, four))));
        _mm_storeu_ps (results + i, _mm_movelh_ps (low, high));
    }
}

void pairSaturators (const float* values, float* results, int count) noexcept
{
    for (int i = 0; i < count; i += padding)
    {
        const __m128 four = _mm_loadu_ps (values + i);
        const __m128 low = _mm_cvtpd_ps (saturatorOfPair (_mm_cvtps_pd (four)));
        const __m128 high = _mm_cvtpd_ps (saturatorOfPair (_mm_cvtps_pd (_mm_movehl_ps (four, four))));
        _mm_storeu_ps (results + i, _mm_movelh_ps (low, high));
    }
}

/** sineOfPair in four lanes, with the first `corrections` of its three steps into -pi .. pi: the
    steps left out must be ones that add or subtract +0 in every lane, which changes no value but
    -0 (to +0), and the sine of either zero is +0. */
template <int corrections> ZEL_AVX_TARGET inline __m256d sineOfFour (__m256d x) noexcept
{
    const __m256d piLanes = _mm256_set1_pd (pi), twoPiLanes = _mm256_set1_pd (twoPi);

    x = _mm256_sub_pd (x, _mm256_and_pd (twoPiLanes, _mm256_cmp_pd (x, piLanes, _CMP_GT_OQ)));

    if constexpr (corrections >= 2)
        x = _mm256_sub_pd (x, _mm256_and_pd (twoPiLanes, _mm256_cmp_pd (x, piLanes, _CMP_GT_OQ)));

    if constexpr (corrections >= 3)
        x = _mm256_add_pd (x, _mm256_and_pd (twoPiLanes, _mm256_cmp_pd (x, _mm256_set1_pd (-pi), _CMP_LT_OQ)));

    const __m256d signBit = _mm256_set1_pd (-0.0);
    const __m256d magnitude = _mm256_andnot_pd (signBit, x);
    x = _mm256_or_pd (_mm256_min_pd (magnitude, _mm256_sub_pd (piLanes, magnitude)), _mm256_and_pd (x, signBit));

    using namespace sineSeries;
    const __m256d x2 = _mm256_mul_pd (x, x);
    __m256d poly = _mm256_add_pd (_mm256_set1_pd (c13), _mm256_mul_pd (x2, _mm256_set1_pd (c15)));
    poly = _mm256_add_pd (_mm256_set1_pd (c11), _mm256_mul_pd (x2, poly));
    poly = _mm256_add_pd (_mm256_set1_pd (c9), _mm256_mul_pd (x2, poly));
    poly = _mm256_add_pd (_mm256_set1_pd (c7), _mm256_mul_pd (x2, poly));
    poly = _mm256_add_pd (_mm256_set1_pd (c5), _mm256_mul_pd (x2, poly));
    poly = _mm256_add_pd (_mm256_set1_pd (c3), _mm256_mul_pd (x2, poly));
    return _mm256_add_pd (x, _mm256_mul_pd (_mm256_mul_pd (x, x2), poly));
}

/** tanhOfPair in four lanes. */
ZEL_AVX_TARGET inline __m256d tanhOfFour (__m256d d) noexcept
{
    const __m256d d2 = _mm256_mul_pd (d, d);
    const __m256d numerator = _mm256_mul_pd (
        d,
        _mm256_add_pd (_mm256_set1_pd (135135.0),
                       _mm256_mul_pd (d2,
                                      _mm256_add_pd (_mm256_set1_pd (17325.0),
                                                     _mm256_mul_pd (d2, _mm256_add_pd (_mm256_set1_pd (378.0), d2))))));
    const __m256d denominator = _mm256_add_pd (
        _mm256_set1_pd (135135.0),
        _mm256_mul_pd (d2,
                       _mm256_add_pd (_mm256_set1_pd (62370.0),
                                      _mm256_mul_pd (d2,
                                                     _mm256_add_pd (_mm256_set1_pd (3150.0),
                                                                    _mm256_mul_pd (d2, _mm256_set1_pd (28.0)))))));
    return _mm256_div_pd (numerator, denominator);
}

/** saturatorOfPair in four lanes; 2^k in halves, as AVX has no four-lane integer steps. */
ZEL_AVX_TARGET inline __m256d saturatorOfFour (__m256d x) noexcept
{
    using namespace ensemble::sampleTanh;
    const __m256d signBit = _mm256_set1_pd (-0.0);
    const __m256d magnitude = _mm256_andnot_pd (signBit, x);
    const __m256d nearZero = _mm256_cmp_pd (magnitude, _mm256_set1_pd (seriesEnd), _CMP_NGE_UQ); // also NaN

    const __m256d x2 = _mm256_mul_pd (x, x);
    __m256d s = _mm256_mul_pd (x2, _mm256_set1_pd (series[4]));
    s = _mm256_mul_pd (x2, _mm256_add_pd (_mm256_set1_pd (series[3]), s));
    s = _mm256_mul_pd (x2, _mm256_add_pd (_mm256_set1_pd (series[2]), s));
    s = _mm256_mul_pd (x2, _mm256_add_pd (_mm256_set1_pd (series[1]), s));
    s = _mm256_add_pd (_mm256_set1_pd (series[0]), s);
    const __m256d nearForm = _mm256_mul_pd (x, _mm256_add_pd (_mm256_set1_pd (1.0), _mm256_mul_pd (x2, s)));

    const __m256d twiceX = _mm256_mul_pd (_mm256_set1_pd (2.0), _mm256_min_pd (magnitude, _mm256_set1_pd (largest)));
    const __m256d shifted =
        _mm256_add_pd (_mm256_mul_pd (twiceX, _mm256_set1_pd (log2e)), _mm256_set1_pd (roundingShift));
    const __m256d k = _mm256_sub_pd (shifted, _mm256_set1_pd (roundingShift));
    const __m256d r = _mm256_sub_pd (twiceX, _mm256_mul_pd (k, _mm256_set1_pd (ln2)));
    __m256d expR = _mm256_set1_pd (expTerms[0]);

    for (size_t i = 1; i < std::size (expTerms); ++i)
        expR = _mm256_add_pd (_mm256_mul_pd (expR, r), _mm256_set1_pd (expTerms[i]));

    const auto scaleOf = [] (__m128d half)
    { return _mm_castsi128_pd (_mm_slli_epi64 (_mm_add_epi64 (_mm_castpd_si128 (half), _mm_set1_epi64x (1023)), 52)); };
    const __m256d scale = _mm256_insertf128_pd (_mm256_castpd128_pd256 (scaleOf (_mm256_castpd256_pd128 (shifted))),
                                                scaleOf (_mm256_extractf128_pd (shifted, 1)), 1);
    const __m256d farMagnitude = _mm256_sub_pd (
        _mm256_set1_pd (1.0),
        _mm256_div_pd (_mm256_set1_pd (2.0), _mm256_add_pd (_mm256_mul_pd (expR, scale), _mm256_set1_pd (1.0))));
    const __m256d farForm = _mm256_or_pd (farMagnitude, _mm256_and_pd (x, signBit));
    return _mm256_blendv_pd (farForm, nearForm, nearZero);
}

ZEL_AVX_TARGET void fourSaturators (const float* values, float* results, int count) noexcept
{
    for (int i = 0; i < count; i += padding)
        _mm_storeu_ps (results + i, _mm256_cvtpd_ps (saturatorOfFour (_mm256_cvtps_pd (_mm_loadu_ps (values + i)))));
}

/** Eight floats from two four-float halves: a load from one store is forwarded from it, one
    across two waits for them to reach the cache, and the callers store four at a time. */
ZEL_AVX_TARGET inline __attribute__ ((always_inline)) __m256 eightInHalves (const float* values) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (values)), _mm_loadu_ps (values + 4), 1);
}

/** Inlined into each caller, as the AVX-512 forms' tails call it too. */
template <int corrections>
ZEL_AVX_TARGET inline __attribute__ ((always_inline)) void sinesWithCorrections (const float* angles, float* sines,
                                                                                 int count) noexcept
{
    for (int i = 0; i < count; i += padding)
        _mm_storeu_ps (sines + i,
                       _mm256_cvtpd_ps (sineOfFour<corrections> (_mm256_cvtps_pd (_mm_loadu_ps (angles + i)))));
}

/** How many of sineOfFour's corrections the batch's angles (all lanes worked out) need. The third
    adds 2 pi below -pi, which the first two never take a lane at -pi or above to. The second takes
    off 2 pi again above pi, which after the first (exact there) only a lane above 3 pi reaches.
    A NaN lane gives NaN whatever the steps, so the scan may pass over it. */
ZEL_AVX_TARGET int correctionsNeeded (const float* angles, int count) noexcept
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    __m256 lowest8 = _mm256_set1_ps (infinity), highest8 = _mm256_set1_ps (-infinity);
    __m256 otherLowest8 = lowest8, otherHighest8 = highest8;
    int i = 0;

    // Sixteen angles a step in two pairs of running limits, so that no step waits for the one
    // before; loaded in halves, as the angles were just stored.
    for (; i + 4 * padding <= count; i += 4 * padding)
    {
        const __m256 first = eightInHalves (angles + i), second = eightInHalves (angles + i + 2 * padding);
        lowest8 = _mm256_min_ps (first, lowest8);
        highest8 = _mm256_max_ps (first, highest8);
        otherLowest8 = _mm256_min_ps (second, otherLowest8);
        otherHighest8 = _mm256_max_ps (second, otherHighest8);
    }

    lowest8 = _mm256_min_ps (lowest8, otherLowest8);
    highest8 = _mm256_max_ps (highest8, otherHighest8);
    __m128 lowest = _mm_min_ps (_mm256_castps256_ps128 (lowest8), _mm256_extractf128_ps (lowest8, 1));
    __m128 highest = _mm_max_ps (_mm256_castps256_ps128 (highest8), _mm256_extractf128_ps (highest8, 1));

    for (; i < count; i += padding)
    {
        const __m128 four = _mm_loadu_ps (angles + i);
        lowest = _mm_min_ps (four, lowest);
        highest = _mm_max_ps (four, highest);
    }

    lowest = _mm_min_ps (lowest, _mm_movehl_ps (lowest, lowest));
    lowest = _mm_min_ss (lowest, _mm_shuffle_ps (lowest, lowest, 1));
    highest = _mm_max_ps (highest, _mm_movehl_ps (highest, highest));
    highest = _mm_max_ss (highest, _mm_shuffle_ps (highest, highest, 1));

    constexpr float aboveMinusPi = -0x1.921fb4p+1f; // the float above -pi
    constexpr float belowThreePi = 0x1.2d97c6p+3f; // the float below 3 pi

    if (! (_mm_cvtss_f32 (lowest) >= aboveMinusPi))
        return 3;

    return _mm_cvtss_f32 (highest) <= belowThreePi ? 1 : 2;
}

ZEL_AVX_TARGET void fourSines (const float* angles, float* sines, int count) noexcept
{
    switch (correctionsNeeded (angles, count))
    {
        case 1:
            sinesWithCorrections<1> (angles, sines, count);
            break;
        case 2:
            sinesWithCorrections<2> (angles, sines, count);
            break;
        default:
            sinesWithCorrections<3> (angles, sines, count);
            break;
    }
}

ZEL_AVX_TARGET void fourTanhs (const float* values, float* results, int count) noexcept
{
    for (int i = 0; i < count; i += padding)
    {
        const __m128 four = _mm_loadu_ps (values + i);

        if (! allWithinTanhRange (four))
        {
            scalarTanhs (values + i, results + i, padding);
            continue;
        }

        _mm_storeu_ps (results + i, _mm256_cvtpd_ps (tanhOfFour (_mm256_cvtps_pd (four))));
    }
}

/** fourTaps in eight lanes. The whole parts go through float, exact below 2^24 samples: AVX has
    no eight-lane integer steps. */
ZEL_AVX_TARGET void eightTaps (const float* delaysMs, const int* wholeOffsets, int count, ReadLimits limits,
                               const TapArrays& taps) noexcept
{
    const __m256 one = _mm256_set1_ps (1.0f), zero = _mm256_setzero_ps();
    const __m256 samplesPerMs = _mm256_set1_ps (limits.samplesPerMs);
    const __m256 maxReadSamples = _mm256_set1_ps (limits.maxReadSamples), maxDelay = _mm256_set1_ps (limits.maxDelay);

    for (int at = 0; at < count; at += 8)
    {
        // In halves, as the delays are likely stored four at a time: a load from one store is
        // forwarded from it, one across two waits for them to reach the cache.
        const __m256 delaysMsLanes = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (delaysMs + at)),
                                                           _mm_loadu_ps (delaysMs + at + 4), 1);
        __m256 delay = _mm256_mul_ps (delaysMsLanes, samplesPerMs);
        const __m256 inRange = _mm256_cmp_ps (delay, one, _CMP_GE_OQ);
        delay = _mm256_or_ps (_mm256_and_ps (inRange, _mm256_min_ps (delay, maxReadSamples)),
                              _mm256_andnot_ps (inRange, one));
        delay = _mm256_sub_ps (delay, one);
        delay = _mm256_and_ps (_mm256_cmp_ps (delay, zero, _CMP_GT_OQ), _mm256_min_ps (delay, maxDelay));

        const __m256 whole = _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (delay));
        __m256 frac = _mm256_sub_ps (delay, whole);

        const __m256 shift = _mm256_and_ps (_mm256_cmp_ps (whole, zero, _CMP_GT_OQ), one);
        frac = _mm256_add_ps (frac, shift);

        const auto weights = lagrangeWeights::ofEight (frac);

        // The offsets are whole numbers far below 2^24, so the float steps stay exact.
        const __m256 offsets =
            _mm256_cvtepi32_ps (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (wholeOffsets + at)));
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (taps.whole + at),
                             _mm256_cvttps_epi32 (_mm256_sub_ps (_mm256_sub_ps (whole, shift), offsets)));
        _mm256_storeu_ps (taps.frac + at, frac);
        _mm256_storeu_ps (taps.c1 + at, weights.c1);
        _mm256_storeu_ps (taps.c2 + at, weights.c2);
        _mm256_storeu_ps (taps.c3 + at, weights.c3);
        _mm256_storeu_ps (taps.c4 + at, weights.c4);
    }
}

/** The points of reads k and k + 4 of eight, one in each half. */
ZEL_AVX_TARGET inline __m256 pointsOfTwo (const float* samples, const unsigned* index, int k) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (pointsAt (samples, index[k])),
                                 pointsAt (samples, index[k + 4]), 1);
}

/** quadReads eight at a time: reads k and k + 4 share a register, one in each half, so the halves'
    transposes and weights are quadReads' own. */
ZEL_AVX_TARGET void eightReads (LineRing ring, const int* lineStarts, const ReadTaps& taps, float* reads,
                                int count) noexcept
{
    // The taps' parts held in locals: the stores of the reads cannot change them.
    const int* const whole = taps.whole;
    const float *const frac = taps.frac, *const c1 = taps.c1, *const c2 = taps.c2, *const c3 = taps.c3,
                       *const c4 = taps.c4;

    for (int at = 0; at < count; at += 8)
    {
        alignas (16) unsigned index[8];
        const bool lowInside = startsOfFour (ring, whole + at, lineStarts + at, index);
        const bool highInside = startsOfFour (ring, whole + at + 4, lineStarts + at + 4, index + 4);

        if (! (lowInside && highInside))
        {
            scalarReads (ring, lineStarts + at, taps.from (at), reads + at, 8);
            continue;
        }

        const __m256 row1 = pointsOfTwo (ring.samples, index, 0), row2 = pointsOfTwo (ring.samples, index, 1),
                     row3 = pointsOfTwo (ring.samples, index, 2), row4 = pointsOfTwo (ring.samples, index, 3);
        const __m256 low12 = _mm256_unpacklo_ps (row1, row2), low34 = _mm256_unpacklo_ps (row3, row4);
        const __m256 high12 = _mm256_unpackhi_ps (row1, row2), high34 = _mm256_unpackhi_ps (row3, row4);
        const __m256 value1 = _mm256_shuffle_ps (low12, low34, _MM_SHUFFLE (1, 0, 1, 0));
        const __m256 value2 = _mm256_shuffle_ps (low12, low34, _MM_SHUFFLE (3, 2, 3, 2));
        const __m256 value3 = _mm256_shuffle_ps (high12, high34, _MM_SHUFFLE (1, 0, 1, 0));
        const __m256 value4 = _mm256_shuffle_ps (high12, high34, _MM_SHUFFLE (3, 2, 3, 2));

        const __m256 upper = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (value2, _mm256_loadu_ps (c2 + at)),
                                                           _mm256_mul_ps (value3, _mm256_loadu_ps (c3 + at))),
                                            _mm256_mul_ps (value4, _mm256_loadu_ps (c4 + at)));
        _mm256_storeu_ps (reads + at,
                          _mm256_add_ps (_mm256_mul_ps (value1, _mm256_loadu_ps (c1 + at)),
                                         _mm256_mul_ps (_mm256_loadu_ps (frac + at), upper)));
    }
}

#ifdef ZEL_AVX512_AVAILABLE
// The AVX-512 forms: twice the AVX forms' lanes, step for step their arithmetic. The ends of a run
// go to the AVX forms, so no batch touches more of its arrays than those do.

/** sineOfFour in eight lanes. The steps into -pi .. pi add or subtract 2 pi or +0, as sineOfFour's
    do (a masked add would keep a -0 that theirs turns to +0). */
template <int corrections> ZEL_AVX512_TARGET inline __m512d sineOfEight (__m512d x) noexcept
{
    const __m512d piLanes = _mm512_set1_pd (pi), twoPiLanes = _mm512_set1_pd (twoPi);

    x = _mm512_sub_pd (x, _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (x, piLanes, _CMP_GT_OQ), twoPiLanes));

    if constexpr (corrections >= 2)
        x = _mm512_sub_pd (x, _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (x, piLanes, _CMP_GT_OQ), twoPiLanes));

    if constexpr (corrections >= 3)
        x = _mm512_add_pd (
            x, _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (x, _mm512_set1_pd (-pi), _CMP_LT_OQ), twoPiLanes));

    const __m512d signBit = _mm512_set1_pd (-0.0);
    const __m512d magnitude = _mm512_andnot_pd (signBit, x);
    x = _mm512_or_pd (_mm512_min_pd (magnitude, _mm512_sub_pd (piLanes, magnitude)), _mm512_and_pd (x, signBit));

    using namespace sineSeries;
    const __m512d x2 = _mm512_mul_pd (x, x);
    __m512d poly = _mm512_add_pd (_mm512_set1_pd (c13), _mm512_mul_pd (x2, _mm512_set1_pd (c15)));
    poly = _mm512_add_pd (_mm512_set1_pd (c11), _mm512_mul_pd (x2, poly));
    poly = _mm512_add_pd (_mm512_set1_pd (c9), _mm512_mul_pd (x2, poly));
    poly = _mm512_add_pd (_mm512_set1_pd (c7), _mm512_mul_pd (x2, poly));
    poly = _mm512_add_pd (_mm512_set1_pd (c5), _mm512_mul_pd (x2, poly));
    poly = _mm512_add_pd (_mm512_set1_pd (c3), _mm512_mul_pd (x2, poly));
    return _mm512_add_pd (x, _mm512_mul_pd (_mm512_mul_pd (x, x2), poly));
}

/** tanhOfFour in eight lanes. */
ZEL_AVX512_TARGET inline __m512d tanhOfEight (__m512d d) noexcept
{
    const __m512d d2 = _mm512_mul_pd (d, d);
    const __m512d numerator = _mm512_mul_pd (
        d,
        _mm512_add_pd (_mm512_set1_pd (135135.0),
                       _mm512_mul_pd (d2,
                                      _mm512_add_pd (_mm512_set1_pd (17325.0),
                                                     _mm512_mul_pd (d2, _mm512_add_pd (_mm512_set1_pd (378.0), d2))))));
    const __m512d denominator = _mm512_add_pd (
        _mm512_set1_pd (135135.0),
        _mm512_mul_pd (d2,
                       _mm512_add_pd (_mm512_set1_pd (62370.0),
                                      _mm512_mul_pd (d2,
                                                     _mm512_add_pd (_mm512_set1_pd (3150.0),
                                                                    _mm512_mul_pd (d2, _mm512_set1_pd (28.0)))))));
    return _mm512_div_pd (numerator, denominator);
}

/** saturatorOfPair in eight lanes. */
ZEL_AVX512_TARGET inline __m512d saturatorOfEight (__m512d x) noexcept
{
    using namespace ensemble::sampleTanh;
    const __m512d signBit = _mm512_set1_pd (-0.0);
    const __m512d magnitude = _mm512_andnot_pd (signBit, x);
    const __mmask8 nearZero = _mm512_cmp_pd_mask (magnitude, _mm512_set1_pd (seriesEnd), _CMP_NGE_UQ); // also NaN

    const __m512d x2 = _mm512_mul_pd (x, x);
    __m512d s = _mm512_mul_pd (x2, _mm512_set1_pd (series[4]));
    s = _mm512_mul_pd (x2, _mm512_add_pd (_mm512_set1_pd (series[3]), s));
    s = _mm512_mul_pd (x2, _mm512_add_pd (_mm512_set1_pd (series[2]), s));
    s = _mm512_mul_pd (x2, _mm512_add_pd (_mm512_set1_pd (series[1]), s));
    s = _mm512_add_pd (_mm512_set1_pd (series[0]), s);
    const __m512d nearForm = _mm512_mul_pd (x, _mm512_add_pd (_mm512_set1_pd (1.0), _mm512_mul_pd (x2, s)));

    const __m512d twiceX = _mm512_mul_pd (_mm512_set1_pd (2.0), _mm512_min_pd (magnitude, _mm512_set1_pd (largest)));
    const __m512d shifted =
        _mm512_add_pd (_mm512_mul_pd (twiceX, _mm512_set1_pd (log2e)), _mm512_set1_pd (roundingShift));
    const __m512d k = _mm512_sub_pd (shifted, _mm512_set1_pd (roundingShift));
    const __m512d r = _mm512_sub_pd (twiceX, _mm512_mul_pd (k, _mm512_set1_pd (ln2)));
    __m512d expR = _mm512_set1_pd (expTerms[0]);

    for (size_t i = 1; i < std::size (expTerms); ++i)
        expR = _mm512_add_pd (_mm512_mul_pd (expR, r), _mm512_set1_pd (expTerms[i]));

    const __m512d scale = _mm512_castsi512_pd (
        _mm512_slli_epi64 (_mm512_add_epi64 (_mm512_castpd_si512 (shifted), _mm512_set1_epi64 (1023)), 52));
    const __m512d farMagnitude = _mm512_sub_pd (
        _mm512_set1_pd (1.0),
        _mm512_div_pd (_mm512_set1_pd (2.0), _mm512_add_pd (_mm512_mul_pd (expR, scale), _mm512_set1_pd (1.0))));
    const __m512d farForm = _mm512_or_pd (farMagnitude, _mm512_and_pd (x, signBit));
    return _mm512_mask_blend_pd (nearZero, farForm, nearForm);
}

/** Whether eight more lanes from i lie within the padded count (else four do). */
constexpr bool eightMoreFrom (int i, int count) noexcept
{
    return i + padding < count;
}

ZEL_AVX512_TARGET void eightSaturators (const float* values, float* results, int count) noexcept
{
    int i = 0;

    for (; eightMoreFrom (i, count); i += 2 * padding)
        _mm256_storeu_ps (results + i, _mm512_cvtpd_ps (saturatorOfEight (_mm512_cvtps_pd (eightInHalves (values + i)))));

    if (i < count)
        fourSaturators (values + i, results + i, count - i);
}

template <int corrections>
ZEL_AVX512_TARGET void sinesWithCorrectionsInEight (const float* angles, float* sines, int count) noexcept
{
    int i = 0;

    for (; eightMoreFrom (i, count); i += 2 * padding)
        _mm256_storeu_ps (sines + i,
                          _mm512_cvtpd_ps (sineOfEight<corrections> (_mm512_cvtps_pd (eightInHalves (angles + i)))));

    if (i < count)
        sinesWithCorrections<corrections> (angles + i, sines + i, count - i);
}

ZEL_AVX512_TARGET void eightSines (const float* angles, float* sines, int count) noexcept
{
    switch (correctionsNeeded (angles, count))
    {
        case 1:
            sinesWithCorrectionsInEight<1> (angles, sines, count);
            break;
        case 2:
            sinesWithCorrectionsInEight<2> (angles, sines, count);
            break;
        default:
            sinesWithCorrectionsInEight<3> (angles, sines, count);
            break;
    }
}

ZEL_AVX512_TARGET void eightTanhs (const float* values, float* results, int count) noexcept
{
    int i = 0;

    for (; eightMoreFrom (i, count); i += 2 * padding)
    {
        const __m256 eight = eightInHalves (values + i);
        const __m256 magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), eight);

        // Past the rational form's range (or NaN), the scalar function for all eight.
        if (_mm256_cmp_ps_mask (magnitude, _mm256_set1_ps (1.5f), _CMP_LE_OQ) != 0xff)
        {
            scalarTanhs (values + i, results + i, 2 * padding);
            continue;
        }

        _mm256_storeu_ps (results + i, _mm512_cvtpd_ps (tanhOfEight (_mm512_cvtps_pd (eight))));
    }

    if (i < count)
        fourTanhs (values + i, results + i, count - i);
}

/** Sixteen floats from four-float quarters, for the store forwarding as in eightInHalves. */
ZEL_AVX512_TARGET inline __m512 sixteenInQuarters (const float* values) noexcept
{
    const __m512 low = _mm512_castps256_ps512 (eightInHalves (values));
    return _mm512_insertf32x8 (low, eightInHalves (values + 8), 1);
}

/** Whether sixteen more reads from at lie within the padded count (else eight do). */
constexpr bool sixteenMoreFrom (int at, int count) noexcept
{
    return at + readPadding < count;
}

/** The limits of ReadLimits in sixteen lanes. */
struct SixteenLimits
{
    __m512 samplesPerMs, maxReadSamples, maxDelay;
};

/** The taps of sixteen reads, part by part. */
struct SixteenTaps
{
    __m512i whole;
    __m512 frac;
    lagrangeWeights::SixteenWeights weights;
};

/** eightTaps' steps in sixteen lanes, the whole parts in integer lanes (the same values: eightTaps'
    float steps are exact there). */
ZEL_AVX512_TARGET inline __attribute__ ((always_inline)) SixteenTaps
    tapsOfSixteen (const float* delaysMs, const int* wholeOffsets, const SixteenLimits& limits) noexcept
{
    const __m512 one = _mm512_set1_ps (1.0f), zero = _mm512_setzero_ps();
    __m512 delay = _mm512_mul_ps (sixteenInQuarters (delaysMs), limits.samplesPerMs);
    const __mmask16 inRange = _mm512_cmp_ps_mask (delay, one, _CMP_GE_OQ); // false for a NaN, which reads as 1
    delay = _mm512_mask_blend_ps (inRange, one, _mm512_min_ps (delay, limits.maxReadSamples));
    delay = _mm512_sub_ps (delay, one);
    delay = _mm512_maskz_mov_ps (_mm512_cmp_ps_mask (delay, zero, _CMP_GT_OQ), _mm512_min_ps (delay, limits.maxDelay));

    const __m512i whole = _mm512_cvttps_epi32 (delay);
    __m512 frac = _mm512_sub_ps (delay, _mm512_cvtepi32_ps (whole));

    // The four points centred on the delay, once there is a sample before it.
    const __mmask16 shifted = _mm512_cmpgt_epi32_mask (whole, _mm512_setzero_si512());
    frac = _mm512_add_ps (frac, _mm512_maskz_mov_ps (shifted, one));

    const __m512i offsets = _mm512_loadu_si512 (wholeOffsets);
    return { _mm512_sub_epi32 (_mm512_mask_sub_epi32 (whole, shifted, whole, _mm512_set1_epi32 (1)), offsets), frac,
             lagrangeWeights::ofSixteen (frac) };
}

ZEL_AVX512_TARGET inline SixteenLimits sixteenLimitsOf (ReadLimits limits) noexcept
{
    return { _mm512_set1_ps (limits.samplesPerMs), _mm512_set1_ps (limits.maxReadSamples),
             _mm512_set1_ps (limits.maxDelay) };
}

ZEL_AVX512_TARGET inline void storeTaps (const SixteenTaps& t, const TapArrays& taps, int at) noexcept
{
    _mm512_storeu_si512 (taps.whole + at, t.whole);
    _mm512_storeu_ps (taps.frac + at, t.frac);
    _mm512_storeu_ps (taps.c1 + at, t.weights.c1);
    _mm512_storeu_ps (taps.c2 + at, t.weights.c2);
    _mm512_storeu_ps (taps.c3 + at, t.weights.c3);
    _mm512_storeu_ps (taps.c4 + at, t.weights.c4);
}

/** eightTaps in sixteen lanes. */
ZEL_AVX512_TARGET void sixteenTaps (const float* delaysMs, const int* wholeOffsets, int count, ReadLimits limits,
                                    const TapArrays& taps) noexcept
{
    const auto lanes = sixteenLimitsOf (limits);
    int at = 0;

    for (; sixteenMoreFrom (at, count); at += 2 * readPadding)
        storeTaps (tapsOfSixteen (delaysMs + at, wholeOffsets + at, lanes), taps, at);

    if (at < count)
        eightTaps (delaysMs + at, wholeOffsets + at, count - at, limits,
                   { taps.whole + at, taps.frac + at, taps.c1 + at, taps.c2 + at, taps.c3 + at, taps.c4 + at });
}

/** The points of reads k, k + 4, k + 8 and k + 12 of sixteen, one in each quarter. */
ZEL_AVX512_TARGET inline __m512 pointsOfFour (const float* samples, const unsigned* index, int k) noexcept
{
    const __m256 low = _mm256_insertf128_ps (_mm256_castps128_ps256 (pointsAt (samples, index[k])),
                                             pointsAt (samples, index[k + 4]), 1);
    const __m256 high = _mm256_insertf128_ps (_mm256_castps128_ps256 (pointsAt (samples, index[k + 8])),
                                              pointsAt (samples, index[k + 12]), 1);
    return _mm512_insertf32x8 (_mm512_castps256_ps512 (low), high, 1);
}

/** Where in the ring's samples each of sixteen reads starts, its line's start added in the lanes;
    a read whose four points run over the ring's end (set in `over`) starts at its line's start
    instead, so its load stays in the line. */
ZEL_AVX512_TARGET inline void startsOfSixteen (LineRing ring, __m512i whole, __m512i lineStarts, unsigned* index,
                                               __mmask16& over) noexcept
{
    const __m512i lanes =
        _mm512_and_si512 (_mm512_add_epi32 (whole, _mm512_set1_epi32 (ring.newest)), _mm512_set1_epi32 (ring.mask));
    over = _mm512_cmpgt_epi32_mask (lanes, _mm512_set1_epi32 (ring.mask - 3));
    _mm512_store_si512 (index, _mm512_mask_mov_epi32 (_mm512_add_epi32 (lanes, lineStarts), over, lineStarts));
}

/** Sixteen reads from their starts and taps: eightReads' steps in sixteen lanes, reads k, k + 4,
    k + 8 and k + 12 sharing a register, one in each quarter, so the quarters' transposes and
    weights are quadReads' own. */
ZEL_AVX512_TARGET inline __attribute__ ((always_inline)) __m512
    readsOfSixteen (const float* samples, const unsigned* index, __m512 frac, __m512 c1, __m512 c2, __m512 c3,
                    __m512 c4) noexcept
{
    const __m512 row1 = pointsOfFour (samples, index, 0), row2 = pointsOfFour (samples, index, 1),
                 row3 = pointsOfFour (samples, index, 2), row4 = pointsOfFour (samples, index, 3);
    const __m512 low12 = _mm512_unpacklo_ps (row1, row2), low34 = _mm512_unpacklo_ps (row3, row4);
    const __m512 high12 = _mm512_unpackhi_ps (row1, row2), high34 = _mm512_unpackhi_ps (row3, row4);
    const __m512 value1 = _mm512_shuffle_ps (low12, low34, _MM_SHUFFLE (1, 0, 1, 0));
    const __m512 value2 = _mm512_shuffle_ps (low12, low34, _MM_SHUFFLE (3, 2, 3, 2));
    const __m512 value3 = _mm512_shuffle_ps (high12, high34, _MM_SHUFFLE (1, 0, 1, 0));
    const __m512 value4 = _mm512_shuffle_ps (high12, high34, _MM_SHUFFLE (3, 2, 3, 2));

    const __m512 upper =
        _mm512_add_ps (_mm512_add_ps (_mm512_mul_ps (value2, c2), _mm512_mul_ps (value3, c3)), _mm512_mul_ps (value4, c4));
    return _mm512_add_ps (_mm512_mul_ps (value1, c1), _mm512_mul_ps (frac, upper));
}

/** The reads set in `over` again, the scalar way. Out of line: few reads run over the ring's end,
    and the batch loops keep their registers. */
[[gnu::noinline, gnu::cold]] void readsOverTheEnd (LineRing ring, const int* lineStarts, const ReadTaps& taps,
                                                   float* reads, unsigned over) noexcept
{
    for (; over != 0; over &= over - 1)
    {
        const int i = __builtin_ctz (over);
        reads[i] = readOne (ring, lineStarts[i], taps, i);
    }
}

/** eightReads sixteen at a time. */
ZEL_AVX512_TARGET void sixteenReads (LineRing ring, const int* lineStarts, const ReadTaps& taps, float* reads,
                                     int count) noexcept
{
    const int* const whole = taps.whole;
    const float *const frac = taps.frac, *const c1 = taps.c1, *const c2 = taps.c2, *const c3 = taps.c3,
                       *const c4 = taps.c4;
    int at = 0;

    for (; sixteenMoreFrom (at, count); at += 2 * readPadding)
    {
        alignas (64) unsigned index[16];
        __mmask16 over;
        startsOfSixteen (ring, _mm512_loadu_si512 (whole + at), _mm512_loadu_si512 (lineStarts + at), index, over);
        _mm512_storeu_ps (reads + at,
                          readsOfSixteen (ring.samples, index, _mm512_loadu_ps (frac + at), _mm512_loadu_ps (c1 + at),
                                          _mm512_loadu_ps (c2 + at), _mm512_loadu_ps (c3 + at),
                                          _mm512_loadu_ps (c4 + at)));

        // A read whose points run over the ring's end is read again, alone, the scalar way.
        if (over != 0)
            readsOverTheEnd (ring, lineStarts + at, taps.from (at), reads + at, over);
    }

    if (at < count)
        eightReads (ring, lineStarts + at, taps.from (at), reads + at, count - at);
}

#endif

#undef ZEL_AVX_TARGET
#endif
} // namespace

Functions narrow() noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    return { pairSines, pairTanhs, pairSaturators, quadTaps, quadReads };
#else
    return { scalarSines, scalarTanhs, scalarSaturators, scalarTaps, scalarReads };
#endif
}

bool hasFourLanes() noexcept
{
#if JUCE_USE_SSE_INTRINSICS && defined(__GNUC__)
    return cpuHasAvx();
#else
    return false;
#endif
}

bool hasEightLanes() noexcept
{
#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX512_AVAILABLE)
    return cpuHasAvx512();
#else
    return false;
#endif
}

Functions avx() noexcept
{
#if JUCE_USE_SSE_INTRINSICS && defined(__GNUC__)
    return { fourSines, fourTanhs, fourSaturators, eightTaps, eightReads };
#else
    return narrow();
#endif
}

Functions avx512() noexcept
{
#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX512_AVAILABLE)
    return { eightSines, eightTanhs, eightSaturators, sixteenTaps, sixteenReads };
#else
    return avx();
#endif
}

Functions widest() noexcept
{
    if (hasEightLanes())
        return avx512();

    if (hasFourLanes())
        return avx();

    return narrow();
}
} // namespace zel::laneBatch
