/*
 * Builds the early part of a stereo reverb and its feedback sections. earlyTaps (per sample) and
 * earlyRun (per block) turn a stereo input into weighted tap sums eL/eR and an eight-value routed
 * vector E. Four diffusion stages each read eight delays, mix them through a signed, permuted fast
 * Walsh-Hadamard transform and blend the result with their input. The pattern section crossfades
 * between two EarlyPatternUnit instances when its setting changes, and a four-line loop feeds back
 * through a Hadamard mix with one-pole damping until a hold count or 256 quiet samples clear it.
 * Every delay-reading part caches a whole/fraction split of its lengths and reads rows ahead once
 * the lines are full enough, falling back to switch reads while a length crossfades; the run forms
 * return false or drop to per-sample calls when their preconditions fail.
 */
#include "reverb/EarlyLateReverb.h"

#include "dsp/DspMath.h"
#include "reverb/ReverbMath.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
// A quarter turn, used as the angle range of the pattern crossfade.
constexpr float halfPi = 1.5707963267948966f;

// clang-format off
    /** Early tap i (0 = the undelayed input): which injection element feeds each of the eight
        routed values, and which of them are negated (bit j). */
    constexpr std::uint8_t earlyRoutes[9][8] {
        { 0, 1, 2, 3, 4, 5, 6, 7 },
        { 3, 6, 1, 4, 7, 2, 5, 0 },
        { 5, 0, 3, 6, 1, 4, 7, 2 },
        { 2, 7, 4, 1, 6, 3, 0, 5 },
        { 7, 2, 5, 0, 3, 6, 1, 4 },
        { 4, 1, 6, 3, 0, 5, 2, 7 },
        { 1, 4, 7, 2, 5, 0, 3, 6 },
        { 6, 3, 0, 5, 2, 7, 4, 1 },
        { 2, 5, 0, 7, 4, 1, 6, 3 },
    };
    constexpr std::uint8_t earlySigns[9] { 0x00, 0x69, 0xB4, 0x3C, 0xD2, 0x96, 0x5A, 0xC3, 0x6D };

    /** The injection vector of (L, R) is (L, R, L, R, -R, -L, -R, -L) / 2: each element takes one
        side only. */
    constexpr float fromLeft[8] { 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, -0.5f, 0.0f, -0.5f };
    // For every element k exactly one of fromLeft[k] and fromRight[k] is nonzero, which lets
    // earlyRun read one side only per route.
    constexpr float fromRight[8] { 0.0f, 0.5f, 0.0f, 0.5f, -0.5f, 0.0f, -0.5f, 0.0f };

    // One mask per diffusion stage; signedScale tests bit i of it.
    constexpr std::uint8_t diffusionSigns[4] { 0xB2, 0x6D, 0xD4, 0x39 };

    /** The transform's 1/sqrt 8 with each stage's signs (element i negated when bit i is set). */
    constexpr float signedScale (int stage, int i)
    {
        return ((diffusionSigns[stage] >> i) & 1) != 0 ? -0.35355338f : 0.35355338f;
    }
    // Every entry is plus or minus 1/sqrt 8, built at compile time so mixStage can load a stage's
    // row as two four-float vectors.
    constexpr float diffusionScale[4][8] {
        { signedScale (0, 0), signedScale (0, 1), signedScale (0, 2), signedScale (0, 3),
          signedScale (0, 4), signedScale (0, 5), signedScale (0, 6), signedScale (0, 7) },
        { signedScale (1, 0), signedScale (1, 1), signedScale (1, 2), signedScale (1, 3),
          signedScale (1, 4), signedScale (1, 5), signedScale (1, 6), signedScale (1, 7) },
        { signedScale (2, 0), signedScale (2, 1), signedScale (2, 2), signedScale (2, 3),
          signedScale (2, 4), signedScale (2, 5), signedScale (2, 6), signedScale (2, 7) },
        { signedScale (3, 0), signedScale (3, 1), signedScale (3, 2), signedScale (3, 3),
          signedScale (3, 4), signedScale (3, 5), signedScale (3, 6), signedScale (3, 7) },
    };
    // Each row is a permutation of 0..7; as constexpr it can supply the template arguments of
    // pickFour.
    constexpr std::uint8_t diffusionPerms[4][8] {
        { 0, 3, 6, 1, 4, 7, 2, 5 },
        { 5, 0, 3, 6, 1, 4, 7, 2 },
        { 2, 7, 4, 1, 6, 3, 0, 5 },
        { 7, 2, 5, 0, 3, 6, 1, 4 },
    };

    // Row j weights H[j] into the eight loop outputs; in every row the last four entries negate
    // the first four, so out[4 + i] is exactly -out[i].
    constexpr float loopMix[4][8] {
        { 1.0f, 0.7f, -0.3f, 0.5f, -1.0f, -0.7f, 0.3f, -0.5f },
        { 0.5f, -1.0f, 0.7f, -0.3f, -0.5f, 1.0f, -0.7f, 0.3f },
        { -0.3f, 0.5f, 1.0f, 0.7f, 0.3f, -0.5f, -1.0f, -0.7f },
        { 0.7f, -0.3f, 0.5f, -1.0f, -0.7f, 0.3f, -0.5f, 1.0f },
    };
    // A permutation of 0..7 giving which of the first eight outputs each of out[8..15] repeats.
    constexpr int loopSecondHalf[8] { 3, 6, 1, 4, 7, 2, 5, 0 };
// clang-format on

#if ZEL_REVERB_MATH_SSE
/** Elements a and b of the eight in lo and hi, in lanes 0 and 2. */
template <int a, int b> [[gnu::always_inline]] inline __m128 pickTwo (__m128 lo, __m128 hi) noexcept
{
    // Lanes 1 and 3 take lane 0 of their sources and are discarded by pickFour; a < 4 picks lo or
    // hi at compile time.
    return _mm_shuffle_ps (a < 4 ? lo : hi, b < 4 ? lo : hi, _MM_SHUFFLE (0, b % 4, 0, a % 4));
}

/** Elements a, b, c and d of the eight in lo and hi, in that order. */
template <int a, int b, int c, int d> [[gnu::always_inline]] inline __m128 pickFour (__m128 lo, __m128 hi) noexcept
{
    // _MM_SHUFFLE (2, 0, 2, 0) keeps lanes 0 and 2 of each pair, giving a, b, c, d in lanes 0 to
    // 3.
    return _mm_shuffle_ps (pickTwo<a, b> (lo, hi), pickTwo<c, d> (lo, hi), _MM_SHUFFLE (2, 0, 2, 0));
}
#endif

/** A diffusion stage after its reads r: fwht8 (unscaled butterflies of spans 1, 2 and 4), each
    element times the stage's signed 1/sqrt 8, the stage's permutation, and the blend with the input:
    out i = in i + (y i - in i) blend with y i the element perm[i]. */
template <int stage>
[[gnu::always_inline]] inline void mixStage (const float r[8], const float in[8], float out[8], float blend) noexcept
{
#if ZEL_REVERB_MATH_SSE
    // The same additions as the scalar form, four lanes at a time; x + (-y) is exactly x - y.
    const auto negative = [] (bool a, bool b, bool c, bool d)
    {
        // Only the sign bit set, so xor with it negates that lane and leaves the others untouched.
        const auto bit = [] (bool n) { return n ? (int) 0x80000000u : 0; };
        return _mm_castsi128_ps (_mm_set_epi32 (bit (d), bit (c), bit (b), bit (a)));
    };
    const __m128 oddNegative = negative (false, true, false, true);
    const __m128 upperNegative = negative (false, false, true, true);
    const auto spans12 = [&] (__m128 x)
    {
        // Span 1: (x0, x0, x2, x2) + (x1, -x1, x3, -x3) gives a0..a3 of the scalar form.
        x = _mm_add_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (2, 2, 0, 0)),
                        _mm_xor_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (3, 3, 1, 1)), oddNegative));
        // Span 2: (a0, a1, a0, a1) + (a2, a3, -a2, -a3) gives b0, b1, b2, b3.
        return _mm_add_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 0, 1, 0)),
                           _mm_xor_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (3, 2, 3, 2)), upperNegative));
    };
    // lo holds the four-point transform of r[0..3], hi that of r[4..7].
    const __m128 lo = spans12 (_mm_loadu_ps (r)), hi = spans12 (_mm_loadu_ps (r + 4));
    // Span 4: lo + hi is h[0..3], lo - hi is h[4..7]; each is scaled by the unpermuted element's
    // signed scale, as the scalar form does.
    const __m128 hLow = _mm_mul_ps (_mm_add_ps (lo, hi), _mm_loadu_ps (diffusionScale[stage]));
    const __m128 hHigh = _mm_mul_ps (_mm_sub_ps (lo, hi), _mm_loadu_ps (diffusionScale[stage] + 4));
    constexpr const std::uint8_t* perm = diffusionPerms[stage];
    // Both halves of y are gathered in perm order, so y[q] lane n is element perm[4q + n].
    const __m128 y[2] { pickFour<perm[0], perm[1], perm[2], perm[3]> (hLow, hHigh),
                        pickFour<perm[4], perm[5], perm[6], perm[7]> (hLow, hHigh) };
    const __m128 b = _mm_set1_ps (blend);

    for (int q = 0; q < 2; ++q)
    {
        const __m128 x = _mm_loadu_ps (in + 4 * q);
        // Blend 0 passes the input and 1 gives the mixed value; for example in 1, y -1 and blend
        // 0.25 give 1 + (-2)(0.25) = 0.5.
        _mm_storeu_ps (out + 4 * q, _mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (y[q], x), b)));
    }
#else
    // Span-1 butterflies on adjacent pairs.
    const float a0 = r[0] + r[1], a1 = r[0] - r[1], a2 = r[2] + r[3], a3 = r[2] - r[3];
    const float a4 = r[4] + r[5], a5 = r[4] - r[5], a6 = r[6] + r[7], a7 = r[6] - r[7];
    // Span-2 butterflies within each group of four.
    const float b0 = a0 + a2, b2 = a0 - a2, b1 = a1 + a3, b3 = a1 - a3;
    const float b4 = a4 + a6, b6 = a4 - a6, b5 = a5 + a7, b7 = a5 - a7;
    // Span-4 butterflies, unscaled; the 1/sqrt 8 comes with the sign below.
    const float h[8] { b0 + b4, b1 + b5, b2 + b6, b3 + b7, b0 - b4, b1 - b5, b2 - b6, b3 - b7 };

    for (int i = 0; i < 8; ++i)
    {
        const int k = diffusionPerms[stage][i];
        // The scale is indexed by k, so the sign belongs to the element before the permutation
        // moves it.
        const float y = h[k] * diffusionScale[stage][k];
        out[i] = in[i] + (y - in[i]) * blend;
    }
#endif
}
} // namespace

//==============================================================================
void EarlyLateReverb::earlyTaps (float pL, float pR, float diffusion, float& eL, float& eR, float E[8]) noexcept
{
    const float density = value (earlyDensityIndex);
    // A non-finite diffusion counts as 0; g = dif squared times density, e.g. diffusion 0.5 and
    // density 0.8 give g = 0.2.
    const float dif = std::isfinite (diffusion) ? std::clamp (diffusion, 0.0f, 1.0f) : 0.0f;
    const float g = dif * dif * std::clamp (density, 0.0f, 1.0f);
    const float direct = value (directWeightIndex);

    // True when any tap switch on either side is crossfading; only scanned while switchesMoving is
    // set.
    bool switching = false;
    if (switchesMoving)
        for (const auto& tap : earlyTapSwitches)
            switching = switching || tap[0].crossfading || tap[1].crossfading;

    // With g at or below 1e-6 and no crossfade the taps add nothing: the input still goes into
    // both tap lines so they stay filled, passes out as eL/eR, and E is the injection of the input
    // alone.
    if (g <= 1.0e-6f && ! switching)
    {
        // This path consumes no rows while the lines advance, so keeping the cursor would later
        // serve rows aimed at older samples; resetting forces a fresh block.
        tapReads.aheadPosition = TapReads::aheadLength; // the rows follow the writes
        earlyTapLines[0].write (pL);
        earlyTapLines[1].write (pR);
        eL = pL;
        eR = pR;
        stereoInjection (pL, pR, E);
        return;
    }

    // Index 0 is the undelayed input with time 0; indices 1 to 8 are the taps.
    float L[9], R[9], T[9];
    L[0] = pL;
    R[0] = pR;
    T[0] = 0.0f;

    // Skipped while switching, since the switches then do the reading and the split would be taken
    // from lengths in motion.
    if (! switching && ! tapReads.valid)
    {
        // The tap times only move with a program or size change: split the reads once.
        tapReads.needed = 0;

        for (int i = 0; i < 8; ++i)
        {
            float t = value (earlyTapTimeIndex + i);
            t = std::isfinite (t) ? t : 1.0f;
            // The stored time, used for the weights, is at least one sample; a non-finite time
            // becomes 1.
            tapReads.time[i] = std::max (t, 1.0f);
            const float o = earlyTapOffsets[i];
            // Left reads t + o and right t - o, spreading each tap's sides apart: t 400 and o 3
            // give 403 and 397 before limitDelay, and 403.25 would split into whole 403 and
            // fraction 0.25.
            const float l = earlyTapLines[0].limitDelay (t + o), r = earlyTapLines[1].limitDelay (t - o);
            tapReads.whole[i] = (int) l;
            tapReads.fraction[i] = l - (float) tapReads.whole[i];
            tapReads.whole[8 + i] = (int) r;
            tapReads.fraction[8 + i] = r - (float) tapReads.whole[8 + i];
            // needed is one more than the largest whole delay of any of the sixteen reads (left in
            // whole[0..7], right in whole[8..15]).
            tapReads.needed = std::max ({ tapReads.needed, tapReads.whole[i] + 1, tapReads.whole[8 + i] + 1 });
        }

        // A block of aheadLength rows can be read now only if every tap reaches back at least that
        // far, so each row's samples are already written.
        tapReads.canReadAhead =
            *std::min_element (std::begin (tapReads.whole), std::end (tapReads.whole)) >= TapReads::aheadLength;
        tapReads.aheadPosition = TapReads::aheadLength;
        tapReads.valid = true;
    }

    // Both tap lines are written on every sample, so they hold the same count.
    if (! switching && earlyTapLines[0].getFilled() >= tapReads.needed)
    {
        auto& rows = tapReads;

        // The previous block is used up (or was reset): read the next aheadLength rows of both
        // sides.
        if (rows.aheadPosition == TapReads::aheadLength && rows.canReadAhead)
        {
            readRowsAhead<8, TapReads::aheadLength> (earlyTapLines[0], rows.whole, rows.fraction, rows.aheadLeft);
            readRowsAhead<8, TapReads::aheadLength> (earlyTapLines[1], rows.whole + 8, rows.fraction + 8,
                                                     rows.aheadRight);
            rows.aheadPosition = 0;
        }

        // When canReadAhead is false the cursor stays at aheadLength and each sample reads
        // directly with readKnown.
        if (rows.aheadPosition < TapReads::aheadLength)
        {
            const float* left = rows.aheadLeft[rows.aheadPosition];
            const float* right = rows.aheadRight[rows.aheadPosition];
            ++rows.aheadPosition;

            for (int i = 1; i <= 8; ++i)
            {
                T[i] = rows.time[i - 1];
                L[i] = left[i - 1];
                R[i] = right[i - 1];
            }
        }
        else
        {
            for (int i = 1; i <= 8; ++i)
            {
                T[i] = tapReads.time[i - 1];
                L[i] = earlyTapLines[0].readKnown (tapReads.whole[i - 1], tapReads.fraction[i - 1]);
                // Right reads sit at 8 + (i - 1), that is 7 + i.
                R[i] = earlyTapLines[1].readKnown (tapReads.whole[7 + i], tapReads.fraction[7 + i]);
            }
        }
    }
    else
    {
        // Rows read ahead would be stale once the switches take over.
        tapReads.aheadPosition = TapReads::aheadLength;

        for (int i = 1; i <= 8; ++i)
        {
            float t = value (earlyTapTimeIndex + i - 1);
            t = std::isfinite (t) ? t : 1.0f;
            auto& left = earlyTapSwitches[i - 1][0];
            auto& right = earlyTapSwitches[i - 1][1];
            // While crossfading, the tap time glides from lengthA to lengthB along smoothstep
            // (position), so the weights follow the audible delay.
            T[i] = left.crossfading ? left.lengthA + (left.lengthB - left.lengthA) * smoothstep (left.position)
                                    : std::max (t, 1.0f);
            const float o = earlyTapOffsets[i - 1];
            L[i] = left.read (earlyTapLines[0], t, o);
            R[i] = right.read (earlyTapLines[1], t, -o);
        }
    }

    // Written after the reads, so no tap sees the current input in this sample.
    earlyTapLines[0].write (pL);
    earlyTapLines[1].write (pR);

    // Weights: a Gaussian bump over the tap times whose centre and width follow the density.
    // They depend on controls and tap times only: while no control has stepped and no tap switch
    // crossfades since they were last checked, they stand.
    if (! (weightsValid && ! switching && weightsCheckedAt == controlSteps))
    {
        const float inputs[10] { g, direct, T[1], T[2], T[3], T[4], T[5], T[6], T[7], T[8] };

        // A control step that leaves all ten inputs equal keeps the weights and routes as they
        // were.
        if (! weightsValid || ! std::equal (std::begin (inputs), std::end (inputs), std::begin (weightInputs)))
        {
            std::copy (std::begin (inputs), std::end (inputs), std::begin (weightInputs));
            weightsValid = true;

            const float sigma = smoothstep (g);
            // sigma 0 gives 1 (input only) and sigma 1 gives direct clamped to [0, 0.45]; direct
            // 0.3 with sigma 0.5 gives 0.5 * (-0.7) + 1 = 0.65.
            weights[0] = sigma * (std::clamp (direct, 0.0f, 0.45f) - 1.0f) + 1.0f;
            // The bump's centre moves from 0.08 to 0.78 of the last tap time as sigma rises from 0
            // to 1.
            const float centre = 0.7f * sigma + 0.08f;
            const float width = std::max (g * 0.29999998f + 0.18f, 0.05f);
            const float last = std::max (T[8], 1.0f);
            float sum = weights[0] * weights[0];

            for (int i = 1; i <= 8; ++i)
            {
                // Tap times are taken relative to the last tap, so tap 8 sits at 1: T 200 with
                // last 800 gives x 0.25; with centre 0.43 and width 0.255, z is about -0.71 and
                // the weight about 0.78 g.
                const float x = std::clamp (T[i] / last, 0.0f, 1.0f);
                const float z = (x - centre) / width;
                weights[i] = g * std::exp (-0.5f * z * z);
                sum += weights[i] * weights[i];
            }

            // Scales the nine weights to a unit sum of squares, e.g. 0.3 and 0.4 alone become 0.6
            // and 0.8; a near-zero sum is left unscaled instead of divided by.
            if (sum > 1.0e-12f)
            {
                const float k = 1.0f / std::sqrt (sum);
                for (auto& w : weights)
                    w *= k;
            }

            // Route [i][j] is tap i's weight, negated when bit j of earlySigns[i] is set, times
            // injection element earlyRoutes[i][j]; since that element comes from one side only,
            // one of routeLeft[i][j] and routeRight[i][j] is zero.
            for (int i = 0; i <= 8; ++i)
                for (int j = 0; j < 8; ++j)
                {
                    const float w = ((earlySigns[i] >> j) & 1) != 0 ? -weights[i] : weights[i];
                    routeLeft[i][j] = w * fromLeft[earlyRoutes[i][j]];
                    routeRight[i][j] = w * fromRight[earlyRoutes[i][j]];
                }
        }

        // While switching the mark is notChecked, so the next call compares the inputs again.
        weightsCheckedAt = switching ? notChecked : controlSteps;
    }

    float sumL = 0.0f, sumR = 0.0f;

    // eL and eR are the weighted sums of all nine values of each side.
    for (int i = 0; i <= 8; ++i)
    {
        sumL += weights[i] * L[i];
        sumR += weights[i] * R[i];
    }

    // The routed values, four lanes at a time.
    using Floats = juce::dsp::SIMDRegister<float>;
    constexpr int chunk = (int) Floats::SIMDNumElements;
    static_assert (8 % chunk == 0);
    Floats acc[8 / chunk];

    for (auto& a : acc)
        a = Floats (0.0f);

    // E[j] sums routeLeft[i][j] * L[i] + routeRight[i][j] * R[i] over the nine values, one
    // register of routes per chunk.
    for (int i = 0; i <= 8; ++i)
    {
        const auto l = Floats::expand (L[i]), r = Floats::expand (R[i]);

        for (int c = 0; c < 8 / chunk; ++c)
            acc[c] += Floats::fromRawArray (routeLeft[i] + c * chunk) * l
                + Floats::fromRawArray (routeRight[i] + c * chunk) * r;
    }

    alignas (16) float out[8];

    for (int c = 0; c < 8 / chunk; ++c)
        acc[c].copyToRawArray (out + c * chunk);

    // Non-finite results are flushed so they cannot reach the following stages.
    eL = flushNonFinite (sumL);
    eR = flushNonFinite (sumR);

    for (int j = 0; j < 8; ++j)
        E[j] = flushNonFinite (out[j]);
}

// Processes count samples as a block; each return false comes before any line is read or written,
// so the caller can run the same samples per sample instead.
bool EarlyLateReverb::earlyRun (const float* inLeft, const float* inRight, int count, EarlyRun& run) noexcept
{
    constexpr int length = EarlyRun::length;

    // Moving controls or crossfading switches need the per-sample path, and count may not exceed
    // the run buffers.
    if (controlsMoving || switchesMoving || count > length)
        return false;

    // Every fixed read must reach back at least a run (so the run's own writes are not read) and
    // find its whole delay written: then it is readKnown, and a run of them is readKnownAhead.
    const auto split = [count] (const WholeReadLine& line, float delay, int& whole, float& fraction)
    {
        // whole >= count keeps every read inside samples written before the run; getFilled () >
        // whole means the whole delay is already there.
        const float d = line.limitDelay (delay);
        whole = (int) d;
        fraction = d - (float) whole;
        return whole >= count && line.getFilled() > whole;
    };

    const float preDelay = value (preDelayIndex);
    // A pre-delay below one sample is bypassed and tap 0 is the input itself.
    const bool delayed = preDelay >= 1.0f;
    int preWhole = 0, crossWhole[2] {};
    float preFraction = 0.0f, crossFraction[2] {};

    if (delayed && ! split (preDelayLines[0], std::max (preDelay, 1.0f), preWhole, preFraction))
        return false;

    if (! split (crossFeedLines[0], crossFeedLeftSamples, crossWhole[0], crossFraction[0])
        || ! split (crossFeedLines[1], crossFeedRightSamples, crossWhole[1], crossFraction[1]))
        return false;

    const float density = value (earlyDensityIndex);
    const float diffusion = value (diffusionIndex);
    const float dif = std::isfinite (diffusion) ? std::clamp (diffusion, 0.0f, 1.0f) : 0.0f;
    const float g = dif * dif * std::clamp (density, 0.0f, 1.0f);
    // The same tap level as in earlyTaps, with diffusion taken from its control here.
    const bool tapped = ! (g <= 1.0e-6f);

    // The cached tap split and the weights are only made current by earlyTaps, so after any change
    // at least one per-sample call comes before a run.
    if (tapped
        && ! (tapReads.valid && tapReads.canReadAhead && earlyTapLines[0].getFilled() >= tapReads.needed && weightsValid
              && weightsCheckedAt == controlSteps))
        return false;

    // Taps 0..8 of each side over the run: tap 0 is the pre-delayed input, the rest the early
    // tap reads (a whole run read, beyond count as well: every tap reaches back a run or more).
    alignas (16) float taps[2][9][length];

    for (int t = 0; t < count; ++t)
    {
        // Non-finite input samples become 0 before they enter any line.
        run.inL[t] = std::isfinite (inLeft[t]) ? inLeft[t] : 0.0f;
        run.inR[t] = std::isfinite (inRight[t]) ? inRight[t] : 0.0f;
    }

    // The tap-0 rows are zeroed past count because the sums below run over the whole length.
    for (int t = count; t < length; ++t)
        taps[0][0][t] = taps[1][0][t] = 0.0f;

    if (delayed)
    {
        // Read before the writes below, which is safe because preWhole >= count.
        preDelayLines[0].readKnownAhead (preWhole, preFraction, taps[0][0], count);
        preDelayLines[1].readKnownAhead (preWhole, preFraction, taps[1][0], count);
    }
    else
    {
        std::copy (run.inL, run.inL + count, taps[0][0]);
        std::copy (run.inR, run.inR + count, taps[1][0]);
    }

    // The pre-delay lines take the raw input; the cross-feed lines are read, then fed the
    // pre-delayed tap 0.
    preDelayLines[0].writeRun (run.inL, count);
    preDelayLines[1].writeRun (run.inR, count);

    crossFeedLines[0].readKnownAhead (crossWhole[0], crossFraction[0], run.cL, count);
    crossFeedLines[1].readKnownAhead (crossWhole[1], crossFraction[1], run.cR, count);
    crossFeedLines[0].writeRun (taps[0][0], count);
    crossFeedLines[1].writeRun (taps[1][0], count);

    tapReads.aheadPosition = TapReads::aheadLength; // the rows follow the writes

    // Same as the per-sample bypass: taps add nothing, the lines are still written.
    if (! tapped)
    {
        for (int t = 0; t < count; ++t)
        {
            run.eL[t] = taps[0][0][t];
            run.eR[t] = taps[1][0][t];
            stereoInjection (taps[0][0][t], taps[1][0][t], run.E[t]);
        }

        earlyTapLines[0].writeRun (taps[0][0], count);
        earlyTapLines[1].writeRun (taps[1][0], count);
        return true;
    }

    for (int i = 0; i < 8; ++i)
    {
        // Whole-length rows, read before this run's writes; the sums below use them all.
        earlyTapLines[0].readKnownAhead (tapReads.whole[i], tapReads.fraction[i], taps[0][i + 1], length);
        earlyTapLines[1].readKnownAhead (tapReads.whole[8 + i], tapReads.fraction[8 + i], taps[1][i + 1], length);
    }

    earlyTapLines[0].writeRun (taps[0][0], count);
    earlyTapLines[1].writeRun (taps[1][0], count);

    // The weighted sums and the routed values across the run, each sum over the taps in the
    // per-sample order; a routed value takes one side of each tap only (the other's weight is 0).
#if ZEL_REVERB_MATH_SSE
    for (int c = 0; c < length; c += 4)
    {
        // Lane c holds four consecutive samples; the taps are summed in the same order as
        // earlyTaps does.
        __m128 sumL = _mm_setzero_ps(), sumR = _mm_setzero_ps();

        for (int i = 0; i <= 8; ++i)
        {
            const __m128 w = _mm_set1_ps (weights[i]);
            sumL = _mm_add_ps (sumL, _mm_mul_ps (w, _mm_load_ps (taps[0][i] + c)));
            sumR = _mm_add_ps (sumR, _mm_mul_ps (w, _mm_load_ps (taps[1][i] + c)));
        }

        _mm_store_ps (run.eL + c, flushNonFinite4 (sumL));
        _mm_store_ps (run.eR + c, flushNonFinite4 (sumR));
    }

    alignas (16) float routed[8][length];

    for (int j = 0; j < 8; ++j)
    {
        __m128 acc[length / 4];

        for (auto& a : acc)
            a = _mm_setzero_ps();

        for (int i = 0; i <= 8; ++i)
        {
            // Only the side whose injection element is nonzero is multiplied, which halves the
            // work of the per-sample form.
            const bool left = fromLeft[earlyRoutes[i][j]] != 0.0f;
            const __m128 w = _mm_set1_ps (left ? routeLeft[i][j] : routeRight[i][j]);
            const float* x = taps[left ? 0 : 1][i];

            for (int c = 0; c < length / 4; ++c)
                acc[c] = _mm_add_ps (acc[c], _mm_mul_ps (w, _mm_load_ps (x + 4 * c)));
        }

        for (int c = 0; c < length / 4; ++c)
            _mm_store_ps (routed[j] + 4 * c, flushNonFinite4 (acc[c]));
    }

    // Back to one row of eight values per sample.
    for (int j = 0; j < 8; j += 4)
        for (int t = 0; t < length; t += 4)
        {
            // A 4x4 transpose turns four routed values over four samples into four sample rows of
            // four routed values.
            __m128 r0 = _mm_load_ps (routed[j] + t), r1 = _mm_load_ps (routed[j + 1] + t);
            __m128 r2 = _mm_load_ps (routed[j + 2] + t), r3 = _mm_load_ps (routed[j + 3] + t);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_store_ps (run.E[t] + j, r0);
            _mm_store_ps (run.E[t + 1] + j, r1);
            _mm_store_ps (run.E[t + 2] + j, r2);
            _mm_store_ps (run.E[t + 3] + j, r3);
        }
#else
    // The scalar form sums over the whole length as well but stores only count samples.
    float sumL[length] {}, sumR[length] {};

    for (int i = 0; i <= 8; ++i)
        for (int t = 0; t < length; ++t)
        {
            sumL[t] += weights[i] * taps[0][i][t];
            sumR[t] += weights[i] * taps[1][i][t];
        }

    for (int t = 0; t < count; ++t)
    {
        run.eL[t] = flushNonFinite (sumL[t]);
        run.eR[t] = flushNonFinite (sumR[t]);
    }

    for (int j = 0; j < 8; ++j)
    {
        float routed[length] {};

        for (int i = 0; i <= 8; ++i)
        {
            const bool left = fromLeft[earlyRoutes[i][j]] != 0.0f;
            const float w = left ? routeLeft[i][j] : routeRight[i][j];
            const float* x = taps[left ? 0 : 1][i];

            for (int t = 0; t < length; ++t)
                routed[t] += w * x[t];
        }

        for (int t = 0; t < count; ++t)
            run.E[t][j] = flushNonFinite (routed[t]);
    }
#endif

    return true;
}

//==============================================================================
void EarlyLateReverb::clearPatternSection() noexcept
{
    // Each unit is emptied and given the current setting, so both start equal and no crossfade is
    // pending.
    for (auto& u : patternUnits)
    {
        u.clear();
        u.setSetting (currentPattern);
    }

    patternPhase = 0;
    patternPending = false;
    patternPosition = 1.0f;
    sinceChange = 0;
}

void EarlyLateReverb::requestPattern (EarlyPatternUnit::Setting s, bool immediate) noexcept
{
    // Pattern falls back to 1 outside 1 to 3; a non-finite scale becomes 1, any other is clamped
    // to [0.72, 1.28].
    s.pattern = s.pattern >= 1 && s.pattern <= 3 ? s.pattern : 1;
    s.scale = std::isfinite (s.scale) ? std::clamp (s.scale, 0.72f, 1.28f) : 1.0f;
    currentPattern = s;

    auto& active = patternUnits[activeUnit];
    auto& other = patternUnits[1 - activeUnit];

    // While the pattern section is inactive there is nothing to fade from, so both units switch at
    // once.
    if (! immediate && ! patternActive)
    {
        active.setSetting (s);
        other.setSetting (s);
        patternPhase = 0;
        patternPending = false;
        return;
    }

    if (! immediate && active.hasPattern())
    {
        const auto& now = active.getSetting();
        const bool samePattern = now.pattern == s.pattern;

        // The same pattern with a scale change under 0.015 is ignored.
        if (samePattern && std::abs (s.scale - now.scale) < 0.015f)
            return;

        // A fade in progress, or the same pattern changed less than patternSpacing samples ago,
        // defers the request; a later request overwrites it.
        if (patternPhase != 0 || (samePattern && sinceChange < patternSpacing))
        {
            pendingPattern = s;
            patternPending = true;
            return;
        }

        patternPending = false;
        other.clear();
        other.setSetting (s);
        patternPosition = 1.0f;
        // The fade lasts a tenth of a second: at 48000 Hz the step is 1/4800 per sample.
        patternStep = (float) (1.0 / std::max (0.1 * sampleRate, 1.0));
        // The inactive unit runs silently long enough to fill its longest tap plus 8 samples; a 50
        // ms tap at scale 1 and 48000 Hz gives 2408.
        patternPrefill =
            (int) std::ceil (EarlyPatternUnit::longestTapMs (s.pattern) * s.scale * 0.001 * sampleRate) + 8;
        patternPhase = 1;
        return;
    }

    // Immediate requests, or an active unit without a pattern, switch both units at once and drop
    // any pending request.
    active.setSetting (s);
    other.setSetting (s);
    patternPosition = 1.0f;
    patternPrefill = 0;
    sinceChange = 0;
    patternPending = false;
    patternPhase = 0;
}

void EarlyLateReverb::patternProcess (float eL, float eR, float& aL, float& aR) noexcept
{
    auto& active = patternUnits[activeUnit];
    auto& other = patternUnits[1 - activeUnit];
    // The active unit always produces aL and aR; the other only runs while a change is under way.
    active.process (eL, eR, aL, aR);

    if (patternPhase == 0)
    {
        // Counts samples since the last change, capped at patternSpacing, and issues a deferred
        // request once the spacing is reached.
        sinceChange = std::min (sinceChange + 1, patternSpacing);

        if (patternPending && sinceChange >= patternSpacing)
        {
            patternPending = false;
            requestPattern (pendingPattern, false);
        }

        return;
    }

    float bL, bR;
    other.process (eL, eR, bL, bR);

    // Phase 1 prefills the other unit and keeps its output out of aL and aR.
    if (patternPhase == 1)
    {
        if (--patternPrefill <= 0)
        {
            patternPhase = 2;
            patternPosition = 0.0f;
        }

        return;
    }

    const float theta = std::clamp (patternPosition, 0.0f, 1.0f) * halfPi;
    const float s = std::sin (theta), c = std::cos (theta);
    // sin + cos is at least 1 over the quarter turn, so the weights become s/(s + c) and c/(s + c)
    // and sum to 1; at the midpoint each is 0.5.
    const float norm = 1.0f / std::max (s + c, 1.0f);
    aL = flushNonFinite ((s * bL + c * aL) * norm);
    aR = flushNonFinite ((s * bR + c * aR) * norm);
    patternPosition += patternStep;

    // At the end the units swap roles and a request deferred during the fade is applied.
    if (patternPosition >= 1.0f)
    {
        patternPosition = 1.0f;
        activeUnit = 1 - activeUnit;
        patternPhase = 0;
        sinceChange = 0;

        if (patternPending)
        {
            patternPending = false;
            requestPattern (pendingPattern, false);
        }
    }
}

//==============================================================================
void EarlyLateReverb::clearLoop() noexcept
{
    for (auto& l : loopLines)
        l.clear();
    for (auto& s : loopSwitches)
        s.clear();

    std::fill (std::begin (loopDamping), std::end (loopDamping), 0.0f);
    // Resets the quiet and run counters and drops any rows read ahead.
    loopQuiet = loopRun = 0;
    loopReads.aheadPosition = LoopReads::aheadLength;
}

void EarlyLateReverb::loopProcess (const float X[8], float out[16], float& peak) noexcept
{
    // Four line inputs from the eight values; all X equal to 1 give u = (1, 1, 1, 1).
    const float u[4] { (X[2] - X[6]) * 0.25f + (X[4] + X[0]) * 0.5f, (X[1] + X[5]) * 0.5f + (X[3] - X[7]) * 0.25f,
                       (X[6] + X[2]) * 0.5f - (X[0] - X[4]) * 0.25f, (X[7] + X[3]) * 0.5f - (X[1] - X[5]) * 0.25f };

    float h[4];
    peak = 0.0f;

    bool switching = false;
    if (switchesMoving)
        for (const auto& sw : loopSwitches)
            switching = switching || sw.crossfading;

    auto& reads = loopReads;

    // The same split-once cache as the early taps, over the four loop lengths.
    if (! switching && ! reads.valid)
    {
        // The lengths only move with a program or size change: split them once.
        reads.needed = 0;

        for (int j = 0; j < 4; ++j)
        {
            const float d = loopLines[j].limitDelay (value (loopLengthIndex + j));
            reads.whole[j] = (int) d;
            reads.fraction[j] = d - (float) reads.whole[j];
            reads.needed = std::max (reads.needed, reads.whole[j] + 1);
        }

        reads.canReadAhead =
            *std::min_element (std::begin (reads.whole), std::end (reads.whole)) >= LoopReads::aheadLength;
        reads.aheadPosition = LoopReads::aheadLength;
        reads.valid = true;
    }

    // The four lines are written and emptied together, so they hold the same count.
    if (! switching && loopLines[0].getFilled() >= reads.needed)
    {
        // A new block of aheadLength samples per line once the previous one is used up.
        if (reads.aheadPosition == LoopReads::aheadLength && reads.canReadAhead)
        {
            for (int j = 0; j < 4; ++j)
                loopLines[j].readKnownAhead (reads.whole[j], reads.fraction[j], reads.ahead[j], LoopReads::aheadLength);

            reads.aheadPosition = 0;
        }

        if (reads.aheadPosition < LoopReads::aheadLength)
        {
            for (int j = 0; j < 4; ++j)
                h[j] = reads.ahead[j][reads.aheadPosition];

            ++reads.aheadPosition;
        }
        else
        {
            for (int j = 0; j < 4; ++j)
                h[j] = loopLines[j].readKnown (reads.whole[j], reads.fraction[j]);
        }
    }
    else
    {
        // A crossfading or still-filling line reads through its switch, and rows read ahead are
        // dropped.
        reads.aheadPosition = LoopReads::aheadLength;

        for (int j = 0; j < 4; ++j)
            h[j] = loopSwitches[j].read (loopLines[j], value (loopLengthIndex + j), 0.0f);
    }

#if ZEL_REVERB_MATH_SSE
    // The four lines at once, in the scalar form's operations: x + (-y) is exactly x - y, and the
    // peak of finite values does not depend on the order it is taken in.
    alignas (16) float H[4], w[4];
    {
        const auto negative = [] (bool a, bool b, bool c, bool d)
        {
            const auto bit = [] (bool n) { return n ? (int) 0x80000000u : 0; };
            return _mm_castsi128_ps (_mm_setr_epi32 (bit (a), bit (b), bit (c), bit (d)));
        };
        const auto plusMinus = [] (float x, __m128 signs) { return _mm_xor_ps (_mm_set1_ps (x), signs); };
        // Lane signs build the four Hadamard sums: h1 with (+, -, +, -), h2 with (+, +, -, -), h3
        // with (+, -, -, +), matching the scalar H.
        __m128 sum = _mm_add_ps (_mm_set1_ps (h[0]), plusMinus (h[1], negative (false, true, false, true)));
        sum = _mm_add_ps (sum, plusMinus (h[2], negative (false, false, true, true)));
        sum = _mm_add_ps (sum, plusMinus (h[3], negative (false, true, true, false)));
        const __m128 Hv = flushNonFinite4 (_mm_mul_ps (sum, _mm_set1_ps (0.5f)));
        // A one-pole smoother per line: 0.34 of the new H plus 0.66 of the previous state.
        const __m128 damping = flushNonFinite4 (_mm_add_ps (
            _mm_mul_ps (_mm_set1_ps (0.34f), Hv), _mm_mul_ps (_mm_set1_ps (0.66f), _mm_loadu_ps (loopDamping))));
        const __m128 g = _mm_setr_ps (value (loopGainIndex), value (loopGainIndex + 1), value (loopGainIndex + 2),
                                      value (loopGainIndex + 3));
        // Each line is written with its gain times the damped value plus its input, clamped to
        // [-3, 3] and flushed.
        const __m128 x = _mm_add_ps (_mm_mul_ps (g, damping), _mm_loadu_ps (u));
        _mm_store_ps (H, Hv);
        _mm_storeu_ps (loopDamping, damping);
        _mm_store_ps (w, flushNonFinite4 (_mm_min_ps (_mm_set1_ps (3.0f), _mm_max_ps (_mm_set1_ps (-3.0f), x))));

        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        // The peak is the largest magnitude among the four reads and the four damping states,
        // folded across lanes.
        __m128 largest = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (h), absMask), _mm_and_ps (damping, absMask));
        largest = _mm_max_ps (largest, _mm_shuffle_ps (largest, largest, _MM_SHUFFLE (1, 0, 3, 2)));
        largest = _mm_max_ss (largest, _mm_shuffle_ps (largest, largest, _MM_SHUFFLE (2, 3, 0, 1)));
        peak = std::max (peak, _mm_cvtss_f32 (largest));
    }

    for (int j = 0; j < 4; ++j)
        loopLines[j].write (w[j]);
#else
    for (int j = 0; j < 4; ++j)
        peak = std::max (peak, std::abs (h[j]));

    // A four-point Hadamard transform scaled by 0.5.
    const float H[4] { flushNonFinite ((h[0] + h[1] + h[2] + h[3]) * 0.5f),
                       flushNonFinite ((h[0] - h[1] + h[2] - h[3]) * 0.5f),
                       flushNonFinite ((h[0] + h[1] - h[2] - h[3]) * 0.5f),
                       flushNonFinite ((h[0] - h[1] - h[2] + h[3]) * 0.5f) };

    for (int j = 0; j < 4; ++j)
    {
        loopDamping[j] = flushNonFinite (0.34f * H[j] + 0.66f * loopDamping[j]);
        peak = std::max (peak, std::abs (loopDamping[j]));
        const float g = value (loopGainIndex + j);
        loopLines[j].write (flushNonFinite (std::clamp (g * loopDamping[j] + u[j], -3.0f, 3.0f)));
    }
#endif

#if ZEL_REVERB_MATH_SSE
    for (int i = 0; i < 8; i += 4)
    {
        __m128 sum = _mm_mul_ps (_mm_set1_ps (H[0]), _mm_loadu_ps (loopMix[0] + i));

        for (int j = 1; j < 4; ++j)
            sum = _mm_add_ps (sum, _mm_mul_ps (_mm_set1_ps (H[j]), _mm_loadu_ps (loopMix[j] + i)));

        _mm_storeu_ps (out + i, flushNonFinite4 (_mm_mul_ps (_mm_set1_ps (0.46f), sum)));
    }
#else
    for (int i = 0; i < 8; ++i)
        out[i] = flushNonFinite (
            0.46f * (H[0] * loopMix[0][i] + H[1] * loopMix[1][i] + H[2] * loopMix[2][i] + H[3] * loopMix[3][i]));
#endif

    // The second eight outputs repeat the first eight in loopSecondHalf order.
    for (int i = 0; i < 8; ++i)
        out[8 + i] = out[loopSecondHalf[i]];
}

void EarlyLateReverb::loopShutdownTest (float peak) noexcept
{
    ++loopRun;
    // loopQuiet counts consecutive calls with a peak below 1e-7; any louder call resets it to 0.
    loopQuiet = peak >= 1.0e-7f ? 0 : loopQuiet + 1;

    // The loop is cleared and stopped after loopHold calls or 256 quiet calls, whichever comes
    // first, with its fade set straight to 0.
    if (loopRun >= loopHold || loopQuiet >= 256)
    {
        clearLoop();
        loopActive = loopFeeding = false;
        loopFade.setNow (0.0f);
    }
}

//==============================================================================
template <int s>
[[gnu::always_inline]] inline void EarlyLateReverb::diffusionStage (const float in[8], float out[8],
                                                                    float blend) noexcept
{
    auto& lines = diffusionLines[s];
    auto& switches = diffusionSwitches[s];
    auto& cache = diffusionReads[s];
    alignas (16) float reads[8];
    const float* r = reads;

    bool switching = false;
    if (switchesMoving)
        for (const auto& sw : switches)
            switching = switching || sw.crossfading;

    if (! cache.valid)
    {
        // The lengths only move with a program or size change: split them into whole samples and
        // a fraction once, and read without checks once every line holds its whole delay.
        cache.needed = 0;

        for (int i = 0; i < 8; ++i)
        {
            const float d = lines.limitDelay (value (diffusionLengthIndex + 8 * s + i));
            cache.whole[i] = (int) d;
            // For example whole 100 in lane 3 gives offset 797, used by readFrameKnown.
            cache.offset[i] = cache.whole[i] * 8 - i;
            cache.fraction[i] = d - (float) cache.whole[i];
            cache.needed = std::max (cache.needed, cache.whole[i] + 1);
        }

        cache.canReadAhead =
            *std::min_element (std::begin (cache.whole), std::end (cache.whole)) >= StageReads::aheadLength;
        cache.aheadPosition = StageReads::aheadLength;
        cache.valid = true;
    }

    // Every line of a stage is written on every sample, so they all hold the same count.
    if (! switching && lines.getFilled() >= cache.needed)
    {
        // Reads aheadLength rows of all eight lanes, stored with a stride of 8 so each row of
        // ahead is one frame.
        if (cache.aheadPosition == StageReads::aheadLength && cache.canReadAhead)
        {
            for (int i = 0; i < 8; ++i)
                lines.readLaneAhead (i, cache.whole[i], cache.fraction[i], &cache.ahead[0][i], StageReads::aheadLength,
                                     8);

            cache.aheadPosition = 0;
        }

        if (cache.aheadPosition < StageReads::aheadLength)
            r = cache.ahead[cache.aheadPosition++];
        else
            lines.readFrameKnown (cache.offset, cache.fraction, reads);
    }
    else
    {
        // Switch reads while crossfading or filling; rows read ahead are dropped.
        cache.aheadPosition = StageReads::aheadLength;

        for (int i = 0; i < 8; ++i)
            reads[i] = switches[i].read (GroupLane { lines, i }, value (diffusionLengthIndex + 8 * s + i), 0.0f);
    }

    // Written after the reads, so the stage never reads its own current input.
    lines.write (in);

    // fwht8, signs and permutation: out i takes element perm[i] with that element's sign, the
    // permutation known at compile time.
    mixStage<s> (r, in, out, blend);
}

template <int s>
void EarlyLateReverb::diffusionStageRun (const float (*in)[8], float (*out)[8], int count, float blend) noexcept
{
    auto& lines = diffusionLines[s];
    auto& cache = diffusionReads[s];

    // Any condition that the block read cannot meet drops to the per-sample stage, which handles
    // switches and filling.
    if (switchesMoving || ! cache.valid || ! cache.canReadAhead || count > StageReads::aheadLength
        || lines.getFilled() < cache.needed)
    {
        for (int t = 0; t < count; ++t)
            diffusionStage<s> (in[t], out[t], blend);

        return;
    }

    // Every line reaches back a run, so the run's reads are all there before its writes.
    alignas (16) float rows[StageReads::aheadLength][8];

    // Lanes 0 to 3 and 4 to 7 are read four at a time into rows of eight.
    lines.readLanesAhead4 (0, cache.whole, cache.fraction, rows, count);
    lines.readLanesAhead4 (4, cache.whole + 4, cache.fraction + 4, rows, count);

    for (int t = 0; t < count; ++t)
    {
        lines.write (in[t]);
        mixStage<s> (rows[t], in[t], out[t], blend);
    }

    // This run's writes make any rows read ahead earlier stale, so the next per-sample call reads
    // a fresh block.
    cache.aheadPosition = StageReads::aheadLength;
}

void EarlyLateReverb::diffusionRun (const float (*in)[8], float (*D)[16][8], int count, float blend) noexcept
{
    // Each stage's output buffer feeds the next, so all count samples pass stage 0 before stage 1
    // starts.
    diffusionStageRun<0> (in, D[0], count, blend);
    diffusionStageRun<1> (D[0], D[1], count, blend);
    diffusionStageRun<2> (D[1], D[2], count, blend);
    diffusionStageRun<3> (D[2], D[3], count, blend);
}

void EarlyLateReverb::diffusionStages (const float in[8], float D[4][8], float blend) noexcept
{
    // The per-sample chain: D[s] holds stage s's output, which is stage s + 1's input.
    diffusionStage<0> (in, D[0], blend);
    diffusionStage<1> (D[0], D[1], blend);
    diffusionStage<2> (D[1], D[2], blend);
    diffusionStage<3> (D[2], D[3], blend);
}
} // namespace zel
