// The stages of the delay-type voicing, each one a pass over a run of samples with both channels
// side by side: the controls, the filters, the compander, warmth, phaser, saturation, bit and rate
// reduction, the Quartz shaper, the ceiling and the loop normaliser. A stage a type doesn't use is
// skipped for the whole run.

#include "engine/TypeVoicing.h"

#include "dsp/DspMath.h"
#include "dsp/LfoMath.h"
#include "dsp/Saturation.h"
#include "dsp/SimdSine.h"
#include "engine/TypeVoicingLanes.h"

#include <limits>

#if JUCE_USE_SSE_INTRINSICS
#include <immintrin.h>
#endif

namespace
{
using zel::clamp01;
using zel::finiteOr;

constexpr int capacity = zel::VoicingRun::maxLength;

// Runs this long or longer take the filter chain as a pipeline; its fill and drain cost a few
// steps more than the run is long.
constexpr int pipelineMinimum = 4;

/** A run's signal, its channels interleaved (L, R, L, R, ...), and its per-sample controls. */
struct Run
{
    int n = 0;
    bool levelHasNaN = true; // until the controls have looked
    alignas (16) float x[2 * capacity];
    alignas (16) float level01[capacity], saturationMix[capacity], saturationDrive[capacity], bias[capacity],
        biasOffset[capacity], biasScale[capacity], saturationNorm[capacity];
};

#if JUCE_USE_SSE_INTRINSICS
using namespace zel::voicingLanes;
#endif

#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX_AVAILABLE)
#define ZEL_VOICING_IN_EIGHT 1
#define ZEL_VOICING_EIGHT_TARGET ZEL_AVX_TARGET

// Eight lanes with AVX for the passes that take four samples at a time: each lane keeps the
// arithmetic (and so the bits) of the four-lane steps.

ZEL_VOICING_EIGHT_TARGET inline __m256 eightOf (float v) noexcept
{
    return _mm256_set1_ps (v);
}

ZEL_VOICING_EIGHT_TARGET inline __m256d doublesOf (double v) noexcept
{
    return _mm256_set1_pd (v);
}

/** clampLanes in eight lanes. */
ZEL_VOICING_EIGHT_TARGET inline __m256 clampEight (__m256 x, __m256 lo, __m256 hi) noexcept
{
    return _mm256_min_ps (hi, _mm256_max_ps (lo, x));
}

/** saturateRational in eight lanes. */
ZEL_VOICING_EIGHT_TARGET inline __m256 saturateRationalEight (__m256 u) noexcept
{
    const __m256 v = clampEight (u, eightOf (-3.0f), eightOf (3.0f));
    const __m256 v2 = _mm256_mul_ps (v, v);
    return _mm256_div_ps (_mm256_mul_ps (v, _mm256_add_ps (eightOf (27.0f), v2)),
                          _mm256_add_ps (eightOf (27.0f), _mm256_mul_ps (_mm256_mul_ps (eightOf (9.0f), v), v)));
}

/** Samples j .. j + 7 of a control in the order that a channel of eight interleaved samples takes
    when split within the AVX halves: j, j + 1, j + 4, j + 5, then j + 2, j + 3, j + 6, j + 7. */
ZEL_VOICING_EIGHT_TARGET inline __m256 splitOrderOf (const float* control) noexcept
{
    const __m128 lo = _mm_load_ps (control), hi = _mm_load_ps (control + 4);
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_movelh_ps (lo, hi)), _mm_movehl_ps (hi, lo), 1);
}
#endif

#if JUCE_USE_SSE_INTRINSICS
// The series of powOfDrive's logarithm (in s^2, highest term first, after 1/17) and of its
// exponential (in r, after 1/12!).
constexpr double logSeries[] { 1.0 / 15.0, 1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0 };
constexpr double expSeries[] {
    1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0,
    1.0 / 120.0,      1.0 / 24.0,      1.0 / 6.0,      0.5,           1.0,          1.0
};
constexpr double ln2Hi = 0.6931471803691238, ln2Lo = 1.9082149292705877e-10;

/** drive = 2^e m, m in [0.707, 1.414), for powOfDrive; both exact. */
forcedinline __m128 splitDrive (__m128 drive, __m128i& e) noexcept
{
    // First m in [1, 2), then halved above the root of 2.
    const __m128i bits = _mm_castps_si128 (drive);
    const __m128i exponent = _mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (127));
    const __m128 mantissa = _mm_castsi128_ps (
        _mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)), _mm_set1_epi32 (0x3f800000)));
    const __m128 high = _mm_cmpgt_ps (mantissa, _mm_set1_ps (1.41421356f));
    e = _mm_sub_epi32 (exponent, _mm_castps_si128 (high)); // a set mask is -1
    return _mm_mul_ps (mantissa, selectLanes (high, _mm_set1_ps (0.5f), _mm_set1_ps (1.0f)));
}

/** True in the lanes whose drive powOfDrive's series cover. */
forcedinline __m128 driveInRange (__m128 drive) noexcept
{
    return _mm_and_ps (_mm_cmpge_ps (drive, _mm_set1_ps (1.0f)), _mm_cmplt_ps (drive, _mm_set1_ps (1048576.0f)));
}

/** std::pow in the lanes of power whose drive the series don't cover. */
inline __m128 powOutOfRange (__m128 power, __m128 drive) noexcept
{
    alignas (16) float lanes[4], drives[4];
    _mm_store_ps (lanes, power);
    _mm_store_ps (drives, drive);

    for (int i = 0; i < 4; ++i)
        if (! (drives[i] >= 1.0f && drives[i] < 1048576.0f))
            lanes[i] = std::pow (drives[i], 0.85f);

    return _mm_load_ps (lanes);
}

/** drive^0.85f in four lanes, for drives from 1 to 2^20 (any other lane takes std::pow): the
    logarithm and the exponential in double precision to about 1e-15, then rounded to float. Over every
    float drive from 1 to 64 it gives std::pow's result but for 0.06 % of them, and those one float
    step (1.2e-7 of the power) apart: far below what the loop's level and the output can show. */
forcedinline __m128 powOfDrive (__m128 drive) noexcept
{
    __m128i e;
    const __m128 m = splitDrive (drive, e);

    const auto powerOf = [] (__m128d mv, __m128d ev) noexcept
    {
        const auto lanes = [] (double v) noexcept { return _mm_set1_pd (v); };

        // ln m = 2 atanh s, s = (m - 1) / (m + 1), |s| < 0.172.
        const __m128d sv = _mm_div_pd (_mm_sub_pd (mv, lanes (1.0)), _mm_add_pd (mv, lanes (1.0)));
        const __m128d s2 = _mm_mul_pd (sv, sv);
        __m128d series = lanes (1.0 / 17.0);

        for (const double c : logSeries)
            series = _mm_add_pd (_mm_mul_pd (series, s2), lanes (c));

        const __m128d lnM = _mm_mul_pd (_mm_mul_pd (lanes (2.0), sv), series);
        const __m128d lnX =
            _mm_add_pd (_mm_add_pd (_mm_mul_pd (ev, lanes (ln2Hi)), _mm_mul_pd (ev, lanes (ln2Lo))), lnM);
        const __m128d y = _mm_mul_pd (lnX, lanes ((double) 0.85f));

        // e^y = 2^k e^r, |r| <= ln2 / 2.
        const __m128i k = _mm_cvtpd_epi32 (_mm_mul_pd (y, lanes (1.4426950408889634)));
        const __m128d kv = _mm_cvtepi32_pd (k);
        const __m128d rv = _mm_sub_pd (_mm_sub_pd (y, _mm_mul_pd (kv, lanes (ln2Hi))), _mm_mul_pd (kv, lanes (ln2Lo)));
        __m128d taylor = lanes (1.0 / 479001600.0); // 1 / 12!

        for (const double c : expSeries)
            taylor = _mm_add_pd (_mm_mul_pd (taylor, rv), lanes (c));

        const __m128i scale =
            _mm_slli_epi64 (_mm_add_epi64 (_mm_unpacklo_epi32 (k, _mm_srai_epi32 (k, 31)), _mm_set1_epi64x (1023)), 52);
        return _mm_mul_pd (taylor, _mm_castsi128_pd (scale));
    };

    const __m128d low = powerOf (_mm_cvtps_pd (m), _mm_cvtepi32_pd (e));
    const __m128d upper = powerOf (_mm_cvtps_pd (_mm_movehl_ps (m, m)),
                                   _mm_cvtepi32_pd (_mm_shuffle_epi32 (e, _MM_SHUFFLE (1, 0, 3, 2))));
    const __m128 power = _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (upper));
    return _mm_movemask_ps (driveInRange (drive)) == 0xf ? power : powOutOfRange (power, drive);
}
#endif

#ifdef ZEL_VOICING_IN_EIGHT
/** powOfDrive for groups of four drives, in place, each lane with powOfDrive's steps, four lanes of
    doubles to an AVX register. The series are long chains of dependent steps: the groups' chains go
    side by side, so that their latencies overlap. */
template <size_t groups> ZEL_VOICING_EIGHT_TARGET inline void powOfDriveInEight (__m128* powersOfDrives) noexcept
{
    __m128 drives[groups];

    for (size_t g = 0; g < groups; ++g)
        drives[g] = powersOfDrives[g];

    const auto lanes = doublesOf;
    __m128i e[groups], k[groups];
    __m256d sv[groups], s2[groups], series[groups], y[groups], rv[groups], taylor[groups];

    for (size_t g = 0; g < groups; ++g)
    {
        const __m256d mv = _mm256_cvtps_pd (splitDrive (drives[g], e[g]));

        // ln m = 2 atanh s, s = (m - 1) / (m + 1), |s| < 0.172.
        sv[g] = _mm256_div_pd (_mm256_sub_pd (mv, lanes (1.0)), _mm256_add_pd (mv, lanes (1.0)));
        s2[g] = _mm256_mul_pd (sv[g], sv[g]);
        series[g] = lanes (1.0 / 17.0);
    }

    for (const double c : logSeries)
        for (size_t g = 0; g < groups; ++g)
            series[g] = _mm256_add_pd (_mm256_mul_pd (series[g], s2[g]), lanes (c));

    for (size_t g = 0; g < groups; ++g)
    {
        const __m256d ev = _mm256_cvtepi32_pd (e[g]);
        const __m256d lnM = _mm256_mul_pd (_mm256_mul_pd (lanes (2.0), sv[g]), series[g]);
        const __m256d lnX =
            _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (ev, lanes (ln2Hi)), _mm256_mul_pd (ev, lanes (ln2Lo))), lnM);
        y[g] = _mm256_mul_pd (lnX, lanes ((double) 0.85f));

        // e^y = 2^k e^r, |r| <= ln2 / 2.
        k[g] = _mm256_cvtpd_epi32 (_mm256_mul_pd (y[g], lanes (1.4426950408889634)));
        const __m256d kv = _mm256_cvtepi32_pd (k[g]);
        rv[g] =
            _mm256_sub_pd (_mm256_sub_pd (y[g], _mm256_mul_pd (kv, lanes (ln2Hi))), _mm256_mul_pd (kv, lanes (ln2Lo)));
        taylor[g] = lanes (1.0 / 479001600.0); // 1 / 12!
    }

    for (const double c : expSeries)
        for (size_t g = 0; g < groups; ++g)
            taylor[g] = _mm256_add_pd (_mm256_mul_pd (taylor[g], rv[g]), lanes (c));

    __m128 powers[groups];

    for (size_t g = 0; g < groups; ++g)
    {
        // 2^k from its bits, a pair of lanes at a time (AVX has no wide integer steps).
        const __m128i sign = _mm_srai_epi32 (k[g], 31), bias = _mm_set1_epi64x (1023);
        const __m128i lowScale = _mm_slli_epi64 (_mm_add_epi64 (_mm_unpacklo_epi32 (k[g], sign), bias), 52);
        const __m128i highScale = _mm_slli_epi64 (_mm_add_epi64 (_mm_unpackhi_epi32 (k[g], sign), bias), 52);
        const __m256d scale = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_castsi128_pd (lowScale)),
                                                    _mm_castsi128_pd (highScale), 1);
        const __m128 power = _mm256_cvtpd_ps (_mm256_mul_pd (taylor[g], scale));
        powers[g] = _mm_movemask_ps (driveInRange (drives[g])) == 0xf ? power : powOutOfRange (power, drives[g]);
    }

    for (size_t g = 0; g < groups; ++g)
        powersOfDrives[g] = powers[g];
}
#endif

/** The terms that follow the type, Drive, overdrive and Tone, worked out again only when they move. */
void updateSlowTerms (zel::VoicingState::SlowTerms& t, int type, const zel::VoicingRecord& rec,
                      const zel::DelayTypeConstants& constants, const zel::LoopSample& s) noexcept
{
    if (t.type == type && t.drive == s.drive && t.over == s.over && t.tone == s.tone)
        return;

    t.type = type;
    t.drive = s.drive;
    t.over = s.over;
    t.tone = s.tone;
    t.tone01 = clamp01 (s.tone / 100.0f);

    const float drv = type == zel::quartz ? 0.0f : clamp01 (s.drive / 100.0f);
    t.sd = std::sqrt (drv);
    t.odrv = s.over * constants.driveByOverdrive;
    t.warmth = constants.warmthByOverdrive * s.over;
    t.bellBoost = constants.bellByOverdrive * s.over;
    t.bellHz = rec.bellHz > 0.0f ? rec.bellHz : constants.defaultBellHz;
    t.bellQ = juce::jlimit (0.35f, 2.6f, rec.bellQ + 0.95f * t.bellBoost);
    t.levelSaturationTerm = 0.35f * constants.saturationByLevel;
    t.levelMixTerm = 0.28f * constants.saturationByLevel;
    t.saturationBase = clamp01 (rec.saturationBase);
    t.driveAmountTerm = 1.25f * t.sd;
    t.overAmountTerm = 0.46f * t.odrv;
    t.driveMixTerm = 0.65f * t.sd;
    t.overMixTerm = 0.52f * t.odrv;
    t.driveGainTerm = 4.0f * t.sd;
    t.overGainTerm = 3.5f * t.odrv;
    t.biasTerm = constants.biasAmount * 0.035f;
    t.ceiling = 1.5f + 1.7f * s.over;
}

#ifdef ZEL_VOICING_IN_EIGHT
/** computeControls' rational steps eight samples at a time, as far as whole groups of eight reach
    into the padded run; adds a NaN level's lanes to unordered and returns where it stopped. */
ZEL_VOICING_EIGHT_TARGET int rationalControlsInEight (Run& r, const zel::VoicingState::SlowTerms& t, int padded,
                                                      float fbTerm, float amountBase, float mixBase, bool biasOn,
                                                      __m128& unordered) noexcept
{
    const __m256 zero = _mm256_setzero_ps(), one = eightOf (1.0f);
    __m256 unorderedLanes = zero;
    int j = 0;

    for (; j + 8 <= padded; j += 8)
    {
        const __m256 level01 = _mm256_loadu_ps (r.level01 + j);
        unorderedLanes = _mm256_or_ps (unorderedLanes, _mm256_cmp_ps (level01, level01, _CMP_UNORD_Q));
        const __m256 feed =
            clampEight (_mm256_add_ps (_mm256_mul_ps (eightOf (0.75f), level01), eightOf (fbTerm)), zero, one);
        const __m256 amountA = clampEight (
            _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (eightOf (t.levelSaturationTerm), feed),
                                                         eightOf (amountBase)),
                                          eightOf (t.driveAmountTerm)),
                           eightOf (t.overAmountTerm)),
            zero, one);
        const __m256 mix =
            clampEight (_mm256_add_ps (_mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (eightOf (t.levelMixTerm), feed),
                                                                     eightOf (mixBase)),
                                                      eightOf (t.driveMixTerm)),
                                       eightOf (t.overMixTerm)),
                        zero, one);
        const __m256 drive = _mm256_add_ps (
            _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (eightOf (8.0f), amountA), one), eightOf (t.driveGainTerm)),
            eightOf (t.overGainTerm));
        _mm256_storeu_ps (r.saturationMix + j, mix);
        _mm256_storeu_ps (r.saturationDrive + j, drive);

        if (biasOn)
        {
            const __m256 bias = _mm256_mul_ps (eightOf (t.biasTerm), _mm256_add_ps (level01, eightOf (0.4f)));
            const __m256 offset = saturateRationalEight (_mm256_mul_ps (bias, drive));
            const __m256 slope = _mm256_mul_ps (_mm256_sub_ps (one, _mm256_mul_ps (offset, offset)), drive);
            _mm256_storeu_ps (r.bias + j, bias);
            _mm256_storeu_ps (r.biasOffset + j, offset);
            _mm256_storeu_ps (r.biasScale + j, _mm256_div_ps (one, _mm256_max_ps (eightOf (0.05f), slope)));
        }
        else
        {
            _mm256_storeu_ps (r.bias + j, zero);
        }
    }

    unordered = _mm_or_ps (
        unordered, _mm_or_ps (_mm256_castps256_ps128 (unorderedLanes), _mm256_extractf128_ps (unorderedLanes, 1)));
    return j;
}
#endif

#ifdef ZEL_VOICING_IN_EIGHT
/** The normalisations of the samples from j on, from their drives' powers in groups of four (an
    even number of groups): the power, at least 1, where the mix is on; else 1. */
ZEL_VOICING_EIGHT_TARGET inline void storeNormsInEight (Run& r, int j, const __m128* powers, int groups) noexcept
{
    for (int g = 0; g < groups; g += 2, j += 8)
    {
        const __m256 power = _mm256_insertf128_ps (_mm256_castps128_ps256 (powers[g]), powers[g + 1], 1);
        const __m256 on = _mm256_cmp_ps (_mm256_loadu_ps (r.saturationMix + j), eightOf (0.0001f), _CMP_GT_OS);
        const __m256 norm = _mm256_max_ps (eightOf (1.0f), power);
        _mm256_storeu_ps (r.saturationNorm + j,
                          _mm256_or_ps (_mm256_and_ps (on, norm), _mm256_andnot_ps (on, eightOf (1.0f))));
    }
}

/** computeControls' normalisations of the plain curve sixteen (then eight) samples at a time, as far
    as whole groups reach into the padded run; returns where it stopped. */
ZEL_VOICING_EIGHT_TARGET int saturationNormsInEight (Run& r, int padded) noexcept
{
    int j = 0;

    for (; j + 16 <= padded; j += 16)
    {
        __m128 powers[4];

        for (int g = 0; g < 4; ++g)
            powers[g] = _mm_load_ps (r.saturationDrive + j + 4 * g);

        powOfDriveInEight<4> (powers);
        storeNormsInEight (r, j, powers, 4);
    }

    for (; j + 8 <= padded; j += 8)
    {
        __m128 powers[2] { _mm_load_ps (r.saturationDrive + j), _mm_load_ps (r.saturationDrive + j + 4) };
        powOfDriveInEight<2> (powers);
        storeNormsInEight (r, j, powers, 2);
    }

    return j;
}
#endif

#ifdef ZEL_VOICING_IN_EIGHT
ZEL_AVX512_TARGET inline __m512d eightDoublesOf (double v) noexcept
{
    return _mm512_set1_pd (v);
}

/** powOfDriveInEight for pairs of groups of four drives (an even number of groups), in place,
    eight lanes of doubles to an AVX-512 register: each lane with the same arithmetic, in half the
    instructions. */
template <size_t fours> ZEL_AVX512_TARGET inline void powOfDriveInSixteen (__m128* powersOfDrives) noexcept
{
    constexpr size_t groups = fours / 2;
    __m256 drives[groups];

    for (size_t g = 0; g < groups; ++g)
        drives[g] = _mm256_insertf128_ps (_mm256_castps128_ps256 (powersOfDrives[2 * g]), powersOfDrives[2 * g + 1], 1);

    const auto lanes = eightDoublesOf;
    __m256i e[groups], k[groups];
    __m512d sv[groups], s2[groups], series[groups], y[groups], rv[groups], taylor[groups];

    for (size_t g = 0; g < groups; ++g)
    {
        // splitDrive in eight lanes: drive = 2^e m, m in [0.707, 1.414).
        const __m256i bits = _mm256_castps_si256 (drives[g]);
        const __m256i exponent = _mm256_sub_epi32 (_mm256_srli_epi32 (bits, 23), _mm256_set1_epi32 (127));
        const __m256 mantissa = _mm256_castsi256_ps (
            _mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi32 (0x007fffff)), _mm256_set1_epi32 (0x3f800000)));
        const __m256 high = _mm256_cmp_ps (mantissa, _mm256_set1_ps (1.41421356f), _CMP_GT_OS);
        e[g] = _mm256_sub_epi32 (exponent, _mm256_castps_si256 (high)); // a set mask is -1
        const __m256 halving =
            _mm256_or_ps (_mm256_and_ps (high, _mm256_set1_ps (0.5f)), _mm256_andnot_ps (high, _mm256_set1_ps (1.0f)));
        const __m512d mv = _mm512_cvtps_pd (_mm256_mul_ps (mantissa, halving));

        // ln m = 2 atanh s, s = (m - 1) / (m + 1), |s| < 0.172.
        sv[g] = _mm512_div_pd (_mm512_sub_pd (mv, lanes (1.0)), _mm512_add_pd (mv, lanes (1.0)));
        s2[g] = _mm512_mul_pd (sv[g], sv[g]);
        series[g] = lanes (1.0 / 17.0);
    }

    for (const double c : logSeries)
        for (size_t g = 0; g < groups; ++g)
            series[g] = _mm512_add_pd (_mm512_mul_pd (series[g], s2[g]), lanes (c));

    for (size_t g = 0; g < groups; ++g)
    {
        const __m512d ev = _mm512_cvtepi32_pd (e[g]);
        const __m512d lnM = _mm512_mul_pd (_mm512_mul_pd (lanes (2.0), sv[g]), series[g]);
        const __m512d lnX =
            _mm512_add_pd (_mm512_add_pd (_mm512_mul_pd (ev, lanes (ln2Hi)), _mm512_mul_pd (ev, lanes (ln2Lo))), lnM);
        y[g] = _mm512_mul_pd (lnX, lanes ((double) 0.85f));

        // e^y = 2^k e^r, |r| <= ln2 / 2.
        k[g] = _mm512_cvtpd_epi32 (_mm512_mul_pd (y[g], lanes (1.4426950408889634)));
        const __m512d kv = _mm512_cvtepi32_pd (k[g]);
        rv[g] =
            _mm512_sub_pd (_mm512_sub_pd (y[g], _mm512_mul_pd (kv, lanes (ln2Hi))), _mm512_mul_pd (kv, lanes (ln2Lo)));
        taylor[g] = lanes (1.0 / 479001600.0); // 1 / 12!
    }

    for (const double c : expSeries)
        for (size_t g = 0; g < groups; ++g)
            taylor[g] = _mm512_add_pd (_mm512_mul_pd (taylor[g], rv[g]), lanes (c));

    for (size_t g = 0; g < groups; ++g)
    {
        // 2^k from its bits; a drive out of the series' range takes std::pow, four lanes at a time.
        const __m512i scale =
            _mm512_slli_epi64 (_mm512_add_epi64 (_mm512_cvtepi32_epi64 (k[g]), _mm512_set1_epi64 (1023)), 52);
        const __m256 power = _mm512_cvtpd_ps (_mm512_mul_pd (taylor[g], _mm512_castsi512_pd (scale)));
        const __m128 lowDrives = _mm256_castps256_ps128 (drives[g]), highDrives = _mm256_extractf128_ps (drives[g], 1);
        __m128 lowPowers = _mm256_castps256_ps128 (power), highPowers = _mm256_extractf128_ps (power, 1);

        if (_mm_movemask_ps (driveInRange (lowDrives)) != 0xf)
            lowPowers = powOutOfRange (lowPowers, lowDrives);

        if (_mm_movemask_ps (driveInRange (highDrives)) != 0xf)
            highPowers = powOutOfRange (highPowers, highDrives);

        powersOfDrives[2 * g] = lowPowers;
        powersOfDrives[2 * g + 1] = highPowers;
    }
}

/** saturationNormsInEight with the powers in AVX-512 lanes, sixteen (then eight) samples at a
    time; returns where it stopped. */
ZEL_AVX512_TARGET int saturationNormsInSixteen (Run& r, int padded) noexcept
{
    int j = 0;

    for (; j + 32 <= padded; j += 32)
    {
        __m128 powers[8];

        for (int g = 0; g < 8; ++g)
            powers[g] = _mm_load_ps (r.saturationDrive + j + 4 * g);

        powOfDriveInSixteen<8> (powers);
        storeNormsInEight (r, j, powers, 8);
    }

    for (; j + 16 <= padded; j += 16)
    {
        __m128 powers[4];

        for (int g = 0; g < 4; ++g)
            powers[g] = _mm_load_ps (r.saturationDrive + j + 4 * g);

        powOfDriveInSixteen<4> (powers);
        storeNormsInEight (r, j, powers, 4);
    }

    for (; j + 8 <= padded; j += 8)
    {
        __m128 powers[2] { _mm_load_ps (r.saturationDrive + j), _mm_load_ps (r.saturationDrive + j + 4) };
        powOfDriveInSixteen<2> (powers);
        storeNormsInEight (r, j, powers, 2);
    }

    return j;
}
#endif

/** The per-sample controls, from the read level: its 0..1 form and the saturation's mix, drive,
    bias and the terms that take the bias out again (or the plain curve's normalisation). The
    arrays are filled up to the next multiple of 4 samples, so that the passes may run over whole
    registers. */
forcedinline void computeControls (Run& r, zel::VoicingState::SlowTerms& slowTerms, int type,
                                   const zel::VoicingRecord& rec, const zel::DelayTypeConstants& constants,
                                   const zel::LoopSample& s, const float* level, bool rational, bool inEight,
                                   bool inSixteen) noexcept
{
    const auto t = slowTerms; // a local copy: the stores below can't alias it
    const bool biasOn = constants.biasAmount > 0.0001f;
    const bool randomBias = type == zel::loFi; // Lo-Fi draws a fresh bias for every sample in its own stage
    const int padded = (r.n + 3) & ~3;

    int k = 0;

#if JUCE_USE_SSE_INTRINSICS
    for (; k + 4 <= r.n; k += 4)
        _mm_store_ps (r.level01 + k,
                      clampLanes (_mm_mul_ps (_mm_set1_ps (2.4f), _mm_loadu_ps (level + k)), _mm_setzero_ps(),
                                  _mm_set1_ps (1.0f)));
#endif

    for (; k < r.n; ++k)
        r.level01[k] = clamp01 (2.4f * level[k]);

    for (int j = r.n; j < padded; ++j)
        r.level01[j] = 0.0f;

    const float fbTerm = 0.25f * s.fbGain;
    const float amountBase = t.saturationBase, mixBase = rec.saturationMixBase;

#if JUCE_USE_SSE_INTRINSICS
    if (rational)
    {
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);
        __m128 unordered = zero;
        int j = 0;

#ifdef ZEL_VOICING_IN_EIGHT
        if (inEight)
            j = rationalControlsInEight (r, t, padded, fbTerm, amountBase, mixBase, biasOn, unordered);
#else
        juce::ignoreUnused (inEight);
#endif

        for (; j < padded; j += 4)
        {
            const __m128 level01 = _mm_load_ps (r.level01 + j);
            unordered = _mm_or_ps (unordered, _mm_cmpunord_ps (level01, level01));
            const __m128 feed =
                clampLanes (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.75f), level01), _mm_set1_ps (fbTerm)), zero, one);
            const __m128 amountA =
                clampLanes (_mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (t.levelSaturationTerm), feed),
                                                                _mm_set1_ps (amountBase)),
                                                    _mm_set1_ps (t.driveAmountTerm)),
                                        _mm_set1_ps (t.overAmountTerm)),
                            zero, one);
            const __m128 mix =
                clampLanes (_mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (t.levelMixTerm), feed),
                                                                _mm_set1_ps (mixBase)),
                                                    _mm_set1_ps (t.driveMixTerm)),
                                        _mm_set1_ps (t.overMixTerm)),
                            zero, one);
            const __m128 drive = _mm_add_ps (
                _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (8.0f), amountA), one), _mm_set1_ps (t.driveGainTerm)),
                _mm_set1_ps (t.overGainTerm));
            _mm_store_ps (r.saturationMix + j, mix);
            _mm_store_ps (r.saturationDrive + j, drive);

            if (biasOn)
            {
                const __m128 bias = _mm_mul_ps (_mm_set1_ps (t.biasTerm), _mm_add_ps (level01, _mm_set1_ps (0.4f)));
                const __m128 offset = saturateRational (_mm_mul_ps (bias, drive));
                const __m128 slope = _mm_mul_ps (_mm_sub_ps (one, _mm_mul_ps (offset, offset)), drive);
                _mm_store_ps (r.bias + j, bias);
                _mm_store_ps (r.biasOffset + j, offset);
                _mm_store_ps (r.biasScale + j, _mm_div_ps (one, _mm_max_ps (_mm_set1_ps (0.05f), slope)));
            }
            else
            {
                _mm_store_ps (r.bias + j, zero);
            }
        }

        r.levelHasNaN = _mm_movemask_ps (unordered) != 0;
    }
    else
#endif
    {
        for (int j = 0; j < padded; ++j)
        {
            const float level01 = r.level01[j];
            const float feed = clamp01 (0.75f * level01 + fbTerm);
            const float amountA =
                clamp01 (t.levelSaturationTerm * feed + amountBase + t.driveAmountTerm + t.overAmountTerm);
            const float drive = 8.0f * amountA + 1.0f + t.driveGainTerm + t.overGainTerm;
            r.saturationMix[j] = clamp01 (t.levelMixTerm * feed + mixBase + t.driveMixTerm + t.overMixTerm);
            r.saturationDrive[j] = drive;
            r.bias[j] = biasOn ? t.biasTerm * (level01 + 0.4f) : 0.0f;

            if (biasOn && ! randomBias)
            {
                const float offset = zel::saturate (r.bias[j] * drive, rational);
                r.biasOffset[j] = offset;
                r.biasScale[j] = 1.0f / juce::jmax ((1.0f - offset * offset) * drive, 0.05f);
            }
        }
    }

    // The plain curve's normalisation, a power worked out again only when the drive moves.
    if (biasOn || randomBias)
        return;

#if JUCE_USE_SSE_INTRINSICS
    // A drive that follows the level moves on every sample: four powers at a time then (with AVX,
    // sixteen or eight).
    if (t.levelSaturationTerm != 0.0f)
    {
        int j = 0;

#ifdef ZEL_VOICING_IN_EIGHT
        if (inEight)
            j = inSixteen ? saturationNormsInSixteen (r, padded) : saturationNormsInEight (r, padded);
#else
        juce::ignoreUnused (inSixteen);
#endif

        for (; j < padded; j += 4)
        {
            const __m128 on = _mm_cmpgt_ps (_mm_load_ps (r.saturationMix + j), _mm_set1_ps (0.0001f));
            const __m128 norm = _mm_max_ps (_mm_set1_ps (1.0f), powOfDrive (_mm_load_ps (r.saturationDrive + j)));
            _mm_store_ps (r.saturationNorm + j, selectLanes (on, norm, _mm_set1_ps (1.0f)));
        }

        for (int i = r.n; i < padded; ++i)
            r.saturationNorm[i] = 1.0f;

        return;
    }
#endif

    for (int j = 0; j < padded; ++j)
    {
        const float drive = r.saturationDrive[j];
        r.saturationNorm[j] = 1.0f;

        if (j < r.n && r.saturationMix[j] > 0.0001f)
        {
            if (drive != slowTerms.normDrive)
            {
                slowTerms.normDrive = drive;
                slowTerms.norm = juce::jmax (std::pow (drive, 0.85f), 1.0f);
            }

            r.saturationNorm[j] = slowTerms.norm;
        }
    }
}

#if JUCE_USE_SSE_INTRINSICS
/** The filter chain of a run as a pipeline (see FilterPipeline): withBiquads, the high-pass, low-pass,
    bell and shelf, with three steps more than the run is long; else the high- and low-pass alone,
    with one more. A stage with no sample at a step of the fill or the drain keeps its state. A
    control tick calls retuneAt; when that redesigned a filter, the designs move down the stages with
    the tick's sample. */
template <bool withBiquads, typename Retune>
forcedinline void pipelinedFilterPass (Run& r, const zel::VoicingRun& in, zel::VoicingState& state,
                                       const float* const& bellCoefficients, const float* const& shelfCoefficients,
                                       const Retune& retuneAt) noexcept
{
    constexpr int depth = withBiquads ? 3 : 1;
    const int n = r.n;
    jassert (n > depth);
    const float *readL = in.readL, *readR = in.readR;
    const bool* ticks = in.ticks;
    float* out = r.x;
    auto& highPass = state.highPass;
    auto& lowPass = state.lowPass;
    FilterPipeline p (highPass, lowPass, state.presence.states, state.air.states);
    p.designNext (highPass, lowPass, bellCoefficients, shelfCoefficients);
    p.useNextDesigns();

    const auto input = [readL, readR] (int t) noexcept
    { return finiteOrZero (_mm_unpacklo_ps (_mm_load_ss (readL + t), _mm_load_ss (readR + t))); };
    const auto designsAt = [&] (int t) noexcept
    {
        if (ticks[t] && retuneAt (t))
        {
            p.designNext (highPass, lowPass, bellCoefficients, shelfCoefficients);
            p.startTick();
        }

        p.advanceDesigns();
    };
    const auto emit = [out, &p] (int j) noexcept
    { _mm_storeh_pi (reinterpret_cast<__m64*> (out + 2 * j), withBiquads ? p.shelfOutput() : p.lowPassOutput()); };

    // Fill: the low-pass has no sample at the first step, nor the shelf at the third.
    {
        const __m128 lowPassS1 = p.s1, lowPassS2 = p.s2;
        designsAt (0);
        p.stepFilters (input (0));
        p.s1 = FilterPipeline::lowThenHigh (p.s1, lowPassS1);
        p.s2 = FilterPipeline::lowThenHigh (p.s2, lowPassS2);
    }

    int t = 1;

    if constexpr (withBiquads)
    {
        designsAt (1);
        p.stepFilters (input (1));

        designsAt (2);
        const __m128 shelfT1 = p.t1, shelfT2 = p.t2;
        p.stepBiquads();
        p.t1 = FilterPipeline::lowThenHigh (p.t1, shelfT1);
        p.t2 = FilterPipeline::lowThenHigh (p.t2, shelfT2);
        p.stepFilters (input (2));
        t = 3;
    }

    for (; t < n; ++t)
    {
        designsAt (t);

        if constexpr (withBiquads)
            p.stepBiquads();

        p.stepFilters (input (t));
        emit (t - depth);
    }

    // Drain: the high-pass has no sample left; then the low-pass none; then the bell none.
    {
        p.advanceDesigns();
        const __m128 highPassS1 = p.s1, highPassS2 = p.s2;

        if constexpr (withBiquads)
            p.stepBiquads();

        p.stepFilters (_mm_setzero_ps());
        p.s1 = FilterPipeline::lowThenHigh (highPassS1, p.s1);
        p.s2 = FilterPipeline::lowThenHigh (highPassS2, p.s2);
        emit (n - depth);
    }

    if constexpr (withBiquads)
    {
        p.advanceDesigns();
        p.stepBiquads();
        emit (n - 2);

        p.advanceDesigns();
        const __m128 bellT1 = p.t1, bellT2 = p.t2;
        p.stepBiquads();
        p.t1 = FilterPipeline::lowThenHigh (bellT1, p.t1);
        p.t2 = FilterPipeline::lowThenHigh (bellT2, p.t2);
        emit (n - 1);
    }

    p.store (highPass, lowPass, state.presence.states, state.air.states);
}
#endif

/** The high- and low-pass, the presence bell and the air shelf, both channels of a sample at a
    time; cut-offs and the bell's gain are redesigned only on control ticks. */
forcedinline void filterPass (Run& r, zel::VoicingState& state, const zel::VoicingState::SlowTerms& t, int type,
                              const zel::VoicingRecord& rec, const zel::DelayTypeConstants& constants,
                              const zel::LoopSample& s, const zel::VoicingRun& in) noexcept
{
    const float rate = s.sampleRate;
    const float delayMs = type == zel::slap ? juce::jlimit (30.0f, 250.0f, s.delayMs) : s.delayMs;
    const float delay01 = clamp01 (delayMs / 2000.0f);
    const float highPassHz = juce::jlimit (10.0f, 0.45f * rate, rec.highPassHz);
    const float bellHz = t.bellHz, bellQ = t.bellQ;
    const bool shelfOn = rec.shelfHz > 0.0f && std::abs (rec.shelfDb) > 0.01f;

    auto& highPass = state.highPass;
    auto& lowPass = state.lowPass;
    auto& presence = state.presence.states;
    auto& air = state.air.states;
    const float* presenceCoefficients = state.presence.coefficients->getRawCoefficients();
    const float* airCoefficients = state.air.coefficients->getRawCoefficients();

    // The bell's gain follows the level while the overdrive boosts it.
    const auto bellDbAt = [&] (int j) noexcept { return rec.bellDb + t.bellBoost * (2.2f + 3.4f * r.level01[j]); };
    const auto bellIsOn = [bellHz] (float db) noexcept { return bellHz > 0.0f && std::abs (db) > 0.01f; };

    // Without the overdrive's boost the level leaves the bell's gain alone (only a NaN level, which
    // makes the gain NaN, turns the bell off).
    const bool bellSteady = t.bellBoost == 0.0f, steadyBellOn = bellIsOn (rec.bellDb);
    const auto bellIsOnAt = [&] (int j) noexcept
    { return bellSteady ? steadyBellOn && ! std::isnan (r.level01[j]) : bellIsOn (bellDbAt (j)); };

    // A control tick: the cut-offs and the bell follow the level. The terms that hold still over the
    // run are worked out once.
    const float overdriveDarkening = constants.darkenByOverdrive * s.over;
    const float feedbackDarkening = 0.35f * s.fbGain;
    const float delayDarkening = 0.5f * constants.darkenByDelay * delay01;
    const float lowPassBaseHz = rec.lowPassDarkHz + (rec.lowPassBrightHz - rec.lowPassDarkHz) * t.tone01;
    const float highestHz = 0.45f * rate;

    // Without the overdrive's boost (and with no NaN level) every tick of the run hands the high-pass,
    // the bell and the shelf the same values: once a tick has brought them in, the others leave them.
    const bool steadyDesigns = bellSteady && ! r.levelHasNaN;
    bool steadyDesignsIn = false;

    const auto retune = [&] (float level01, float bellDb) noexcept -> bool
    {
        bool redesigned = false;
        const float darken =
            juce::jlimit (0.14f, 1.0f,
                          1.0f
                              - 0.44f
                                  * (overdriveDarkening * (0.45f + 0.55f * level01)
                                     + constants.darkenByLevel * clamp01 (feedbackDarkening + 0.65f * level01))
                              - delayDarkening);
        const float lowPassHz = juce::jlimit (250.0f, highestHz, lowPassBaseHz * darken);

        if (std::abs (lowPassHz - state.cachedLowPassHz) > 0.5f)
        {
            lowPass.setCutoffFrequency (lowPassHz);
            state.cachedLowPassHz = lowPassHz;
            redesigned = true;
        }

        if (steadyDesignsIn)
            return redesigned;

        steadyDesignsIn = steadyDesigns;

        if (std::abs (highPassHz - state.cachedHighPassHz) > 0.5f)
        {
            highPass.setCutoffFrequency (highPassHz);
            state.cachedHighPassHz = highPassHz;
            redesigned = true;
        }

        if (bellIsOn (bellDb)
            && (std::abs (bellHz - state.cachedBellHz) > 0.5f || std::abs (bellDb - state.cachedBellDb) > 0.05f
                || std::abs (bellQ - state.cachedBellQ) > 0.001f))
        {
            *state.presence.coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (
                (double) rate, juce::jlimit (20.0f, highestHz, bellHz), bellQ, zel::gainFromDb (bellDb));
            state.cachedBellHz = bellHz;
            state.cachedBellDb = bellDb;
            state.cachedBellQ = bellQ;
            presenceCoefficients = state.presence.coefficients->getRawCoefficients();
            redesigned = true;
        }

        if (shelfOn
            && (std::abs (rec.shelfHz - state.cachedShelfHz) > 0.5f
                || std::abs (rec.shelfDb - state.cachedShelfDb) > 0.05f
                || std::abs (rec.shelfQ - state.cachedShelfQ) > 0.001f))
        {
            *state.air.coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (
                (double) rate, juce::jlimit (20.0f, highestHz, rec.shelfHz), juce::jmax (rec.shelfQ, 0.1f),
                zel::gainFromDb (rec.shelfDb));
            state.cachedShelfHz = rec.shelfHz;
            state.cachedShelfDb = rec.shelfDb;
            state.cachedShelfQ = rec.shelfQ;
            airCoefficients = state.air.coefficients->getRawCoefficients();
            redesigned = true;
        }

        return redesigned;
    };

#if JUCE_USE_SSE_INTRINSICS
    // Bell and shelf both on for the whole run, or both off: the chain runs as a pipeline.
    const bool bellNeverOn = bellSteady && ! steadyBellOn;
    const bool withBiquads = bellSteady && steadyBellOn && ! r.levelHasNaN && shelfOn;

    if (r.n >= pipelineMinimum && (withBiquads || (bellNeverOn && ! shelfOn)))
    {
        const auto retuneAt = [&] (int j) { return retune (r.level01[j], bellDbAt (j)); };

        if (withBiquads)
            pipelinedFilterPass<true> (r, in, state, presenceCoefficients, airCoefficients, retuneAt);
        else
            pipelinedFilterPass<false> (r, in, state, presenceCoefficients, airCoefficients, retuneAt);

        return;
    }

    TptLanes<zel::StereoTptFilter::Type::highpass> highPassLanes (highPass);
    TptLanes<zel::StereoTptFilter::Type::lowpass> lowPassLanes (lowPass);
    BiquadLanes presenceLanes (presence), airLanes (air);
    presenceLanes.design (presenceCoefficients);
    airLanes.design (airCoefficients);

    // Locals, as the redesigns' calls would have them loaded again on every sample.
    const int n = r.n;
    const float *readL = in.readL, *readR = in.readR;
    const bool* ticks = in.ticks;
    float* out = r.x;
    const bool bellAlwaysOn = bellSteady && steadyBellOn && ! r.levelHasNaN;

    for (int j = 0; j < n; ++j)
    {
        if (ticks[j])
        {
            retune (r.level01[j], bellDbAt (j));
            highPassLanes.design (highPass);
            lowPassLanes.design (lowPass);
            presenceLanes.design (presenceCoefficients);
            airLanes.design (airCoefficients);
        }

        __m128 x = finiteOrZero (_mm_unpacklo_ps (_mm_load_ss (readL + j), _mm_load_ss (readR + j)));
        x = finiteOrZero (lowPassLanes.process (highPassLanes.process (x)));

        if (bellAlwaysOn || bellIsOnAt (j))
            x = presenceLanes.process (x);

        if (shelfOn)
            x = airLanes.process (x);

        _mm_storel_pi (reinterpret_cast<__m64*> (out + 2 * j), x);
    }

    highPassLanes.store (highPass);
    lowPassLanes.store (lowPass);
    presenceLanes.store (presence);
    airLanes.store (air);
#else
    for (int j = 0; j < r.n; ++j)
    {
        if (in.ticks[j])
            retune (r.level01[j], bellDbAt (j));

        float x0 = finiteOr (in.readL[j], 0.0f), x1 = finiteOr (in.readR[j], 0.0f);
        highPass.processPair (x0, x1);
        lowPass.processPair (x0, x1);
        x0 = finiteOr (x0, 0.0f);
        x1 = finiteOr (x1, 0.0f);

        if (bellIsOnAt (j))
        {
            x0 = presence[0].process (presenceCoefficients, x0);
            x1 = presence[1].process (presenceCoefficients, x1);
        }

        if (shelfOn)
        {
            x0 = air[0].process (airCoefficients, x0);
            x1 = air[1].process (airCoefficients, x1);
        }

        r.x[2 * j] = x0;
        r.x[2 * j + 1] = x1;
    }
#endif
}

/** A soft downward expansion of very quiet signals. */
forcedinline void companderPass (Run& r, float amount, bool rational) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    if (rational)
    {
        const auto lanes = [] (float v) noexcept { return _mm_set1_ps (v); };
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

        for (int i = 0; i < 2 * r.n; i += 4)
        {
            const __m128 v = _mm_load_ps (r.x + i);
            const __m128 k = _mm_add_ps (lanes (1.65f), _mm_mul_ps (lanes (0.55f), pairsOf (r.level01 + i / 2)));
            __m128 y = _mm_add_ps (_mm_div_ps (_mm_mul_ps (lanes (0.88f), saturateRational (_mm_mul_ps (k, v))), k),
                                   _mm_mul_ps (lanes (0.12f), v));
            const __m128 m =
                clampLanes (_mm_div_ps (_mm_sub_ps (_mm_and_ps (y, magnitude), lanes (0.0015f)), lanes (0.018f)),
                            _mm_setzero_ps(), lanes (1.0f));
            y = _mm_mul_ps (y, _mm_add_ps (lanes (0.72f), _mm_mul_ps (lanes (0.28f), m)));
            _mm_store_ps (r.x + i, _mm_add_ps (v, _mm_mul_ps (_mm_sub_ps (y, v), lanes (amount))));
        }

        return;
    }
#endif

    for (int j = 0; j < r.n; ++j)
    {
        const float k = 1.65f + 0.55f * r.level01[j];

        for (int ch = 0; ch < 2; ++ch)
        {
            float& v = r.x[2 * j + ch];
            float y = 0.88f * zel::saturate (k * v, rational) / k + 0.12f * v;
            const float m = clamp01 ((std::abs (y) - 0.0015f) / 0.018f);
            y *= 0.72f + 0.28f * m;
            v += (y - v) * amount;
        }
    }
}

#ifdef ZEL_VOICING_IN_EIGHT
/** warmthPass's rational steps on four samples (both channels) at a time, as far as whole groups
    reach into the run's pairs of samples; returns the index into r.x where it stopped. */
ZEL_VOICING_EIGHT_TARGET int rationalWarmthInEight (Run& r, float k, float norm, float mix, float warmth) noexcept
{
    const __m256 kV = eightOf (k), normV = eightOf (norm), mixV = eightOf (mix), warmthV = eightOf (warmth);
    const int end = 2 * r.n;
    int i = 0;

    for (; i + 8 <= ((end + 3) & ~3); i += 8)
    {
        // Each sample's level in the lanes of its two channels.
        const __m128 levels = _mm_loadu_ps (r.level01 + i / 2);
        const __m256 level = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_unpacklo_ps (levels, levels)),
                                                   _mm_unpackhi_ps (levels, levels), 1);
        const __m256 v = _mm256_loadu_ps (r.x + i);
        const __m256 gain = _mm256_add_ps (
            eightOf (1.0f),
            _mm256_mul_ps (warmthV, _mm256_sub_ps (eightOf (0.12f), _mm256_mul_ps (eightOf (0.2f), level))));
        const __m256 y = _mm256_div_ps (saturateRationalEight (_mm256_mul_ps (kV, v)), normV);
        _mm256_storeu_ps (r.x + i, _mm256_mul_ps (gain, _mm256_add_ps (v, _mm256_mul_ps (_mm256_sub_ps (y, v), mixV))));
    }

    return i;
}
#endif

/** Warmth, only while the feedback is above unity. */
forcedinline void warmthPass (Run& r, float warmth, bool rational, bool inEight) noexcept
{
    const float k = 1.25f + 3.1f * warmth;
    const float norm = juce::jmax (zel::saturate (k, rational), 0.25f);
    const float mix = juce::jlimit (0.0f, 0.78f, 0.24f + 0.54f * warmth);

#if JUCE_USE_SSE_INTRINSICS
    if (rational)
    {
        const __m128 kV = _mm_set1_ps (k), normV = _mm_set1_ps (norm), mixV = _mm_set1_ps (mix);
        const __m128 warmthV = _mm_set1_ps (warmth);
        int i = 0;

#ifdef ZEL_VOICING_IN_EIGHT
        if (inEight)
            i = rationalWarmthInEight (r, k, norm, mix, warmth);
#else
        juce::ignoreUnused (inEight);
#endif

        for (; i < 2 * r.n; i += 4)
        {
            const __m128 v = _mm_load_ps (r.x + i);
            const __m128 gain =
                _mm_add_ps (_mm_set1_ps (1.0f),
                            _mm_mul_ps (warmthV,
                                        _mm_sub_ps (_mm_set1_ps (0.12f),
                                                    _mm_mul_ps (_mm_set1_ps (0.2f), pairsOf (r.level01 + i / 2)))));
            const __m128 y = _mm_div_ps (saturateRational (_mm_mul_ps (kV, v)), normV);
            _mm_store_ps (r.x + i, _mm_mul_ps (gain, _mm_add_ps (v, _mm_mul_ps (_mm_sub_ps (y, v), mixV))));
        }

        return;
    }
#endif

    for (int j = 0; j < r.n; ++j)
    {
        const float gain = 1.0f + warmth * (0.12f - 0.2f * r.level01[j]);

        for (int ch = 0; ch < 2; ++ch)
        {
            float& v = r.x[2 * j + ch];
            const float y = zel::saturate (k * v, rational) / norm;
            v = gain * (v + (y - v) * mix);
        }
    }
}

/** Six all-pass sections per channel, the right channel's sweep in anti-phase. */
forcedinline void phaserPass (Run& r, zel::VoicingState& state, float depth, const float* lfoPhase) noexcept
{
    constexpr float pi = juce::MathConstants<float>::pi;

#if JUCE_USE_SSE_INTRINSICS
    if constexpr (zel::simd::doublesAreSse2)
    {
        // Both channels in the lanes of one register, with the scalar steps below.
        const auto lanes = [] (float v) noexcept { return _mm_set1_ps (v); };
        constexpr size_t numSections = 6;
        __m128 sections[numSections];

        for (size_t k = 0; k < numSections; ++k)
            sections[k] = pairOf (state.phaserState[0][k], state.phaserState[1][k]);

        __m128 feedback = pairOf (state.phaserFeedback[0], state.phaserFeedback[1]);
        const __m128 feedbackGain = lanes (0.1f + 0.32f * depth), wet = lanes (0.35f + 0.5f * depth);

        for (int j = 0; j < r.n; ++j)
        {
            const __m128d angles = _mm_cvtps_pd (_mm_setr_ps (lfoPhase[j] + 0.0f, lfoPhase[j] + pi, 0.0f, 0.0f));
            const __m128 sine =
                _mm_cvtpd_ps (zel::simd::sinOfRadiansInDouble (zel::simd::Doubles::fromNative (angles)).value);
            const __m128 a = _mm_add_ps (
                lanes (0.18f), _mm_mul_ps (lanes (0.54f), _mm_add_ps (lanes (0.5f), _mm_mul_ps (lanes (0.5f), sine))));
            __m128 x = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (r.x + 2 * j)));
            __m128 u = _mm_add_ps (x, _mm_mul_ps (feedback, feedbackGain));

            for (auto& section : sections)
            {
                const __m128 y = _mm_sub_ps (section, _mm_mul_ps (a, u));
                section = _mm_add_ps (u, _mm_mul_ps (a, y));
                u = y;
            }

            feedback = _mm_mul_ps (lanes (0.45f), clampLanes (u, lanes (-1.0f), lanes (1.0f)));
            x = _mm_add_ps (x, _mm_mul_ps (wet, _mm_sub_ps (u, x)));
            _mm_storel_pi (reinterpret_cast<__m64*> (r.x + 2 * j), x);
        }

        for (size_t k = 0; k < numSections; ++k)
            storePair (sections[k], state.phaserState[0][k], state.phaserState[1][k]);

        storePair (feedback, state.phaserFeedback[0], state.phaserFeedback[1]);
        return;
    }
#endif

    for (int j = 0; j < r.n; ++j)
    {
        for (size_t ch = 0; ch < 2; ++ch)
        {
            float& x = r.x[2 * j + (int) ch];
            const float a = 0.18f + 0.54f * (0.5f + 0.5f * zel::sinOfRadians (lfoPhase[j] + (ch == 1 ? pi : 0.0f)));
            float u = x + state.phaserFeedback[ch] * (0.1f + 0.32f * depth);

            for (auto& section : state.phaserState[ch])
            {
                const float y = section - a * u;
                section = u + a * y;
                u = y;
            }

            state.phaserFeedback[ch] = 0.45f * juce::jlimit (-1.0f, 1.0f, u);
            x += (0.35f + 0.5f * depth) * (u - x);
        }
    }
}

/** False when no sample of the run mixes the saturation in: without the level's term its mix is
    the same for every sample. */
bool saturationMayMix (const zel::VoicingState::SlowTerms& t, const zel::VoicingRecord& rec) noexcept
{
    return t.levelMixTerm != 0.0f || clamp01 (0.0f + rec.saturationMixBase + t.driveMixTerm + t.overMixTerm) > 0.0001f;
}

#ifdef ZEL_VOICING_IN_EIGHT
/** One channel of saturationPass's rational step in eight lanes, the controls in split order. */
ZEL_VOICING_EIGHT_TARGET inline __m256 saturatedEight (__m256 v, __m256 mix, __m256 drive, __m256 on, const Run& r,
                                                       int j, bool biasOn) noexcept
{
    const __m256 y = biasOn
        ? _mm256_mul_ps (
            _mm256_sub_ps (saturateRationalEight (_mm256_mul_ps (_mm256_add_ps (splitOrderOf (r.bias + j), v), drive)),
                           splitOrderOf (r.biasOffset + j)),
            splitOrderOf (r.biasScale + j))
        : _mm256_div_ps (saturateRationalEight (_mm256_mul_ps (drive, v)), splitOrderOf (r.saturationNorm + j));
    const __m256 mixed = _mm256_add_ps (v, _mm256_mul_ps (_mm256_sub_ps (y, v), mix));
    return _mm256_or_ps (_mm256_and_ps (on, mixed), _mm256_andnot_ps (on, v));
}

/** saturationPass's rational steps eight samples at a time, as far as whole groups of eight reach
    into the padded run; returns where it stopped. */
ZEL_VOICING_EIGHT_TARGET int rationalSaturationInEight (Run& r, bool biasOn) noexcept
{
    const int padded = (r.n + 3) & ~3;
    int j = 0;

    for (; j + 8 <= padded; j += 8)
    {
        // Split within the halves: left holds samples j, j + 1, j + 4, j + 5, then j + 2, j + 3,
        // j + 6, j + 7 (the controls load in that order); unpacking puts them back in place.
        const __m256 a = _mm256_loadu_ps (r.x + 2 * j), b = _mm256_loadu_ps (r.x + 2 * j + 8);
        const __m256 mix = splitOrderOf (r.saturationMix + j), drive = splitOrderOf (r.saturationDrive + j);
        const __m256 on = _mm256_cmp_ps (mix, eightOf (0.0001f), _CMP_GT_OS);
        const __m256 left =
            saturatedEight (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)), mix, drive, on, r, j, biasOn);
        const __m256 right =
            saturatedEight (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)), mix, drive, on, r, j, biasOn);
        _mm256_storeu_ps (r.x + 2 * j, _mm256_unpacklo_ps (left, right));
        _mm256_storeu_ps (r.x + 2 * j + 8, _mm256_unpackhi_ps (left, right));
    }

    return j;
}
#endif

/** The saturation, with its bias taken out again (or its plain curve normalised). */
forcedinline void saturationPass (Run& r, bool biasOn, bool rational, bool inEight) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    if (rational)
    {
        int j = 0;

#ifdef ZEL_VOICING_IN_EIGHT
        if (inEight)
            j = rationalSaturationInEight (r, biasOn);
#else
        juce::ignoreUnused (inEight);
#endif

        // Four samples at a time, each channel in a register of its own, so that the controls
        // load as they lie.
        for (; j < r.n; j += 4)
        {
            const __m128 a = _mm_load_ps (r.x + 2 * j), b = _mm_load_ps (r.x + 2 * j + 4);
            const __m128 mix = _mm_load_ps (r.saturationMix + j), drive = _mm_load_ps (r.saturationDrive + j);
            const __m128 on = _mm_cmpgt_ps (mix, _mm_set1_ps (0.0001f));
            const auto saturated = [&] (__m128 v) noexcept
            {
                const __m128 y = biasOn
                    ? _mm_mul_ps (
                        _mm_sub_ps (saturateRational (_mm_mul_ps (_mm_add_ps (_mm_load_ps (r.bias + j), v), drive)),
                                    _mm_load_ps (r.biasOffset + j)),
                        _mm_load_ps (r.biasScale + j))
                    : _mm_div_ps (saturateRational (_mm_mul_ps (drive, v)), _mm_load_ps (r.saturationNorm + j));
                return selectLanes (on, _mm_add_ps (v, _mm_mul_ps (_mm_sub_ps (y, v), mix)), v);
            };
            const __m128 left = saturated (_mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
            const __m128 right = saturated (_mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
            _mm_store_ps (r.x + 2 * j, _mm_unpacklo_ps (left, right));
            _mm_store_ps (r.x + 2 * j + 4, _mm_unpackhi_ps (left, right));
        }

        return;
    }
#endif

    for (int j = 0; j < r.n; ++j)
    {
        const float mix = r.saturationMix[j];

        if (! (mix > 0.0001f))
            continue;

        const float drive = r.saturationDrive[j], bias = r.bias[j];

        for (int ch = 0; ch < 2; ++ch)
        {
            float& v = r.x[2 * j + ch];
            const float y = biasOn ? (zel::saturate ((bias + v) * drive, rational) - r.biasOffset[j]) * r.biasScale[j]
                                   : zel::saturate (drive * v, rational) / r.saturationNorm[j];
            v += (y - v) * mix;
        }
    }
}

/** Lo-Fi's saturation, with a fresh random bias per sample. */
/** juce::Random::nextFloat with its arithmetic step for step, on a copy of a generator's seed that
    goes back to the generator when the scope ends: the same draws, inline rather than a call each. */
class InlineRandom
{
public:
    explicit InlineRandom (juce::Random& generatorToFollow) noexcept
        : generator (generatorToFollow)
        , seed ((juce::uint64) generatorToFollow.getSeed())
    {
    }

    ~InlineRandom() { generator.setSeed ((juce::int64) seed); }

    InlineRandom (const InlineRandom&) = delete;
    InlineRandom& operator= (const InlineRandom&) = delete;

    float nextFloat() noexcept
    {
        seed = (seed * 0x5deece66dULL + 11) & 0xffffffffffffULL;
        const float result = static_cast<float> (static_cast<juce::uint32> (seed >> 16))
            / (static_cast<float> (std::numeric_limits<juce::uint32>::max()) + 1.0f);
        return result == 1.0f ? 1.0f - std::numeric_limits<float>::epsilon() : result;
    }

private:
    juce::Random& generator;
    juce::uint64 seed;
};

forcedinline void randomBiasSaturationPass (Run& r, juce::Random& generator, bool rational) noexcept
{
    // A bias within +-0.02, from the generator's value kept below 1.
    InlineRandom random (generator);
    const auto nextBias = [&random] { return (2.0f * juce::jmin (random.nextFloat(), 0.99999988f) - 1.0f) * 0.02f; };

#if JUCE_USE_SSE_INTRINSICS
    if (rational)
    {
        // The biases drawn first, in the order the samples take them (none where the mix is off);
        // then four samples of a channel at a time, with zel::biasedSaturate's arithmetic.
        alignas (16) float biasL[capacity], biasR[capacity];
        const int padded = (r.n + 3) & ~3;

        for (int j = 0; j < padded; ++j)
        {
            biasL[j] = biasR[j] = 0.0f;

            if (j < r.n && r.saturationMix[j] > 0.0001f)
            {
                biasL[j] = nextBias();
                biasR[j] = nextBias();
            }
        }

        const __m128 one = _mm_set1_ps (1.0f), zero = _mm_setzero_ps();

        for (int j = 0; j < r.n; j += 4)
        {
            const __m128 a = _mm_load_ps (r.x + 2 * j), b = _mm_load_ps (r.x + 2 * j + 4);
            const __m128 mix = _mm_load_ps (r.saturationMix + j), drive = _mm_load_ps (r.saturationDrive + j);
            const __m128 on = _mm_cmpgt_ps (mix, _mm_set1_ps (0.0001f));
            const auto saturated = [&] (__m128 v, __m128 bias) noexcept
            {
                const __m128 g = saturateRational (_mm_mul_ps (drive, bias));
                const __m128 h = saturateRational (_mm_mul_ps (drive, _mm_add_ps (v, bias)));
                const __m128 slope =
                    _mm_max_ps (_mm_set1_ps (0.05f), _mm_mul_ps (drive, _mm_sub_ps (one, _mm_mul_ps (g, g))));
                const __m128 y = _mm_div_ps (_mm_sub_ps (h, g), slope);
                const __m128 blended = _mm_add_ps (v, _mm_mul_ps (_mm_sub_ps (y, v), one));
                return selectLanes (on, _mm_add_ps (v, _mm_mul_ps (_mm_sub_ps (blended, v), mix)), v);
            };
            const __m128 biasLeft = _mm_load_ps (biasL + j), biasRight = _mm_load_ps (biasR + j);
            const __m128 left = saturated (_mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)), biasLeft);
            const __m128 right = saturated (_mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)), biasRight);
            _mm_store_ps (r.x + 2 * j, _mm_unpacklo_ps (left, right));
            _mm_store_ps (r.x + 2 * j + 4, _mm_unpackhi_ps (left, right));

            // A bias of exactly 0 takes the plain curve instead (rare): those samples again.
            const int plain = _mm_movemask_ps (
                _mm_and_ps (on, _mm_or_ps (_mm_cmpeq_ps (biasLeft, zero), _mm_cmpeq_ps (biasRight, zero))));

            if (plain != 0)
            {
                alignas (16) float inputs[8];
                _mm_store_ps (inputs, a);
                _mm_store_ps (inputs + 4, b);

                for (int k = 0; k < 4; ++k)
                {
                    const int i = j + k;
                    const float bias[2] { biasL[i], biasR[i] };

                    for (int ch = 0; ch < 2; ++ch)
                    {
                        if ((plain & (1 << k)) == 0 || bias[ch] != 0.0f)
                            continue;

                        const float d = r.saturationDrive[i], v = inputs[2 * k + ch];
                        const float y = zel::saturate (d * v, true) / juce::jmax (std::pow (d, 0.85f), 1.0f);
                        r.x[2 * i + ch] = v + (y - v) * r.saturationMix[i];
                    }
                }
            }
        }

        return;
    }
#endif

    for (int j = 0; j < r.n; ++j)
    {
        const float mix = r.saturationMix[j];

        if (! (mix > 0.0001f))
            continue;

        const float drive = r.saturationDrive[j];

        for (int ch = 0; ch < 2; ++ch)
        {
            float& v = r.x[2 * j + ch];
            const float n = nextBias();
            const float y = n == 0.0f ? zel::saturate (drive * v, rational) / juce::jmax (std::pow (drive, 0.85f), 1.0f)
                                      : zel::biasedSaturate (v, drive, n, 1.0f, rational);
            v += (y - v) * mix;
        }
    }
}

/** zel::quantise over the run, its word length worked out once. */
forcedinline void quantisePass (Run& r, float bits) noexcept
{
    const float q = (float) (1 << juce::jlimit (4, 24, (int) std::nearbyint (bits)));

#if JUCE_USE_SSE_INTRINSICS
    // std::round by truncation: a fraction of a half or more rounds away from zero, the sign
    // (of a zero too) stays; from 2^23 on every float is whole already.
    const __m128 scale = _mm_set1_ps (q), half = _mm_set1_ps (0.5f), one = _mm_set1_ps (1.0f);
    const __m128 signBit = _mm_castsi128_ps (_mm_set1_epi32 (int (0x80000000u)));
    const __m128 wholeFrom = _mm_set1_ps (8388608.0f);

    for (int i = 0; i < 2 * r.n; i += 4)
    {
        const __m128 a = _mm_mul_ps (_mm_load_ps (r.x + i), scale);
        const __m128 sign = _mm_and_ps (a, signBit);
        const __m128 magnitude = _mm_andnot_ps (signBit, a);
        const __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (magnitude));
        const __m128 up = _mm_and_ps (_mm_cmpge_ps (_mm_sub_ps (magnitude, whole), half), one);
        const __m128 rounded = _mm_or_ps (_mm_add_ps (whole, up), sign);
        const __m128 result = selectLanes (_mm_cmplt_ps (magnitude, wholeFrom), rounded, a);
        _mm_store_ps (r.x + i, _mm_div_ps (result, scale));
    }
#else
    for (int i = 0; i < 2 * r.n; ++i)
        r.x[i] = std::round (r.x[i] * q) / q;
#endif
}

/** Sample hold: Lo-Fi takes a new sample every 8 samples at Tone 0, every 2 at Tone 100. */
forcedinline void holdPass (Run& r, zel::VoicingState& state, const zel::VoicingRecord& rec, float tone01) noexcept
{
    const float hf = rec.holdFactor + (1.0f - rec.holdFactor) * tone01;
    const int period = (int) hf + 1;

    // zel::quantise, its word length worked out once.
    const bool quantised = rec.bits < 23.5f;
    const float q = (float) (1 << juce::jlimit (4, 24, (int) std::nearbyint (rec.bits)));

    for (int j = 0; j < r.n; ++j)
    {
        for (size_t ch = 0; ch < 2; ++ch)
        {
            float& x = r.x[2 * j + (int) ch];

            if (++state.holdCounter[ch] >= period)
            {
                state.holdCounter[ch] = 0;
                state.heldSample[ch] = quantised ? std::round (x * q) / q : x;
            }

            x = state.heldSample[ch];
        }
    }
}

/** The Quartz shaper: a sine fold whose frequency and blend grow with Drive, two peaking
    sections, a 20 Hz high-pass and a two-pole low-pass, in double precision. */
forcedinline void quartzPass (Run& r, zel::VoicingState& state, float amount) noexcept
{
    const double f = (juce::jlimit (0.0, 1.0, (double) amount) + 0.2) * 0.7;
    const double g = 63.0 * f * f + 1.0;
    const double rootG = std::sqrt (g);
    const auto& p1 = state.peaking1;
    const auto& p2 = state.peaking2;
    const double highPassPole = state.highPassPole, lowPassCoefficient = state.lowPassCoefficient;

#if JUCE_USE_SSE_INTRINSICS
    if constexpr (zel::simd::doublesAreSse2)
    {
        // Both channels in the two lanes of a register, with the scalar steps below.
        const auto lanes = [] (double v) noexcept { return _mm_set1_pd (v); };
        const auto add = [] (__m128d a, __m128d b) noexcept { return _mm_add_pd (a, b); };
        const auto sub = [] (__m128d a, __m128d b) noexcept { return _mm_sub_pd (a, b); };
        const auto mul = [] (__m128d a, __m128d b) noexcept { return _mm_mul_pd (a, b); };

        double* stL = state.biquadStates.data();
        double* stR = stL + 8;
        __m128d st[8];

        for (size_t i = 0; i < 8; ++i)
            st[i] = _mm_setr_pd (stL[i], stR[i]);

        const __m128d fV = lanes (f), gV = lanes (g), rootGV = lanes (rootG), blend = lanes (0.95);
        const __m128d a0 = lanes (p1[0]), a1 = lanes (p1[1]), a2 = lanes (p1[2]), a3 = lanes (p1[3]),
                      a4 = lanes (p1[4]);
        const __m128d b0 = lanes (p2[0]), b1 = lanes (p2[1]), b2 = lanes (p2[2]), b3 = lanes (p2[3]),
                      b4 = lanes (p2[4]);
        const __m128d pole = lanes (highPassPole), smoothing = lanes (lowPassCoefficient);
        const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
        const __m128d largest = lanes (std::numeric_limits<double>::max());

        for (int j = 0; j < r.n; ++j)
        {
            const __m128d x =
                _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (r.x + 2 * j))));
            const __m128d finite = _mm_cmple_pd (_mm_and_pd (x, magnitude), largest);
            const __m128d e = _mm_and_pd (_mm_min_pd (lanes (8.0), _mm_max_pd (lanes (-8.0), x)), finite);

            // zel::sinOfWideRadians: whole turns off (rounded by a truncating conversion), then the sine.
            const __m128d angle = mul (gV, e);
            const __m128d t = mul (angle, lanes (0.15915494309189535));
            const __m128d half = _mm_or_pd (_mm_and_pd (_mm_cmpge_pd (t, _mm_setzero_pd()), lanes (0.5)),
                                            _mm_andnot_pd (_mm_cmpge_pd (t, _mm_setzero_pd()), lanes (-0.5)));
            const __m128d turns = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (add (t, half)));
            const __m128d reduced = sub (sub (angle, mul (turns, lanes (6.28318530717958623))),
                                         mul (turns, lanes (2.4492935982947064e-16)));
            const __m128d sine = zel::simd::sinOfRadiansInDouble (zel::simd::Doubles::fromNative (reduced)).value;
            const __m128d h = add (e, mul (mul (sub (_mm_div_pd (sine, rootGV), e), blend), fV));

            const __m128d m = add (mul (a0, h), st[0]);
            st[0] = add (sub (mul (a1, h), mul (a3, m)), st[1]);
            st[1] = sub (mul (a2, h), mul (a4, m));
            const __m128d o = add (mul (b0, m), st[2]);
            st[2] = add (sub (mul (b1, m), mul (b3, o)), st[3]);
            st[3] = sub (mul (b2, m), mul (b4, o));

            const __m128d v = add (mul (pole, st[5]), sub (o, st[4]));
            st[4] = o;
            st[5] = v;

            st[6] = add (st[6], mul (sub (v, st[6]), smoothing));
            st[7] = add (st[7], mul (sub (st[6], st[7]), smoothing));

            const __m128d out = _mm_min_pd (lanes (3.2), _mm_max_pd (lanes (-3.2), st[7]));
            _mm_storel_pi (reinterpret_cast<__m64*> (r.x + 2 * j), _mm_cvtpd_ps (out));
        }

        for (size_t i = 0; i < 8; ++i)
        {
            // As below: kept clean of what can't arise.
            _mm_storel_pd (stL + i, _mm_and_pd (st[i], _mm_cmple_pd (_mm_and_pd (st[i], magnitude), largest)));
            _mm_storeh_pd (stR + i, _mm_and_pd (st[i], _mm_cmple_pd (_mm_and_pd (st[i], magnitude), largest)));
        }

        return;
    }
#endif

    for (int ch = 0; ch < 2; ++ch)
    {
        double* st = state.biquadStates.data() + 8 * ch;

        for (int j = 0; j < r.n; ++j)
        {
            const float x = r.x[2 * j + ch];
            const double e = std::isfinite (x) ? juce::jlimit (-8.0, 8.0, (double) x) : 0.0;
            const double h = e + (zel::sinOfWideRadians (g * e) / rootG - e) * 0.95 * f;

            const double m = p1[0] * h + st[0];
            st[0] = p1[1] * h - p1[3] * m + st[1];
            st[1] = p1[2] * h - p1[4] * m;
            const double o = p2[0] * m + st[2];
            st[2] = p2[1] * m - p2[3] * o + st[3];
            st[3] = p2[2] * m - p2[4] * o;

            const double v = highPassPole * st[5] + (o - st[4]);
            st[4] = o;
            st[5] = v;

            st[6] += (v - st[6]) * lowPassCoefficient;
            st[7] += (st[6] - st[7]) * lowPassCoefficient;

            r.x[2 * j + ch] = (float) juce::jlimit (-3.2, 3.2, st[7]);
        }

        // The input is finite and limited and the sections are stable, so a state can only stop
        // being finite if it already was; kept clean all the same.
        for (int i = 0; i < 8; ++i)
            if (! std::isfinite (st[i]))
                st[i] = 0.0;
    }
}

/** The ceiling: a soft limit above the Overdrive's ceiling, then a hard one at +-3.2. */
forcedinline void ceilingPass (Run& r, float limit, bool rational) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    if (rational)
    {
        const __m128 limits = _mm_set1_ps (limit);
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

        for (int i = 0; i < 2 * r.n; i += 4)
        {
            __m128 v = _mm_load_ps (r.x + i);
            const __m128 over = _mm_cmpgt_ps (_mm_and_ps (v, magnitude), limits);

            // Mostly nothing reaches the ceiling.
            if (_mm_movemask_ps (over) != 0)
                v = selectLanes (over, _mm_mul_ps (saturateRational (_mm_div_ps (v, limits)), limits), v);

            _mm_store_ps (r.x + i, clampLanes (finiteOrZero (v), _mm_set1_ps (-3.2f), _mm_set1_ps (3.2f)));
        }

        return;
    }
#endif

    for (int i = 0; i < 2 * r.n; ++i)
    {
        float v = r.x[i];

        if (std::abs (v) > limit)
            v = zel::saturate (v / limit, rational) * limit;

        r.x[i] = juce::jlimit (-3.2f, 3.2f, finiteOr (v, 0.0f));
    }
}
/** The voicing of a run (see TypeVoicing::voiceRun), on the voicing's loop coefficients and
    random numbers; inEight lets the passes that can take eight samples at a time in AVX lanes. */
forcedinline bool voiceRunBody (zel::VoicingState& state, const zel::DelayTypeTables& tables, const zel::LoopSample& s,
                                const zel::VoicingRun& in, float c20, float c1, juce::Random& random, bool eightLanes,
                                bool sixteenLanes) noexcept
{
    using namespace zel;
    jassert (in.length >= 1 && in.length <= capacity);

    // Local copies: no store of the passes can alias them.
    const int type = tables.type;
    const VoicingRecord rec = *tables.record;
    const DelayTypeConstants constants = *tables.constants;
    const bool rational = s.rational;
    auto& t = state.slowTerms;
    updateSlowTerms (t, type, rec, constants, s);

    Run r;
    r.n = in.length;
    computeControls (r, t, type, rec, constants, s, in.level, rational, eightLanes, sixteenLanes);
    filterPass (r, state, t, type, rec, constants, s, in);

    // The samples that pad the run to whole registers (of two or four samples) are silent.
    for (int i = 2 * r.n; i < 2 * ((r.n + 3) & ~3); ++i)
        r.x[i] = 0.0f;

    if (constants.companderAmount > 0.0001f)
        companderPass (r, constants.companderAmount, rational);

    if (t.warmth > 0.0001f)
        warmthPass (r, t.warmth, rational, eightLanes);

    if (rec.phasey)
        phaserPass (r, state, type == zel::phasey ? clamp01 (1.15f * s.depth + 0.08f) : s.depth, in.lfoPhase);

    if (type == zel::loFi)
        randomBiasSaturationPass (r, random, rational);
    else if (saturationMayMix (t, rec))
        saturationPass (r, constants.biasAmount > 0.0001f, rational, eightLanes);

    if (rec.bits < 23.5f)
        quantisePass (r, rec.bits);

    if (rec.holdFactor > 1.5f)
        holdPass (r, state, rec, t.tone01);

    if (type == zel::quartz)
        quartzPass (r, state, s.drive / 100.0f);

    ceilingPass (r, t.ceiling, rational);

    // The loop keeps the level the read had before the voicing, so saturation and EQ don't
    // change how fast the repeats decay.
    const bool stereo = s.stereo;
    const float floor = type == quartz ? 0.0625f : 0.5f;
    const float makeup = ((constants.driveMakeupMax - 1.0f) * clamp01 (s.drive / 100.0f) + 1.0f) * constants.analogTrim;
    const float c20Local = c20, c1Local = c1;
    float inputPower = state.inputPower, outputPower = state.outputPower, loopNormaliser = state.loopNormaliser;
    alignas (16) float normaliser[capacity];
    bool tilted = false;

#if JUCE_USE_SSE_INTRINSICS
    if (stereo)
    {
        // Both powers side by side in lanes 0 and 1; their ratio's root, limited, is the sample's
        // target, which the normaliser follows in the same loop, so that the two chains overlap.
        // A run with a tilt has its lanes out in the loop too, the wet ones through the tilt (with
        // ToneTilt's steps), a third chain beside the two.
        __m128 powers = _mm_setr_ps (inputPower, outputPower, 0.0f, 0.0f);
        const __m128 smoothing = _mm_set1_ps (c20Local);
        const __m128 floorLane = _mm_set_ss (floor), ceilingLane = _mm_set_ss (2.0f);

        const auto normalise = [&] (auto withTilt) noexcept
        {
            constexpr bool tilting = decltype (withTilt)::value;
            const TiltRun tilt = tilting ? *in.tilt : TiltRun {};
            const __m128 gain = _mm_set1_ps (makeup), pole = _mm_set1_ps (tilt.crossover);
            const __m128 high = _mm_set1_ps (tilt.highGain), lowGain = _mm_set1_ps (tilt.lowGain);
            const __m128 comp = _mm_set1_ps (tilt.comp);
            __m128 low = tilting ? pairOf ((*tilt.lowState)[0], (*tilt.lowState)[1]) : _mm_setzero_ps();

            for (int j = 0; j < r.n; ++j)
            {
                const __m128 reads = _mm_unpacklo_ps (_mm_load_ss (in.readL + j), _mm_load_ss (in.readR + j));
                const __m128 voiced = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (r.x + 2 * j)));
                const __m128 lanes = _mm_unpacklo_ps (reads, voiced); // inL, y0, inR, y1
                const __m128 squares = _mm_mul_ps (lanes, lanes);
                const __m128 power =
                    _mm_mul_ps (_mm_add_ps (squares, _mm_movehl_ps (squares, squares)), _mm_set1_ps (0.5f));
                powers = _mm_add_ps (powers, _mm_mul_ps (_mm_sub_ps (power, powers), smoothing));
                const __m128 terms = _mm_add_ps (powers, _mm_set1_ps (1.0e-10f));
                const __m128 root =
                    _mm_sqrt_ss (_mm_div_ss (terms, _mm_shuffle_ps (terms, terms, _MM_SHUFFLE (1, 1, 1, 1))));
                const float sampleTarget = _mm_cvtss_f32 (_mm_min_ss (ceilingLane, _mm_max_ss (floorLane, root)));
                loopNormaliser += (sampleTarget - loopNormaliser) * c1Local;

                if constexpr (tilting)
                {
                    const __m128 x = finiteOrZero (_mm_mul_ps (gain, voiced));
                    low = _mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (x, low), pole));
                    const __m128 y = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (x, low), high), _mm_mul_ps (lowGain, low));
                    const __m128 wet = _mm_mul_ps (finiteOrZero (y), comp);
                    const __m128 loop = _mm_mul_ps (_mm_set1_ps (loopNormaliser), voiced);
                    _mm_store_ss (in.wetL + j, wet);
                    _mm_store_ss (in.wetR + j, _mm_shuffle_ps (wet, wet, _MM_SHUFFLE (1, 1, 1, 1)));
                    _mm_store_ss (in.loopL + j, loop);
                    _mm_store_ss (in.loopR + j, _mm_shuffle_ps (loop, loop, _MM_SHUFFLE (1, 1, 1, 1)));
                }
                else
                {
                    normaliser[j] = loopNormaliser;
                }
            }

            if constexpr (tilting)
                storePair (low, (*tilt.lowState)[0], (*tilt.lowState)[1]);
        };

        tilted = in.tilt != nullptr;

        if (tilted)
            normalise (std::true_type {});
        else
            normalise (std::false_type {});

        storePair (powers, inputPower, outputPower);
    }
    else
#endif
    {
        alignas (16) float inputTerm[capacity], outputTerm[capacity], target[capacity];

        for (int j = 0; j < r.n; ++j)
        {
            const float inL = in.readL[j], inR = in.readR[j];
            const float y0 = r.x[2 * j], y1 = r.x[2 * j + 1];
            const float inPower = stereo ? (inL * inL + inR * inR) * 0.5f : inL * inL;
            const float outPower = stereo ? (y0 * y0 + y1 * y1) * 0.5f : y0 * y0;
            inputPower += (inPower - inputPower) * c20Local;
            outputPower += (outPower - outputPower) * c20Local;
            inputTerm[j] = inputPower + 1.0e-10f;
            outputTerm[j] = outputPower + 1.0e-10f;
        }

#if JUCE_USE_SSE_INTRINSICS
        const int padded = (r.n + 3) & ~3;

        for (int j = r.n; j < padded; ++j)
            inputTerm[j] = outputTerm[j] = 1.0f;

        for (int j = 0; j < padded; j += 4)
        {
            const __m128 root = _mm_sqrt_ps (_mm_div_ps (_mm_load_ps (inputTerm + j), _mm_load_ps (outputTerm + j)));
            _mm_store_ps (target + j, clampLanes (root, _mm_set1_ps (floor), _mm_set1_ps (2.0f)));
        }
#else
        for (int j = 0; j < r.n; ++j)
            target[j] = juce::jlimit (floor, 2.0f, std::sqrt (inputTerm[j] / outputTerm[j]));
#endif

        for (int j = 0; j < r.n; ++j)
        {
            loopNormaliser += (target[j] - loopNormaliser) * c1Local;
            normaliser[j] = loopNormaliser;
        }
    }

    // The lanes out: the channels apart again, the wet ones with the drive's make-up gain.
    int j = tilted ? r.n : 0;

#if JUCE_USE_SSE_INTRINSICS
    for (const __m128 gain = _mm_set1_ps (makeup); j + 4 <= r.n; j += 4)
    {
        const __m128 a = _mm_load_ps (r.x + 2 * j), b = _mm_load_ps (r.x + 2 * j + 4);
        const __m128 left = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 right = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        const __m128 loopGain = _mm_load_ps (normaliser + j);
        _mm_storeu_ps (in.wetL + j, _mm_mul_ps (gain, left));
        _mm_storeu_ps (in.wetR + j, _mm_mul_ps (gain, right));
        _mm_storeu_ps (in.loopL + j, _mm_mul_ps (loopGain, left));
        _mm_storeu_ps (in.loopR + j, _mm_mul_ps (loopGain, right));
    }
#endif

    for (; j < r.n; ++j)
    {
        const float y0 = r.x[2 * j], y1 = r.x[2 * j + 1];
        in.wetL[j] = makeup * y0;
        in.wetR[j] = makeup * y1;
        in.loopL[j] = normaliser[j] * y0;
        in.loopR[j] = normaliser[j] * y1;
    }

    state.inputPower = inputPower;
    state.outputPower = outputPower;
    state.loopNormaliser = loopNormaliser;
    return tilted;
}

#ifdef ZEL_VOICING_IN_EIGHT
/** voiceRunBody compiled for AVX: the same steps (VEX-encoded), with the eight-lane passes;
    inSixteen lets the drives' powers take AVX-512 lanes. */
ZEL_VOICING_EIGHT_TARGET bool voiceRunInEight (zel::VoicingState& state, const zel::DelayTypeTables& tables,
                                               const zel::LoopSample& s, const zel::VoicingRun& in, float c20, float c1,
                                               juce::Random& random, bool inSixteen) noexcept
{
    return voiceRunBody (state, tables, s, in, c20, c1, random, true, inSixteen);
}
#endif
} // namespace

bool zel::TypeVoicing::voiceRun (VoicingState& state, const DelayTypeTables& tables, const LoopSample& s,
                                 const VoicingRun& in) noexcept
{
#ifdef ZEL_VOICING_IN_EIGHT
    if (eightLanes)
        return voiceRunInEight (state, tables, s, in, c20, c1, random, sixteenLanes);
#endif

    return voiceRunBody (state, tables, s, in, c20, c1, random, false, false);
}
