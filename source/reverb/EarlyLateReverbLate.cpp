/*
 * Implements the late half of the reverb. Two sets of allpass chains are cross-faded when their
 * settings change. An eight-line feedback network uses modulated allpass-interpolated reads, a
 * three-band decay, rotation butterflies and soft clipping. Stereo output taps, a swirl tap
 * network, four resonators, transient-driven bloom and duck gains, and output filters follow. Each
 * stage has a per-sample form (lateProcess, swirlProcess, resonatorsProcess, busAOutput,
 * lateOutput) and, for most, a run form that works on member state in the same order. A run form
 * returns false when it cannot take the run, so the caller can go sample by sample. Chain changes
 * enter through applyChains and finish inside chainsProcess.
 */
#include "reverb/EarlyLateReverb.h"

#include "dsp/DspMath.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
// A quarter turn. chainsProcess maps a crossfade position of 0 to 1 onto this angle, so the sine
// and cosine weights swap over the fade.
constexpr float halfPi = 1.5707963267948966f;
// Scales each eight-term sum of plus and minus signs in the output matrices. A sign row of length
// 8 has norm sqrt 8, so each projection keeps unit gain.
constexpr float invSqrt8 = 0.35355338f;
// Sign patterns for the eight stages of each chain. setSettings multiplies the chain's shared gain
// by these, so neighbouring stages alternate the sign of their allpass gain.
constexpr float chain1Signs[8] { 1, -1, 1, -1, -1, 1, -1, 1 };
constexpr float chain2Signs[8] { -1, -1, 1, 1, 1, -1, -1, 1 };
// Which late lines take LFO modulation. Entries 2 and 5 are false, so six of the eight lines are
// modulated.
constexpr bool lateModulated[8] { true, true, false, true, true, false, true, true };
} // namespace

//==============================================================================
void EarlyLateReverb::AllpassChainSet::setSettings (const ChainSettings& s) noexcept
{
    // Only the settings and the signed gains change here; the delay lines are left as they are.
    // For example, gain1 = 0.6 gives gains1 = {0.6, -0.6, 0.6, -0.6, -0.6, 0.6, -0.6, 0.6}.
    settings = s;

    for (int i = 0; i < 8; ++i)
    {
        gains1[i] = chain1Signs[i] * s.gain1;
        gains2[i] = chain2Signs[i] * s.gain2;
    }
}

// Gives a set new settings and clears all eight stages of both chains at the new lengths, so the
// set starts silent at those lengths. applyChains calls it only on sets that are not being heard,
// or on both sets when the change is immediate.
void EarlyLateReverb::buildChainSet (AllpassChainSet& set, const ChainSettings& s) noexcept
{
    set.setSettings (s);

    for (int i = 0; i < 8; ++i)
    {
        set.chain1.clear (i, s.lengths1[i]);
        set.chain2.clear (i, s.lengths2[i]);
    }
}

// Takes new chain settings in one of three ways. An immediate change rebuilds both sets. A change
// of lengths alone glides in place on the active set. Any other change builds the idle set, lets
// it fill, then cross-fades to it in chainsProcess.
void EarlyLateReverb::applyChains (const ChainSettings& s, bool immediate) noexcept
{
    // Records the newest request even when it is parked or glided, so currentChains always holds
    // the last settings asked for.
    currentChains = s;
    auto& active = chainSets[activeChainSet];

    if (immediate)
    {
        // Both sets are rebuilt and the state machine returns to idle with position 1. Any parked
        // request is dropped.
        buildChainSet (chainSets[0], s);
        buildChainSet (chainSets[1], s);
        chainPhase = 0;
        chainPending = false;
        chainPosition = 1.0f;
        chainCountdown = 0;
        return;
    }

    const auto& a = active.settings;

    // Mode, on flags and gains all match the active set, with the gains within 0.01. For example,
    // 0.500 and 0.505 count as the same. Then only lengths can differ, so they glide without a
    // crossfade.
    if (s.mode == a.mode && s.chain1On == a.chain1On && s.chain2On == a.chain2On && std::abs (s.gain1 - a.gain1) < 0.01f
        && std::abs (s.gain2 - a.gain2) < 0.01f)
    {
        for (int i = 0; i < 8; ++i)
        {
            // Lengths are requested only for chains that are on. A chain that is off keeps its old
            // stage lengths, even though setSettings below stores the new settings and the exact
            // new gains.
            if (s.chain1On)
                active.chain1.requestLength (i, s.lengths1[i], sampleRate);
            if (s.chain2On)
                active.chain2.requestLength (i, s.lengths2[i], sampleRate);
        }

        active.setSettings (s);
        return;
    }

    // A wait or fade is already running, so the request is parked. A later request overwrites an
    // earlier parked one, so only the newest is taken after the swap.
    if (chainPhase != 0)
    {
        pendingChains = s;
        chainPending = true;
        return;
    }

    // The idle set is built from silence. chainStep makes the fade last 0.12 s; at 48 kHz that is
    // 5760 samples, a step of about 1.736e-4. The max with 1 keeps the step at most 1 when the
    // sample rate is tiny.
    buildChainSet (chainSets[1 - activeChainSet], s);
    chainPosition = 1.0f;
    chainStep = (float) (1.0 / std::max (0.12 * sampleRate, 1.0));

    // Phase 1 lets the freshly cleared set fill before it is heard. The wait is at least 20 ms, or
    // the longest stage of each chain that is on, summed and rounded up, plus 8 samples. For
    // example, at 48 kHz with longest stages of 1200 and 800 samples, max(960, 2008) gives 2008.
    if (s.chain1On || s.chain2On)
    {
        float longest = 0.0f;

        for (int i = 0; i < 8; ++i)
        {
            if (s.chain1On)
                longest = std::max (longest, s.lengths1[i]);
        }

        float longest2 = 0.0f;

        for (int i = 0; i < 8; ++i)
            if (s.chain2On)
                longest2 = std::max (longest2, s.lengths2[i]);

        chainCountdown = std::max ((int) std::floor (0.02 * sampleRate), (int) std::ceil (longest + longest2) + 8);

        if (chainCountdown > 0)
        {
            chainPhase = 1;
        }
        else
        {
            chainPhase = 2;
            chainPosition = 0.0f;
        }
    }
    else
    {
        // With both chains off, the new set passes its input through untouched (processChainSet
        // returns early), so there is nothing to fill and the fade starts at once.
        chainCountdown = 0;
        chainPhase = 2;
        chainPosition = 0.0f;
    }
}

// Runs chain1, then mixes the eight lanes with fwht8, then runs chain2. With both chains off, x is
// returned unchanged and fwht8 is skipped. With only one chain on, fwht8 still runs.
void EarlyLateReverb::processChainSet (AllpassChainSet& set, float x[8]) noexcept
{
    const auto& s = set.settings;

    if (! s.chain1On && ! s.chain2On)
        return;

    if (s.chain1On)
        set.chain1.process (x, set.gains1, sampleRate);

    fwht8 (x);

    if (s.chain2On)
        set.chain2.process (x, set.gains2, sampleRate);
}

// G always starts from the active set's output. In phase 1 (countdown) and phase 2 (fade), the
// idle set also processes the same input, so its lines hold real signal before and while it is
// faded in. Phase 0 costs one set only.
void EarlyLateReverb::chainsProcess (const float B[8], float G[8]) noexcept
{
    std::copy (B, B + 8, G);
    processChainSet (chainSets[activeChainSet], G);

    if (chainPhase == 0)
        return;

    float other[8];
    std::copy (B, B + 8, other);
    processChainSet (chainSets[1 - activeChainSet], other);

    if (chainPhase == 1)
    {
        // The idle set is processed but not heard until the countdown reaches zero. Then the fade
        // starts from position 0.
        if (--chainCountdown < 1)
        {
            chainPhase = 2;
            chainPosition = 0.0f;
        }

        return;
    }

    // s fades the incoming set in and c fades the active set out. norm = 1 / max(s + c, 1) keeps
    // the two weights summing to 1. At position 0.5, s = c ≈ 0.7071 and norm ≈ 0.7071, so each
    // weight is 0.5. At the ends s + c = 1, so norm is 1.
    const float theta = std::clamp (chainPosition, 0.0f, 1.0f) * halfPi;
    const float s = std::sin (theta), c = std::cos (theta);
    const float norm = 1.0f / std::max (s + c, 1.0f);

    for (int i = 0; i < 8; ++i)
        G[i] = flushNonFinite ((s * other[i] + c * G[i]) * norm);

    chainPosition += chainStep;

    // The faded-in set becomes active. The set now idle is cleared at its current lengths, so none
    // of its old content stays in its lines while it waits.
    if (chainPosition >= 1.0f)
    {
        chainPosition = 1.0f;
        activeChainSet = 1 - activeChainSet;
        chainPhase = 0;

        auto& idle = chainSets[1 - activeChainSet];
        for (int i = 0; i < 8; ++i)
        {
            idle.chain1.clear (i, idle.chain1.getCurrentLength (i));
            idle.chain2.clear (i, idle.chain2.getCurrentLength (i));
        }

        // A parked request is taken only now, after the swap, so it builds into the set that has
        // just gone idle and starts a fresh wait and fade.
        if (chainPending)
        {
            chainPending = false;
            applyChains (pendingChains, false);
        }
    }
}

//==============================================================================
void EarlyLateReverb::lateReadCoefficients (const float m[8], int whole[8], float k[8], float s[8]) const noexcept
{
    // Each line's delay, in whole samples and the allpass coefficients of its fraction f:
    // k = (1 - f) / (1 + f), s = 2 sqrt f / (1 + f). A delay beyond 2^30 reads as the longest one
    // anyway; the limit keeps the conversion exact. Single precision is enough here: the fraction
    // is exact, and the coefficients and the read states (lateLoop) round only in their last bit;
    // over every program at 44.1, 48 and 96 kHz the output stays within -135 dBFS of a double
    // precision read. The SSE2 form does the same operations four lines at a time, so it gives
    // the same bits as the scalar one.
#if ZEL_REVERB_MATH_SSE
    const __m128 four = _mm_set1_ps (4.0f), one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f);
    // The largest finite float and 2^30, the bounds the scalar form also uses.
    const __m128 largest = _mm_set1_ps (3.4028235e38f), limit = _mm_set1_ps (1073741824.0f);
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    for (int q = 0; q < 8; q += 4)
    {
        // A line's base length is held at no less than 4 samples before the LFO offset is added.
        __m128 delay = _mm_add_ps (_mm_max_ps (four, _mm_loadu_ps (lateLengths + q)), _mm_loadu_ps (m + q));
        // A lane passes only if its magnitude is at most the largest finite float. NaN and
        // infinities fail the test and are replaced by a delay of 1.
        const __m128 finite = _mm_cmple_ps (_mm_and_ps (delay, absMask), largest);
        delay = _mm_or_ps (_mm_and_ps (finite, delay), _mm_andnot_ps (finite, one));
        const __m128 d = _mm_min_ps (_mm_max_ps (delay, one), limit);
        // Truncation toward zero. Since d is at least 1, this is the floor, and f falls in [0, 1).
        const __m128i w = _mm_cvttps_epi32 (d);
        const __m128 f = _mm_sub_ps (d, _mm_cvtepi32_ps (w));
        const __m128 onePlus = _mm_add_ps (one, f);
        const __m128 kv = _mm_div_ps (_mm_sub_ps (one, f), onePlus);
        const __m128 sv = _mm_div_ps (_mm_mul_ps (two, _mm_sqrt_ps (f)), onePlus);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (whole + q), w);
        _mm_storeu_ps (k + q, kv);
        _mm_storeu_ps (s + q, sv);
    }
#else
    for (int i = 0; i < 8; ++i)
    {
        const float delay = std::max (lateLengths[i], 4.0f) + m[i];
        // A non-finite delay reads at 1 sample. A finite one is held within [1, 2^30].
        const float d = std::abs (delay) <= 3.4028235e38f ? std::min (std::max (delay, 1.0f), 1073741824.0f) : 1.0f;
        whole[i] = (int) d;
        const float f = d - (float) whole[i];
        // For example, d = 100.25 gives whole = 100 and f = 0.25, so k = 0.75 / 1.25 = 0.6 and s =
        // 2 × 0.5 / 1.25 = 0.8. In general k² + s² = ((1 - f)² + 4f) / (1 + f)² = 1, so the read's
        // state update is a rotation.
        k[i] = (1.0f - f) / (1.0f + f);
        s[i] = 2.0f * std::sqrt (f) / (1.0f + f);
    }
#endif
}

// A single-frame wrapper. It runs lateLoop with a count of 1, then sends the frame through
// lateOutput with the current spread control, which also writes the long tap lines.
std::pair<float, float> EarlyLateReverb::lateProcess (const float G[8]) noexcept
{
    float in[1][8], x[1][8];
    std::copy (G, G + 8, in[0]);
    lateLoop (in, x, 1);
    return lateOutput (x[0], value (lateSpreadIndex));
}

// Each frame goes through the same steps. The LFO offsets come first, then the
// allpass-interpolated reads of all eight lines. Three-band decay follows, then the rotation, then
// the scaled input with soft clip and clamp. The frame is written last, so every read of a frame
// comes before its write.
void EarlyLateReverb::lateLoop (const float (*inputs)[8], float (*outputs)[8], int count) noexcept
{
    // The controls hold still over the samples given (a run is taken only while they are
    // settled), so what they set is worked out once for all of them.
    const double fs = sampleRate;
    const float rate = value (modRateIndex);
    // The depth control is in milliseconds and becomes samples here. For example, 2 ms at 48 kHz
    // is 96 samples.
    const float depth = value (modDepthMsIndex) * 0.001f * (float) fs;
    const float crossover = value (crossoverCoefIndex);
    const float damping = value (dampingCoefIndex);
    const float drive = value (lateDriveIndex);
    const float g = value (lateInputGainIndex);
    float rho = value (lateRotationIndex);
    // rho is held to [0, 1], and a non-finite value becomes 1. kappa = 1 / sqrt(1 + rho²) makes
    // each butterfly orthogonal: its determinant is kappa²(1 + rho²) = 1. With rho = 1, kappa ≈
    // 0.7071, which is a 45 degree turn.
    rho = std::isfinite (rho) ? std::clamp (rho, 0.0f, 1.0f) : 1.0f;
    const float kappa = 1.0f / std::sqrt (1.0f + rho * rho);

#if ZEL_REVERB_MATH_SSE
    const auto keep = [] (bool b) { return b ? (int) 0xffffffffu : 0; };
    const __m128 modulated[2] = { _mm_castsi128_ps (_mm_setr_epi32 (keep (lateModulated[0]), keep (lateModulated[1]),
                                                                    keep (lateModulated[2]), keep (lateModulated[3]))),
                                  _mm_castsi128_ps (_mm_setr_epi32 (keep (lateModulated[4]), keep (lateModulated[5]),
                                                                    keep (lateModulated[6]),
                                                                    keep (lateModulated[7]))) };
#endif

    for (int n = 0; n < count; ++n)
    {
        const float* G = inputs[n];
        float* x = outputs[n];

        // The six modulated lines' LFOs (lines 2 and 5 are never modulated).
        float m[8];
        // Advances the LFOs once per frame for all eight lines, including the two whose offsets
        // are then discarded.
        lateLfos.next (rate, fs, m);

#if ZEL_REVERB_MATH_SSE
        {
            const __m128 depthV = _mm_set1_ps (depth);

            for (int q = 0; q < 8; q += 4)
                _mm_storeu_ps (m + q, _mm_and_ps (_mm_mul_ps (_mm_loadu_ps (m + q), depthV), modulated[q / 4]));
        }
#else
        for (int i = 0; i < 8; ++i)
            m[i] = lateModulated[i] ? m[i] * depth : 0.0f;
#endif

        float y[8];
        bool crossfading = false;

        // The switches are scanned only while switchesMoving is set. If none of them is
        // crossfading, every line takes the single-precision path.
        if (switchesMoving)
            for (const auto& sw : lateSwitches)
                crossfading = crossfading || sw.crossfading;

        if (! crossfading)
        {
            // Allpass-interpolated reads in single precision (see lateReadCoefficients), their
            // coefficients worked out across the eight lines.
            alignas (16) float k[8], s[8], e[8];
            alignas (16) int whole[8];
            float* state = lateStates;

            lateReadCoefficients (m, whole, k, s);

            // readFrameWhole may decline the whole frame. Each line is then read on its own at the
            // same whole delays.
            if (! lateLines.readFrameWhole (whole, e))
                for (int i = 0; i < 8; ++i)
                    e[i] = lateLines.readWhole (i, (float) whole[i]);

#if ZEL_REVERB_MATH_SSE
            // Four lines at a time, the same operations as the scalar form.
            for (int q = 0; q < 8; q += 4)
            {
                const __m128 ev = _mm_load_ps (e + q), sv = _mm_load_ps (s + q), kv = _mm_load_ps (k + q);
                const __m128 st = _mm_load_ps (state + q);
                const __m128 out = _mm_add_ps (_mm_mul_ps (sv, st), _mm_mul_ps (kv, ev));
                _mm_store_ps (state + q, flushNonFinite4 (_mm_sub_ps (_mm_mul_ps (sv, ev), _mm_mul_ps (kv, st))));
                _mm_storeu_ps (x + q, flushNonFinite4 (out));
            }
#else
            for (int i = 0; i < 8; ++i)
            {
                // A first-order allpass fed by the whole-sample read e. The output comes from the
                // old state, and the state then takes s·e − k·state. The state is flushed, so a
                // NaN cannot stay in the loop.
                const float out = s[i] * state[i] + k[i] * e[i];
                state[i] = flushNonFinite (s[i] * e[i] - k[i] * state[i]);
                x[i] = flushNonFinite (out);
            }
#endif
        }
        else
        {
            // Any line crossfading sends all eight lines through readAllpassWhole with
            // double-precision states. Each line's float state is copied into stateA and written
            // back afterwards, so both paths share lateStates.
            for (int i = 0; i < 8; ++i)
            {
                auto& sw = lateSwitches[i];
                sw.stateA = (double) lateStates[i];

                if (sw.crossfading)
                {
                    // The position is sampled before advance(). r1 reads at the old length with
                    // stateA and r2 at the new length with stateB, and smoothstep blends them.
                    const float t = std::clamp (sw.position, 0.0f, 1.0f);
                    const float r1 = readAllpassWhole (GroupLane { lateLines, i }, sw.stateA, sw.lengthA + m[i]);
                    const float r2 = readAllpassWhole (GroupLane { lateLines, i }, sw.stateB, sw.lengthB + m[i]);
                    sw.advance();
                    x[i] = r1 + (r2 - r1) * smoothstep (t);
                }
                else
                {
                    // A line that is not switching reads at the same clamped length as the fast
                    // path.
                    x[i] = readAllpassWhole (GroupLane { lateLines, i }, sw.stateA,
                                             std::max (lateLengths[i], 4.0f) + m[i]);
                }

                lateStates[i] = (float) sw.stateA;
            }
        }

        // Three bands per line, each with its own decay gain.
#if ZEL_REVERB_MATH_SSE
        {
            const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            const __m128 largest = _mm_set1_ps (3.4028235e38f);
            // Zeroes any lane whose magnitude is not finite, matching the scalar branch's
            // flushNonFinite on each result.
            const auto flush = [&] (__m128 v)
            { return _mm_and_ps (v, _mm_cmple_ps (_mm_and_ps (v, absMask), largest)); };
            const __m128 lowCoef = _mm_set1_ps (1.0f - crossover), midCoef = _mm_set1_ps (1.0f - damping);

            for (int q = 0; q < 8; q += 4)
            {
                const __m128 xv = _mm_loadu_ps (x + q);
                __m128 low = _mm_loadu_ps (lateLow + q), mid = _mm_loadu_ps (lateMid + q);
                low = flush (_mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (xv, low), lowCoef)));
                mid = flush (_mm_add_ps (mid, _mm_mul_ps (_mm_sub_ps (xv, mid), midCoef)));
                _mm_storeu_ps (lateLow + q, low);
                _mm_storeu_ps (lateMid + q, mid);
                const __m128 sum =
                    _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_load_ps (lateGains[0] + q), low),
                                            _mm_mul_ps (_mm_load_ps (lateGains[1] + q), _mm_sub_ps (mid, low))),
                                _mm_mul_ps (_mm_load_ps (lateGains[2] + q), _mm_sub_ps (xv, mid)));
                _mm_storeu_ps (y + q, flush (sum));
            }
        }
#else
        for (int i = 0; i < 8; ++i)
        {
            // low and mid are one-pole smoothers of x. The bands low, mid − low and x − mid add
            // back to x, so with all three gains equal to 0.9, y = 0.9·x.
            lateLow[i] = flushNonFinite (lateLow[i] + (x[i] - lateLow[i]) * (1.0f - crossover));
            lateMid[i] = flushNonFinite (lateMid[i] + (x[i] - lateMid[i]) * (1.0f - damping));
            y[i] = flushNonFinite (lateGains[0][i] * lateLow[i] + lateGains[1][i] * (lateMid[i] - lateLow[i])
                                   + lateGains[2][i] * (x[i] - lateMid[i]));
        }
#endif

        // Rotation: an orthogonal butterfly whose angle the program sets.

        // Three passes of four independent butterflies (spans 1, 2 and 4): (p, q) becomes
        // ((p + rho q) kappa, (q - rho p) kappa), each non-finite result 0.
#if ZEL_REVERB_MATH_SSE
        {
            // Each pass runs four butterflies at once: every lane adds its partner times +rho (first
            // of a pair) or -rho (second); q + (-rho) p is exactly q - rho p.
            const __m128 k = _mm_set1_ps (kappa);
            const __m128 pairs1 = _mm_setr_ps (rho, -rho, rho, -rho), pairs2 = _mm_setr_ps (rho, rho, -rho, -rho);
            const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            const __m128 largest = _mm_set1_ps (3.4028235e38f);
            const auto flush = [&] (__m128 v)
            { return _mm_and_ps (v, _mm_cmple_ps (_mm_and_ps (v, absMask), largest)); };
            const auto pass = [&] (__m128 v, __m128 partner, __m128 signedRho)
            { return flush (_mm_mul_ps (_mm_add_ps (v, _mm_mul_ps (signedRho, partner)), k)); };

            __m128 lo = _mm_loadu_ps (y), hi = _mm_loadu_ps (y + 4);
            // _MM_SHUFFLE(2, 3, 0, 1) swaps neighbouring lanes, pairing 0 with 1 and 2 with 3.
            // This is the span-1 pass.
            lo = pass (lo, _mm_shuffle_ps (lo, lo, _MM_SHUFFLE (2, 3, 0, 1)), pairs1);
            hi = pass (hi, _mm_shuffle_ps (hi, hi, _MM_SHUFFLE (2, 3, 0, 1)), pairs1);
            // _MM_SHUFFLE(1, 0, 3, 2) pairs lane 0 with 2 and 1 with 3. This is the span-2 pass,
            // with pairs2 giving +rho to the first two lanes.
            lo = pass (lo, _mm_shuffle_ps (lo, lo, _MM_SHUFFLE (1, 0, 3, 2)), pairs2);
            hi = pass (hi, _mm_shuffle_ps (hi, hi, _MM_SHUFFLE (1, 0, 3, 2)), pairs2);
            const __m128 rhoV = _mm_set1_ps (rho);
            // The span-4 pass: lane i of lo pairs with lane i of hi, so no shuffle is needed. The
            // lo lanes take +rho and the hi lanes −rho.
            const __m128 newLo = flush (_mm_mul_ps (_mm_add_ps (lo, _mm_mul_ps (rhoV, hi)), k));
            const __m128 newHi = flush (_mm_mul_ps (_mm_sub_ps (hi, _mm_mul_ps (rhoV, lo)), k));
            _mm_storeu_ps (y, newLo);
            _mm_storeu_ps (y + 4, newHi);
        }
#else
        const auto butterfly = [&y, rho, kappa] (int a, int b)
        {
            const float p = y[a], q = y[b];
            y[a] = flushNonFinite ((p + rho * q) * kappa);
            y[b] = flushNonFinite ((q - rho * p) * kappa);
        };

        // span 1 pairs (0,1), (2,3), (4,5), (6,7); span 2 pairs (0,2), (1,3), (4,6), (5,7); span 4
        // pairs (0,4) to (3,7). Each pass runs on the previous pass's output.
        for (int span = 1; span < 8; span *= 2)
            for (int a = 0; a < 8; ++a)
                if ((a & span) == 0)
                    butterfly (a, a + span);
#endif

        alignas (16) float w[8];

#if ZEL_REVERB_MATH_SSE
        {
            // min (4, max (-4, v)) keeps a NaN as std::clamp does; the flush then makes it 0.
            const __m128 gv = _mm_set1_ps (g), lo = _mm_set1_ps (-4.0f), hi = _mm_set1_ps (4.0f);

            for (int q = 0; q < 8; q += 4)
            {
                const __m128 v =
                    cubicSoftClip4 (_mm_add_ps (_mm_loadu_ps (y + q), _mm_mul_ps (gv, _mm_loadu_ps (G + q))), drive);
                _mm_store_ps (w + q, flushNonFinite4 (_mm_min_ps (hi, _mm_max_ps (lo, v))));
            }
        }
#else
        {
            for (int i = 0; i < 8; ++i)
            {
                // The chain output G enters after the rotation, scaled by g. The scalar form
                // soft-clips only when drive is positive, and the result is then held to ±4 before
                // it is written.
                float v = y[i] + g * G[i];

                if (drive > 0.0f)
                    v = cubicSoftClip (v, drive);

                w[i] = flushNonFinite (std::clamp (v, -4.0f, 4.0f));
            }
        }
#endif

        // Written once the frame's reads are done, so this frame's w can be read only from the
        // next frame on.
        lateLines.write (w);
    }
}

// Places the three taps at limited delays. needed is the deepest whole delay plus one; for
// example, delays {10.5, 20.25, 30} give whole {10, 20, 30} and needed 31. canReadAhead requires
// every tap to reach back at least aheadLength samples, so a whole run of reads never touches that
// run's own writes.
void EarlyLateReverb::OutputTaps::place (const WholeReadLine& line, const float delays[3]) noexcept
{
    needed = 0;

    for (int j = 0; j < 3; ++j)
    {
        const float d = line.limitDelay (delays[j]);
        whole[j] = (int) d;
        fraction[j] = d - (float) whole[j];
        needed = std::max (needed, whole[j] + 1);
    }

    canReadAhead = std::min ({ whole[0], whole[1], whole[2] }) >= aheadLength;
    aheadPosition = aheadLength;
}

// Pre-reads aheadLength samples of each tap and stores their weighted sum in ahead.
void EarlyLateReverb::OutputTaps::readAhead (const WholeReadLine& line, const float weights[3]) noexcept
{
    alignas (16) float r[3][aheadLength];

    for (int j = 0; j < 3; ++j)
        line.readKnownAhead (whole[j], fraction[j], r[j], aheadLength);

    for (int t = 0; t < aheadLength; ++t)
        ahead[t] = weights[0] * r[0][t] + weights[1] * r[1][t] + weights[2] * r[2][t];
}

// The fast path needs all three conditions: taps far enough back, a run no longer than
// aheadLength, and a line holding at least needed samples. Otherwise each output is summed before
// its input is written, the same order busAOutput and lateOutput use.
void EarlyLateReverb::OutputTaps::sumRun (WholeReadLine& line, const float weights[3], const float delays[3],
                                          const float* in, float* out, int count) noexcept
{
    if (! (canReadAhead && count <= aheadLength && line.getFilled() >= needed))
    {
        for (int t = 0; t < count; ++t)
        {
            out[t] = sum (line, weights, delays);
            line.write (in[t]);
        }

        return;
    }

    // Every tap reaches back a run, so the run's own writes are not read.
    alignas (16) float r[3][aheadLength];

    // All three taps are read for the whole run before writeRun. forgetAhead follows because the
    // line has moved on, so earlier pre-read values no longer line up with it.
    for (int j = 0; j < 3; ++j)
        line.readKnownAhead (whole[j], fraction[j], r[j], count);

    for (int t = 0; t < count; ++t)
        out[t] = weights[0] * r[0][t] + weights[1] * r[1][t] + weights[2] * r[2][t];

    line.writeRun (in, count);
    forgetAhead();
}

// S1 and S2 are two orthogonal sign rows of A, fed through two short tap lines to give the left
// and right sides. M is the equal sum of all eight, scaled by 0.42, and is shared by both sides.
void EarlyLateReverb::busAOutputRun (const FrontFrame* frames, int count, float* left, float* right) noexcept
{
    alignas (16) float S1[EarlyRun::length], S2[EarlyRun::length], M[EarlyRun::length];
    alignas (16) float TL[EarlyRun::length], TR[EarlyRun::length];

    for (int t = 0; t < count; ++t)
    {
        const float* A = frames[t].A;
        S1[t] = (A[0] + A[1] - A[2] - A[3] + A[4] - A[5] + A[6] - A[7]) * invSqrt8;
        S2[t] = (A[0] - A[1] + A[2] - A[3] - A[4] + A[5] + A[6] - A[7]) * invSqrt8;
        M[t] = 0.42f * (A[0] + A[1] + A[2] + A[3] + A[4] + A[5] + A[6] + A[7]) * invSqrt8;
    }

    // The tap weights sum to 1.
    constexpr float tapWeights[3] { 0.5f, 0.31f, 0.19f };
    busATaps[0].sumRun (shortTapLines[0], tapWeights, busATapSamples[0], S1, TL, count);
    busATaps[1].sumRun (shortTapLines[1], tapWeights, busATapSamples[1], S2, TR, count);

    const float spread = value (busASpreadIndex);
    // spread is held to [0, 1.15], and a non-finite value counts as 0.5, giving g = 0.46. The norm
    // 1 / sqrt(g² + 0.42² + 1e-6) matches M's 0.42. For example, spread = 1 gives g = 0.92 and
    // norm ≈ 0.989.
    const float g = 0.92f * (std::isfinite (spread) ? std::clamp (spread, 0.0f, 1.15f) : 0.5f);

    // The square root is taken only when g changes. A cached gain that is NaN never compares
    // equal, so it gets replaced.
    if (! (g == busASpreadGain.gain))
        busASpreadGain = { g, 1.0f / std::sqrt (g * g + 0.1764f + 1.0e-6f) };

    const float n = busASpreadGain.norm;

    for (int t = 0; t < count; ++t)
    {
        left[t] = flushNonFinite ((g * TL[t] + M[t]) * n);
        right[t] = flushNonFinite ((g * TR[t] + M[t]) * n);
    }
}

// The run form of lateOutput. It has different sign rows, tap weights 0.46 / 0.34 / 0.2, and a
// centre term of 0.46·M, so the norm uses 0.2116 = 0.46².
void EarlyLateReverb::lateOutputRun (const float (*x)[8], int count, float* left, float* right) noexcept
{
    alignas (16) float S1[EarlyRun::length], S2[EarlyRun::length], M[EarlyRun::length];
    alignas (16) float TL[EarlyRun::length], TR[EarlyRun::length];

    for (int t = 0; t < count; ++t)
    {
        const float* v = x[t];
        S1[t] = (v[0] - v[1] - v[2] + v[3] + v[4] - v[5] + v[6] - v[7]) * invSqrt8;
        S2[t] = (-v[0] + v[1] - v[2] + v[3] + v[4] + v[5] - v[6] - v[7]) * invSqrt8;
        M[t] = (v[0] + v[1] - v[2] - v[3] + v[4] + v[5] - v[6] - v[7]) * invSqrt8;
    }

    constexpr float tapWeights[3] { 0.46f, 0.34f, 0.2f };
    lateTaps[0].sumRun (longTapLines[0], tapWeights, lateTapSamples[0], S1, TL, count);
    lateTaps[1].sumRun (longTapLines[1], tapWeights, lateTapSamples[1], S2, TR, count);

    const float spread = value (lateSpreadIndex);
    // A non-finite spread counts as 0.72, giving r = 0.6336 and norm = 1 / sqrt(0.40145 + 0.2116 +
    // 1e-6) ≈ 1.277.
    const float r = 0.88f * (std::isfinite (spread) ? std::clamp (spread, 0.0f, 1.15f) : 0.72f);

    if (! (r == lateSpreadGain.gain))
        lateSpreadGain = { r, 1.0f / std::sqrt (r * r + 0.2116f + 1.0e-6f) };

    const float n = lateSpreadGain.norm;

    for (int t = 0; t < count; ++t)
    {
        left[t] = flushNonFinite ((r * TL[t] + 0.46f * M[t]) * n);
        right[t] = flushNonFinite ((r * TR[t] + 0.46f * M[t]) * n);
    }
}

// The per-sample form of busAOutputRun. Taps are summed before S1 and S2 are written, as in
// sumRun's fallback, and the spread comes in as an argument rather than from the control.
std::pair<float, float> EarlyLateReverb::busAOutput (const float A[8], float spread) noexcept
{
    const float S1 = (A[0] + A[1] - A[2] - A[3] + A[4] - A[5] + A[6] - A[7]) * invSqrt8;
    const float S2 = (A[0] - A[1] + A[2] - A[3] - A[4] + A[5] + A[6] - A[7]) * invSqrt8;
    const float M = 0.42f * (A[0] + A[1] + A[2] + A[3] + A[4] + A[5] + A[6] + A[7]) * invSqrt8;

    constexpr float tapWeights[3] { 0.5f, 0.31f, 0.19f };
    const float TL = busATaps[0].sum (shortTapLines[0], tapWeights, busATapSamples[0]);
    const float TR = busATaps[1].sum (shortTapLines[1], tapWeights, busATapSamples[1]);

    shortTapLines[0].write (S1);
    shortTapLines[1].write (S2);

    const float t = 0.92f * (std::isfinite (spread) ? std::clamp (spread, 0.0f, 1.15f) : 0.5f);

    if (! (t == busASpreadGain.gain))
        busASpreadGain = { t, 1.0f / std::sqrt (t * t + 0.1764f + 1.0e-6f) };

    const float n = busASpreadGain.norm;
    return { flushNonFinite ((t * TL + M) * n), flushNonFinite ((t * TR + M) * n) };
}

// The per-sample form of lateOutputRun. It shares lateSpreadGain's cache with the run form.
std::pair<float, float> EarlyLateReverb::lateOutput (const float x[8], float spread) noexcept
{
    const float S1 = (x[0] - x[1] - x[2] + x[3] + x[4] - x[5] + x[6] - x[7]) * invSqrt8;
    const float S2 = (-x[0] + x[1] - x[2] + x[3] + x[4] + x[5] - x[6] - x[7]) * invSqrt8;
    const float M = (x[0] + x[1] - x[2] - x[3] + x[4] + x[5] - x[6] - x[7]) * invSqrt8;

    constexpr float tapWeights[3] { 0.46f, 0.34f, 0.2f };
    const float TL = lateTaps[0].sum (longTapLines[0], tapWeights, lateTapSamples[0]);
    const float TR = lateTaps[1].sum (longTapLines[1], tapWeights, lateTapSamples[1]);

    longTapLines[0].write (S1);
    longTapLines[1].write (S2);

    const float r = 0.88f * (std::isfinite (spread) ? std::clamp (spread, 0.0f, 1.15f) : 0.72f);

    if (! (r == lateSpreadGain.gain))
        lateSpreadGain = { r, 1.0f / std::sqrt (r * r + 0.2116f + 1.0e-6f) };

    const float n = lateSpreadGain.norm;
    return { flushNonFinite ((r * TL + 0.46f * M) * n), flushNonFinite ((r * TR + 0.46f * M) * n) };
}

//==============================================================================
float EarlyLateReverb::swirlFeedbackNorm (float sumLeft, float sumRight, float squaresLeft, float squaresRight) noexcept
{
    const float W = std::max (sumLeft, sumRight);
    const float Q = std::sqrt (std::max (squaresLeft, squaresRight));
    const float alpha = W > 1.0f ? 0.98f / W : 0.98f;
    const float beta = Q > 1.0f ? 0.98f / Q : 0.98f;
    return std::min (alpha + (beta - alpha) * 0.35f, 0.98f);
}

float EarlyLateReverb::currentSwirlNorm() noexcept
{
    // The feedback norm follows the tap gains and the cap, which only move with the controls.
    if (swirlNormCheckedAt != controlSteps)
    {
        float sumL = 0.0f, sumR = 0.0f, sqL = 0.0f, sqR = 0.0f;

        for (int k = 0; k < 8; ++k)
        {
            const float gL = value (swirlTapGainLeftIndex + k);
            const float gR = value (swirlTapGainRightIndex + k);
            sumL += std::abs (gL);
            sumR += std::abs (gR);
            sqL += gL * gL;
            sqR += gR * gR;
        }

        // Limited further by the feedback cap control. It is recomputed only when controlSteps has
        // moved since the last check.
        swirlNorm = std::min (swirlFeedbackNorm (sumL, sumR, sqL, sqR), value (swirlFeedbackCapIndex));
        swirlNormCheckedAt = controlSteps;
    }

    return swirlNorm;
}

std::pair<float, float> EarlyLateReverb::swirlProcess (float eL, float eR) noexcept
{
    const float B = value (swirlOutputIndex);
    const float A = value (swirlFeedbackIndex);
    const float w = value (swirlCrossIndex);
    const float v = value (swirlDriveIndex);
    const float u = value (swirlHighPassCoefIndex);
    const float t = value (swirlLowPassCoefIndex);
    const float depth = value (swirlModDepthIndex);

    if (! swirlActive)
        return { 0.0f, 0.0f };

    // Tested on the control targets, not on the current values, so a level still fading toward
    // zero already counts as off.
    const bool active = controls[swirlOutputIndex].target > 1.0e-5f || controls[swirlFeedbackIndex].target > 1.0e-5f;
    // The swirl LFO runs at 0.23 times the modulation rate, with the rate held to at least 0.03.
    const float M = swirlLfo.next (std::max (value (modRateIndex), 0.03f) * 0.23f, sampleRate) * depth;

    constexpr float modShape[8] { 0.31f, -0.47f, 0.59f, -0.73f, 0.89f, -1.0f, 0.41f, -0.63f };
    alignas (16) float Mk[8], offsets[8], D[8], Ev[8];

#if ZEL_REVERB_MATH_SSE
    // The scalar form's operations, four taps at a time.
    constexpr float spacing[8] { 1.0f * 0.17f, 2.0f * 0.17f, 3.0f * 0.17f, 4.0f * 0.17f,
                                 5.0f * 0.17f, 6.0f * 0.17f, 7.0f * 0.17f, 8.0f * 0.17f };

    for (int k = 0; k < 8; k += 4)
    {
        const __m128 mk = flushNonFinite4 (_mm_mul_ps (_mm_set1_ps (M), _mm_loadu_ps (modShape + k)));
        _mm_store_ps (Mk + k, mk);
        _mm_store_ps (offsets + k,
                      flushNonFinite4 (_mm_sub_ps (_mm_loadu_ps (spacing + k), _mm_mul_ps (_mm_set1_ps (0.79f), mk))));
    }
#else
    for (int k = 0; k < 8; ++k)
    {
        Mk[k] = flushNonFinite (M * modShape[k]);
        // Each tap has its own modulation shape. The second line's tap also gets a fixed spacing
        // of (k + 1) × 0.17 and a modulation that leans the other way. For example, with k = 0 and
        // M = 1, Mk = 0.31 and offset = 0.17 − 0.2449 ≈ −0.0749.
        offsets[k] = flushNonFinite ((float) (k + 1) * 0.17f - 0.79f * Mk[k]);
    }
#endif

    // Without switches moving, the taps are plain whole reads, four at a time. Otherwise each tap
    // reads through its pair of switches, which blend an old and a new tap time.
    if (! switchesMoving)
    {
        // No tap crossfades: plain reads, four at a time.
        float delaysD[8], delaysE[8];

        for (int k = 0; k < 8; ++k)
        {
            delaysD[k] = swirlTapTimes[k] + Mk[k];
            delaysE[k] = swirlTapTimes[k] + offsets[k];
        }

        for (int k = 0; k < 8; k += 4)
        {
            swirlLines[0].readWhole4 (delaysD + k, D + k);
            swirlLines[1].readWhole4 (delaysE + k, Ev + k);
        }
    }
    else
    {
        for (int k = 0; k < 8; ++k)
        {
            const float T = swirlTapTimes[k];
            D[k] = swirlTapSwitches[k][0].read (swirlLines[0], T, Mk[k]);
            Ev[k] = swirlTapSwitches[k][1].read (swirlLines[1], T, offsets[k]);
        }
    }

    float accL = 0.0f, accR = 0.0f;

#if ZEL_REVERB_MATH_SSE
    // Each tap's share four taps at a time, then the sums in the scalar form's order.
    alignas (16) float shareL[8], shareR[8];

    for (int k = 0; k < 8; k += 4)
    {
        const __m128 d = _mm_load_ps (D + k), e = flushNonFinite4 (_mm_load_ps (Ev + k));
        const __m128 near = _mm_set1_ps (0.825f), far = _mm_set1_ps (0.175f);
        _mm_store_ps (
            shareL + k,
            _mm_mul_ps (_mm_load_ps (swirlTapGains[0] + k), _mm_add_ps (_mm_mul_ps (near, d), _mm_mul_ps (far, e))));
        _mm_store_ps (
            shareR + k,
            _mm_mul_ps (_mm_load_ps (swirlTapGains[1] + k), _mm_add_ps (_mm_mul_ps (far, d), _mm_mul_ps (near, e))));
    }

    for (int k = 0; k < 8; ++k)
    {
        accL += shareL[k];
        accR += shareR[k];
    }
#else
    for (int k = 0; k < 8; ++k)
    {
        const float E = flushNonFinite (Ev[k]);
        // Each side takes 82.5% of its own line's tap and 17.5% of the other's. E is flushed
        // before mixing, while D is used as it is.
        accL += swirlTapGains[0][k] * (0.825f * D[k] + 0.175f * E);
        accR += swirlTapGains[1][k] * (0.175f * D[k] + 0.825f * E);
    }
#endif

    const float q = currentSwirlNorm();
    const float y[2] { flushNonFinite (q * accL), flushNonFinite (q * accR) };

    for (int c = 0; c < 2; ++c)
    {
        // A one-pole smoother gives the high-pass as y − smoother. band is a low-passed high-pass,
        // and smooth is a further smoothing of band. The output uses band and the feedback uses
        // smooth.
        swirlHigh[c] = flushNonFinite (swirlHigh[c] + (y[c] - swirlHigh[c]) * (1.0f - u));
        const float hp = flushNonFinite (y[c] - swirlHigh[c]);
        swirlBand[c] = flushNonFinite (swirlBand[c] + (hp - swirlBand[c]) * (1.0f - t));
        swirlSmooth[c] = flushNonFinite (swirlSmooth[c] + (swirlBand[c] - swirlSmooth[c]) * (1.0f - swirlSmoothCoef));
    }

    // The early input is injected into the lines only while the swirl is active.
    const float a = active ? 0.72f : 0.0f;
    const float zL = swirlSmooth[0], zR = swirlSmooth[1];
    // w blends the feedback toward the other channel. w = 0 keeps each side on its own, 0.5 feeds
    // both the average, and 1 swaps them. The result is soft-clipped by the drive and held to ±3.
    const float writeL =
        flushNonFinite (std::clamp (cubicSoftClip (A * (zL + (zR - zL) * w) + a * eL, v), -3.0f, 3.0f));
    const float writeR =
        flushNonFinite (std::clamp (cubicSoftClip (A * (zR + (zL - zR) * w) + a * eR, v), -3.0f, 3.0f));
    swirlLines[0].write (writeL);
    swirlLines[1].write (writeR);

    // Once the swirl is off and its levels are near zero, quiet samples are counted. After more
    // than swirlTail + 64 of them, the lines and filters are zeroed and swirlActive goes false.
    // Any louder sample restarts the count.
    if (! active && B < 1.0e-5f && A < 1.0e-5f)
    {
        const float largest = std::max ({ std::abs (writeL), std::abs (writeR), std::abs (swirlBand[0]),
                                          std::abs (swirlBand[1]), std::abs (zL), std::abs (zR) });
        swirlQuiet = largest < 1.0e-7f ? swirlQuiet + 1 : 0;

        if (swirlQuiet > swirlTail + 64)
        {
            swirlLines[0].clear();
            swirlLines[1].clear();
            std::fill (std::begin (swirlHigh), std::end (swirlHigh), 0.0f);
            std::fill (std::begin (swirlBand), std::end (swirlBand), 0.0f);
            std::fill (std::begin (swirlSmooth), std::end (swirlSmooth), 0.0f);
            swirlActive = false;
            swirlQuiet = 0;
        }
    }
    else
    {
        swirlQuiet = 0;
    }

    return { flushNonFinite (B * swirlBand[0]), flushNonFinite (B * swirlBand[1]) };
}

// Returns true when the run is done and false to ask for sample-by-sample processing. A false
// return happens before any line, filter or LFO state changes, so the sample path can redo the run
// from the same state.
bool EarlyLateReverb::swirlRun (const float* eL, const float* eR, int count, float* sL, float* sR) noexcept
{
    constexpr int length = EarlyRun::length;
    // The LFO buffer and tap reads are sized by the ahead length of the lines, so the two lengths
    // must match.
    static_assert (length == WholeReadLine::aheadLength);

    if (! swirlActive)
    {
        std::fill (sL, sL + count, 0.0f);
        std::fill (sR, sR + count, 0.0f);
        return true;
    }

    const float B = value (swirlOutputIndex);
    const float A = value (swirlFeedbackIndex);
    const bool active = controls[swirlOutputIndex].target > 1.0e-5f || controls[swirlFeedbackIndex].target > 1.0e-5f;

    // A swirl that may stop itself within the run goes sample by sample.
    if (! active && B < 1.0e-5f && A < 1.0e-5f)
        return false;

    // The modulation of the run, on a copy of the LFO that takes its place once the run is read;
    // the samples after count repeat the last one, so the taps' delays stay within the run's.
    RotatingLfo lfo = swirlLfo;
    const float rate = std::max (value (modRateIndex), 0.03f) * 0.23f;
    const float depth = value (swirlModDepthIndex);
    alignas (16) float M[length];

    lfo.nextRun (rate, sampleRate, M, count);

    for (int t = 0; t < count; ++t)
        M[t] *= depth;

    for (int t = count; t < length; ++t)
        M[t] = M[count - 1];

    // Every tap's reads for the whole run (none reaches the run's own writes), summed tap by tap
    // in swirlProcess's order.
    constexpr float modShape[8] { 0.31f, -0.47f, 0.59f, -0.73f, 0.89f, -1.0f, 0.41f, -0.63f };
    alignas (16) float accL[length] {}, accR[length] {};

    for (int k = 0; k < 8; ++k)
    {
        alignas (16) float delaysD[length], delaysE[length], D[length], E[length];
        const float T = swirlTapTimes[k], shape = modShape[k], spacing = (float) (k + 1) * 0.17f;
        const float gL = swirlTapGains[0][k], gR = swirlTapGains[1][k];

#if ZEL_REVERB_MATH_SSE
        const __m128 Tv = _mm_set1_ps (T), shapeV = _mm_set1_ps (shape), spacingV = _mm_set1_ps (spacing);

        for (int t = 0; t < length; t += 4)
        {
            const __m128 mk = flushNonFinite4 (_mm_mul_ps (_mm_load_ps (M + t), shapeV));
            _mm_store_ps (delaysD + t, _mm_add_ps (Tv, mk));
            _mm_store_ps (
                delaysE + t,
                _mm_add_ps (Tv, flushNonFinite4 (_mm_sub_ps (spacingV, _mm_mul_ps (_mm_set1_ps (0.79f), mk)))));
        }
#else
        for (int t = 0; t < length; ++t)
        {
            const float mk = flushNonFinite (M[t] * shape);
            delaysD[t] = T + mk;
            delaysE[t] = T + flushNonFinite (spacing - 0.79f * mk);
        }
#endif

        // A line that cannot read this tap's delays ahead declines the run. The LFO copy is
        // dropped, so swirlLfo has not moved.
        if (! swirlLines[0].readWholeAhead (delaysD, count, D) || ! swirlLines[1].readWholeAhead (delaysE, count, E))
            return false;

#if ZEL_REVERB_MATH_SSE
        const __m128 gLv = _mm_set1_ps (gL), gRv = _mm_set1_ps (gR);
        const __m128 near = _mm_set1_ps (0.825f), far = _mm_set1_ps (0.175f);

        for (int t = 0; t < length; t += 4)
        {
            const __m128 d = _mm_load_ps (D + t), e = flushNonFinite4 (_mm_load_ps (E + t));
            _mm_store_ps (accL + t,
                          _mm_add_ps (_mm_load_ps (accL + t),
                                      _mm_mul_ps (gLv, _mm_add_ps (_mm_mul_ps (near, d), _mm_mul_ps (far, e)))));
            _mm_store_ps (accR + t,
                          _mm_add_ps (_mm_load_ps (accR + t),
                                      _mm_mul_ps (gRv, _mm_add_ps (_mm_mul_ps (far, d), _mm_mul_ps (near, e)))));
        }
#else
        for (int t = 0; t < length; ++t)
        {
            const float e = flushNonFinite (E[t]);
            accL[t] += gL * (0.825f * D[t] + 0.175f * e);
            accR[t] += gR * (0.175f * D[t] + 0.825f * e);
        }
#endif
    }

    // The LFO copy is committed only after every tap has been read.
    swirlLfo = lfo;

    // The filters sample by sample, then the lines' inputs and the outputs across the run.
    const float w = value (swirlCrossIndex);
    const float v = value (swirlDriveIndex);
    const float u = value (swirlHighPassCoefIndex);
    const float tc = value (swirlLowPassCoefIndex);
    const float q = currentSwirlNorm();

    // Row t: the band-pass outputs left and right, then the smoothed ones.
    alignas (16) float rows[length][4];

#if ZEL_REVERB_MATH_SSE
    {
        // Left and right side by side in the low lanes, each in the scalar form's operations.
        const __m128 qv = _mm_set1_ps (q), highCoef = _mm_set1_ps (1.0f - u), bandCoef = _mm_set1_ps (1.0f - tc);
        const __m128 smoothCoef = _mm_set1_ps (1.0f - swirlSmoothCoef);
        // Lanes 0 and 1 hold left and right. Lanes 2 and 3 run the same filters on zeros and are
        // not used.
        __m128 high = _mm_setr_ps (swirlHigh[0], swirlHigh[1], 0.0f, 0.0f);
        __m128 band = _mm_setr_ps (swirlBand[0], swirlBand[1], 0.0f, 0.0f);
        __m128 smooth = _mm_setr_ps (swirlSmooth[0], swirlSmooth[1], 0.0f, 0.0f);

        for (int t = 0; t < count; ++t)
        {
            const __m128 y =
                flushNonFinite4 (_mm_mul_ps (qv, _mm_unpacklo_ps (_mm_load_ss (accL + t), _mm_load_ss (accR + t))));
            high = flushNonFinite4 (_mm_add_ps (high, _mm_mul_ps (_mm_sub_ps (y, high), highCoef)));
            const __m128 hp = flushNonFinite4 (_mm_sub_ps (y, high));
            band = flushNonFinite4 (_mm_add_ps (band, _mm_mul_ps (_mm_sub_ps (hp, band), bandCoef)));
            smooth = flushNonFinite4 (_mm_add_ps (smooth, _mm_mul_ps (_mm_sub_ps (band, smooth), smoothCoef)));
            // Each row holds band left, band right, smooth left and smooth right, as the scalar
            // branch stores them.
            _mm_store_ps (rows[t], _mm_movelh_ps (band, smooth));
        }

        alignas (16) float last[3][4];
        _mm_store_ps (last[0], high);
        _mm_store_ps (last[1], band);
        _mm_store_ps (last[2], smooth);

        for (int c = 0; c < 2; ++c)
        {
            // Only lanes 0 and 1 go back to the members, and they are the states after the run's
            // last sample.
            swirlHigh[c] = last[0][c];
            swirlBand[c] = last[1][c];
            swirlSmooth[c] = last[2][c];
        }
    }
#else
    for (int t = 0; t < count; ++t)
    {
        const float y[2] { flushNonFinite (q * accL[t]), flushNonFinite (q * accR[t]) };

        for (int c = 0; c < 2; ++c)
        {
            swirlHigh[c] = flushNonFinite (swirlHigh[c] + (y[c] - swirlHigh[c]) * (1.0f - u));
            const float hp = flushNonFinite (y[c] - swirlHigh[c]);
            swirlBand[c] = flushNonFinite (swirlBand[c] + (hp - swirlBand[c]) * (1.0f - tc));
            swirlSmooth[c] =
                flushNonFinite (swirlSmooth[c] + (swirlBand[c] - swirlSmooth[c]) * (1.0f - swirlSmoothCoef));
            rows[t][c] = swirlBand[c];
            rows[t][c + 2] = swirlSmooth[c];
        }
    }
#endif

    const float a = active ? 0.72f : 0.0f;
    alignas (16) float writeL[length], writeR[length];
    int t = 0;

#if ZEL_REVERB_MATH_SSE
    // min (3, max (-3, x)) keeps a NaN as std::clamp does; the flush then makes it 0.
    const __m128 Av = _mm_set1_ps (A), wv = _mm_set1_ps (w), av = _mm_set1_ps (a), Bv = _mm_set1_ps (B);
    const __m128 lo = _mm_set1_ps (-3.0f), hi = _mm_set1_ps (3.0f);

    for (; t + 4 <= count; t += 4)
    {
        __m128 bandL = _mm_load_ps (rows[t]), bandR = _mm_load_ps (rows[t + 1]);
        __m128 zL = _mm_load_ps (rows[t + 2]), zR = _mm_load_ps (rows[t + 3]);
        // After the transpose, each register holds one quantity for samples t to t + 3: band left,
        // band right, smooth left, smooth right.
        _MM_TRANSPOSE4_PS (bandL, bandR, zL, zR);
        const __m128 inL = _mm_add_ps (_mm_mul_ps (Av, _mm_add_ps (zL, _mm_mul_ps (_mm_sub_ps (zR, zL), wv))),
                                       _mm_mul_ps (av, _mm_loadu_ps (eL + t)));
        const __m128 inR = _mm_add_ps (_mm_mul_ps (Av, _mm_add_ps (zR, _mm_mul_ps (_mm_sub_ps (zL, zR), wv))),
                                       _mm_mul_ps (av, _mm_loadu_ps (eR + t)));
        _mm_store_ps (writeL + t, flushNonFinite4 (_mm_min_ps (hi, _mm_max_ps (lo, cubicSoftClip4 (inL, v)))));
        _mm_store_ps (writeR + t, flushNonFinite4 (_mm_min_ps (hi, _mm_max_ps (lo, cubicSoftClip4 (inR, v)))));
        _mm_storeu_ps (sL + t, flushNonFinite4 (_mm_mul_ps (Bv, bandL)));
        _mm_storeu_ps (sR + t, flushNonFinite4 (_mm_mul_ps (Bv, bandR)));
    }
#endif

    for (; t < count; ++t)
    {
        const float zL = rows[t][2], zR = rows[t][3];
        writeL[t] = flushNonFinite (std::clamp (cubicSoftClip (A * (zL + (zR - zL) * w) + a * eL[t], v), -3.0f, 3.0f));
        writeR[t] = flushNonFinite (std::clamp (cubicSoftClip (A * (zR + (zL - zR) * w) + a * eR[t], v), -3.0f, 3.0f));
        sL[t] = flushNonFinite (B * rows[t][0]);
        sR[t] = flushNonFinite (B * rows[t][1]);
    }

    // Written after all the run's reads, which is why the taps had to reach back past the run.
    swirlLines[0].writeRun (writeL, count);
    swirlLines[1].writeRun (writeR, count);
    // A run is taken only while the swirl is active or its levels are up, which is the case where
    // swirlProcess also resets the count.
    swirlQuiet = 0;
    return true;
}

// Runs four two-pole resonators on each channel: y = a·y1 + g·in + b·y2, held to ±5. Their outputs
// are weighted by each channel's mix, scaled by 0.38, soft-clipped with the swirl drive and scaled
// by the level.
std::pair<float, float> EarlyLateReverb::resonatorsProcess (float eL, float eR) noexcept
{
    const float o = value (resonatorLevelIndex);
    float a[4], b[4], g[4];

    for (int j = 0; j < 4; ++j)
    {
        a[j] = value (resonatorCoefAIndex + j);
        b[j] = value (resonatorCoefBIndex + j);
        g[j] = value (resonatorInputIndex + j);
    }

    if (! resonatorsActive)
        return { 0.0f, 0.0f };

    const bool levelOn = controls[resonatorLevelIndex].target > 1.0e-5f;
    // When the level target is off, the input is muted so the resonators ring out.
    const float in[2] { levelOn ? eL : 0.0f, levelOn ? eR : 0.0f };
    const float* mixL = resonatorMixLeft;
    const float* mixR = resonatorMixRight;
    float acc[2] {};
    float largest = 0.0f;

#if ZEL_REVERB_MATH_SSE
    // Lane 2 j + c holds resonator j on channel c; the same operations as the scalar form, the
    // mix sums then taken in its order.
    {
        alignas (16) float outs[8];
        __m128 peak = _mm_setzero_ps();
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        // Lane i carries resonator j + i/2 on channel i % 2, which is why y1 and y2 load four
        // floats starting at row j.
        const __m128 inputs = _mm_setr_ps (in[0], in[1], in[0], in[1]);

        for (int h = 0; h < 2; ++h)
        {
            const int j = 2 * h;
            const __m128 av = _mm_setr_ps (a[j], a[j], a[j + 1], a[j + 1]);
            const __m128 bv = _mm_setr_ps (b[j], b[j], b[j + 1], b[j + 1]);
            const __m128 gv = _mm_setr_ps (g[j], g[j], g[j + 1], g[j + 1]);
            float* y1 = &resonatorY1[j][0];
            float* y2 = &resonatorY2[j][0];
            const __m128 older = _mm_loadu_ps (y1);
            const __m128 sum = _mm_add_ps (_mm_add_ps (_mm_mul_ps (av, older), _mm_mul_ps (gv, inputs)),
                                           _mm_mul_ps (bv, _mm_loadu_ps (y2)));
            const __m128 y = flushNonFinite4 (_mm_min_ps (_mm_set1_ps (5.0f), _mm_max_ps (_mm_set1_ps (-5.0f), sum)));
            _mm_storeu_ps (y2, older);
            _mm_storeu_ps (y1, y);
            _mm_store_ps (outs + 4 * h, y);
            // The peak includes the previous y1 that has just moved to y2, as the scalar form
            // checks resonatorY2 after the shift.
            peak = _mm_max_ps (peak, _mm_max_ps (_mm_and_ps (y, absMask), _mm_and_ps (older, absMask)));
        }

        for (int j = 0; j < 4; ++j)
        {
            acc[0] += mixL[j] * outs[2 * j];
            acc[1] += mixR[j] * outs[2 * j + 1];
        }

        alignas (16) float peaks[4];
        _mm_store_ps (peaks, peak);
        largest = std::max ({ peaks[0], peaks[1], peaks[2], peaks[3] });
    }
#else
    for (int j = 0; j < 4; ++j)
        for (int c = 0; c < 2; ++c)
        {
            const float y = flushNonFinite (
                std::clamp (a[j] * resonatorY1[j][c] + g[j] * in[c] + b[j] * resonatorY2[j][c], -5.0f, 5.0f));
            resonatorY2[j][c] = resonatorY1[j][c];
            resonatorY1[j][c] = y;
            acc[c] += (c == 0 ? mixL[j] : mixR[j]) * y;
            largest = std::max ({ largest, std::abs (y), std::abs (resonatorY2[j][c]) });
        }
#endif

    const float d = value (swirlDriveIndex);
    const float cL = cubicSoftClip (0.38f * acc[0], d);
    const float cR = cubicSoftClip (0.38f * acc[1], d);

    // Once the input and level are off and every state stays below 1e-7 for more than 256 samples
    // in a row, the states are zeroed and resonatorsActive goes false.
    if (! levelOn && o < 1.0e-5f)
    {
        if (largest < 1.0e-7f)
        {
            if (++resonatorQuiet > 256)
            {
                for (int j = 0; j < 4; ++j)
                    for (int c = 0; c < 2; ++c)
                        resonatorY1[j][c] = resonatorY2[j][c] = 0.0f;

                resonatorsActive = false;
                resonatorQuiet = 0;
            }
        }
        else
        {
            resonatorQuiet = 0;
        }
    }
    else
    {
        resonatorQuiet = 0;
    }

    return { flushNonFinite (o * cL), flushNonFinite (o * cR) };
}

//==============================================================================
bool EarlyLateReverb::resonatorsRun (const float* eL, const float* eR, int count, float* rL, float* rR) noexcept
{
    if (! resonatorsActive)
    {
        std::fill (rL, rL + count, 0.0f);
        std::fill (rR, rR + count, 0.0f);
        return true;
    }

#if ZEL_REVERB_MATH_SSE
    // Resonators that may stop themselves within the run go sample by sample.
    if (! (controls[resonatorLevelIndex].target > 1.0e-5f))
        return false;

    constexpr int length = EarlyRun::length;
    const float o = value (resonatorLevelIndex), d = value (swirlDriveIndex);
    const auto pairOf = [this] (int index, int j)
    {
        const float x = value (index + j), y = value (index + j + 1);
        return _mm_setr_ps (x, x, y, y);
    };

    // resonatorsProcess's lanes (2 j + c: resonator j on channel c) and operations, with the states
    // kept in registers through the run.
    const __m128 aLow = pairOf (resonatorCoefAIndex, 0), aHigh = pairOf (resonatorCoefAIndex, 2);
    const __m128 bLow = pairOf (resonatorCoefBIndex, 0), bHigh = pairOf (resonatorCoefBIndex, 2);
    const __m128 gLow = pairOf (resonatorInputIndex, 0), gHigh = pairOf (resonatorInputIndex, 2);
    const __m128 lo = _mm_set1_ps (-5.0f), hi = _mm_set1_ps (5.0f);
    __m128 y1Low = _mm_loadu_ps (&resonatorY1[0][0]), y1High = _mm_loadu_ps (&resonatorY1[2][0]);
    __m128 y2Low = _mm_loadu_ps (&resonatorY2[0][0]), y2High = _mm_loadu_ps (&resonatorY2[2][0]);
    alignas (16) float outs[length][8];

    for (int t = 0; t < count; ++t)
    {
        const __m128 inputs = _mm_setr_ps (eL[t], eR[t], eL[t], eR[t]);
        // The same lanes and operations as resonatorsProcess's SSE branch, with the input always
        // live because the level target is on here.
        const __m128 low = flushNonFinite4 (
            _mm_min_ps (hi,
                        _mm_max_ps (lo,
                                    _mm_add_ps (_mm_add_ps (_mm_mul_ps (aLow, y1Low), _mm_mul_ps (gLow, inputs)),
                                                _mm_mul_ps (bLow, y2Low)))));
        const __m128 high = flushNonFinite4 (
            _mm_min_ps (hi,
                        _mm_max_ps (lo,
                                    _mm_add_ps (_mm_add_ps (_mm_mul_ps (aHigh, y1High), _mm_mul_ps (gHigh, inputs)),
                                                _mm_mul_ps (bHigh, y2High)))));
        y2Low = y1Low;
        y2High = y1High;
        y1Low = low;
        y1High = high;
        _mm_store_ps (outs[t], low);
        _mm_store_ps (outs[t] + 4, high);
    }

    _mm_storeu_ps (&resonatorY1[0][0], y1Low);
    _mm_storeu_ps (&resonatorY1[2][0], y1High);
    _mm_storeu_ps (&resonatorY2[0][0], y2Low);
    _mm_storeu_ps (&resonatorY2[2][0], y2High);
    // Matches the sample path, which resets the count whenever the level is on.
    resonatorQuiet = 0;

    // The mixes four samples at a time (the outputs turned into one register per lane), each sum
    // in resonatorsProcess's order.
    const __m128 ov = _mm_set1_ps (o), gain = _mm_set1_ps (0.38f);
    int t = 0;

    for (; t + 4 <= count; t += 4)
    {
        __m128 l0 = _mm_load_ps (outs[t]), l1 = _mm_load_ps (outs[t + 1]);
        __m128 l2 = _mm_load_ps (outs[t + 2]), l3 = _mm_load_ps (outs[t + 3]);
        __m128 h0 = _mm_load_ps (outs[t] + 4), h1 = _mm_load_ps (outs[t + 1] + 4);
        __m128 h2 = _mm_load_ps (outs[t + 2] + 4), h3 = _mm_load_ps (outs[t + 3] + 4);
        _MM_TRANSPOSE4_PS (l0, l1, l2, l3);
        _MM_TRANSPOSE4_PS (h0, h1, h2, h3);
        // After the transposes, l0 to l3 are resonators 0 and 1, left then right, over four
        // samples, and h0 to h3 are resonators 2 and 3. The sum starts from zero and adds in
        // resonatorsProcess's order.
        const auto mix = [] (__m128 r0, __m128 r1, __m128 r2, __m128 r3, const float m[4])
        {
            __m128 acc = _mm_add_ps (_mm_setzero_ps(), _mm_mul_ps (_mm_set1_ps (m[0]), r0));
            acc = _mm_add_ps (acc, _mm_mul_ps (_mm_set1_ps (m[1]), r1));
            acc = _mm_add_ps (acc, _mm_mul_ps (_mm_set1_ps (m[2]), r2));
            return _mm_add_ps (acc, _mm_mul_ps (_mm_set1_ps (m[3]), r3));
        };
        const __m128 accL = mix (l0, l2, h0, h2, resonatorMixLeft);
        const __m128 accR = mix (l1, l3, h1, h3, resonatorMixRight);
        _mm_storeu_ps (rL + t, flushNonFinite4 (_mm_mul_ps (ov, cubicSoftClip4 (_mm_mul_ps (gain, accL), d))));
        _mm_storeu_ps (rR + t, flushNonFinite4 (_mm_mul_ps (ov, cubicSoftClip4 (_mm_mul_ps (gain, accR), d))));
    }

    for (; t < count; ++t)
    {
        float acc[2] {};

        for (int j = 0; j < 4; ++j)
        {
            acc[0] += resonatorMixLeft[j] * outs[t][2 * j];
            acc[1] += resonatorMixRight[j] * outs[t][2 * j + 1];
        }

        rL[t] = flushNonFinite (o * cubicSoftClip (0.38f * acc[0], d));
        rR[t] = flushNonFinite (o * cubicSoftClip (0.38f * acc[1], d));
    }

    return true;
#else
    return false;
#endif
}

// fast follows the peak with attackCoef when the peak is above it and releaseCoef otherwise, while
// slow follows with slowCoef. A trigger needs the hold to have run out, a peak above 0.0015, and
// fast to exceed 1.55·slow by more than 0.0012. It then re-arms the hold with triggerHold, which
// blocks retriggers until the hold counts down.
bool EarlyLateReverb::detectTransient (Detector& d, float inL, float inR) noexcept
{
    const float peak = std::max (std::abs (inL), std::abs (inR));
    const float a = peak > d.fast ? attackCoef : releaseCoef;
    d.fast = flushNonFinite (d.fast * a + (1.0f - a) * peak);
    d.slow = flushNonFinite (d.slow * slowCoef + (1.0f - slowCoef) * peak);

    if (d.hold > 0)
        --d.hold;

    if (d.hold == 0 && peak > 0.0015f && d.fast - 1.55f * d.slow > 0.0012f)
    {
        d.hold = triggerHold;
        return true;
    }

    return false;
}

float EarlyLateReverb::bloomGain (float inL, float inR, float amount, float shape) noexcept
{
    // An amount at or below 1e-4 resets all bloom state and returns unity gain, so a later bloom
    // starts from a value of 0.
    if (amount <= 1.0e-4f)
    {
        bloomOutput = 1.0f;
        bloomCount = 0;
        bloomAttacking = false;
        bloomValue = 0.0f;
        bloomDetector = {};
        return 1.0f;
    }

    // The attack lasts N samples, at least 1, and F goes from 0 to 1 over the first N − 1 of them.
    // The release factor stays below 1, so the value always decays.
    const int N = std::max (1, (int) std::floor (value (bloomAttackIndex)));
    const float r = std::clamp (value (bloomReleaseIndex), 0.0f, 0.9999999f);

    if (detectTransient (bloomDetector, inL, inR))
    {
        bloomCount = 0;
        bloomAttacking = true;
        bloomValue = 1.0f;
    }

    if (bloomAttacking)
    {
        const float F = std::clamp ((float) bloomCount / (float) std::max (1, N - 1), 0.0f, 1.0f);
        const float h = std::isfinite (shape) ? std::clamp (shape, 0.0f, 1.0f) : 0.5f;

        // Below a shape of 0.5, the value falls from 1 to 2h; h = 0.25 ends at 0.5. From 0.5 up,
        // it goes from 2 − 2h to 1 along smoothstep; h = 1 rises from 0 to 1, and h = 0.5 stays at
        // 1.
        if (h < 0.5f)
        {
            const float G = std::pow (std::max (1.0f - F, 0.0f), 0.68f);
            bloomValue = 2.0f * h * (1.0f - G) + G;
        }
        else
        {
            bloomValue = (2.0f * h - 1.0f) * (smoothstep (F) - 1.0f) + 1.0f;
        }

        if (++bloomCount >= N)
            bloomAttacking = false;
    }
    else
    {
        bloomValue *= r;

        if (bloomValue < 1.0e-5f)
            bloomValue = 0.0f;
    }

    bloomValue = flushNonFinite (bloomValue);
    bloomOutput = bloomValue;
    // Blends from unity toward the bloom value. With amount 0.5, a value of 0 gives 0.5 and a
    // value of 1 gives 1. At rest the value decays to 0, so the gain settles at 1 − amount.
    return 1.0f + amount * (bloomValue - 1.0f);
}

float EarlyLateReverb::duckGain (float inL, float inR) noexcept
{
    const float e = value (duckDepthIndex);
    const float h = std::clamp (value (duckRecoveryIndex), 0.0f, 0.9999999f);

    if (e <= 1.0e-4f)
    {
        duckState = 1.0f;
        duckDetector = {};
        return 1.0f;
    }

    // A transient drops the state to 0, which then recovers toward 1 at rate h. For example, with
    // h = 0.999, after 1000 samples the state is 1 − 0.999^1000 ≈ 0.632.
    if (detectTransient (duckDetector, inL, inR))
        duckState = 0.0f;
    else
        duckState = flushNonFinite (h * duckState + (1.0f - h));

    // The depth scales how far smoothstep of the state pulls the gain below 1, with a floor of
    // 0.02. At full depth, a transient gives 0.02.
    return std::clamp ((smoothstep (std::clamp (duckState, 0.0f, 1.0f)) - 1.0f) * e + 1.0f, 0.02f, 1.0f);
}

// Filters up to four channels in x. Two one-pole high-passes (input minus a smoother) come first,
// then two one-pole low-passes, each with its own state per stage and channel.
void EarlyLateReverb::outputFilters (float x[4], int count) noexcept
{
    const float hp = value (highPassCoefIndex);
    const float lp = value (lowPassCoefIndex);

#if ZEL_REVERB_MATH_SSE
    // The channels side by side; the states of channels from count on stay as they are.
    const __m128 keep = _mm_castsi128_ps (_mm_cmplt_epi32 (_mm_setr_epi32 (0, 1, 2, 3), _mm_set1_epi32 (count)));
    const auto step = [&] (int stage, __m128 in, __m128 coef)
    {
        const __m128 old = _mm_load_ps (filterStates[stage]);
        const __m128 next = flushNonFinite4 (_mm_add_ps (old, _mm_mul_ps (_mm_sub_ps (in, old), coef)));
        _mm_store_ps (filterStates[stage], _mm_or_ps (_mm_and_ps (keep, next), _mm_andnot_ps (keep, old)));
        return next;
    };

    __m128 v = _mm_loadu_ps (x);
    const __m128 highCoef = _mm_set1_ps (1.0f - hp), lowCoef = _mm_set1_ps (1.0f - lp);
    v = flushNonFinite4 (_mm_sub_ps (v, step (0, v, highCoef)));
    v = flushNonFinite4 (_mm_sub_ps (v, step (1, v, highCoef)));
    v = step (2, v, lowCoef);
    v = step (3, v, lowCoef);
    _mm_storeu_ps (x, v);
#else
    for (int k = 0; k < count; ++k)
    {
        float y = x[k];

        for (int i = 0; i < 2; ++i)
        {
            auto& s = filterStates[i][k];
            s = flushNonFinite (s + (y - s) * (1.0f - hp));
            y = flushNonFinite (y - s);
        }

        for (int i = 2; i < 4; ++i)
        {
            auto& s = filterStates[i][k];
            s = flushNonFinite (s + (y - s) * (1.0f - lp));
            y = s;
        }

        x[k] = y;
    }
#endif
}
} // namespace zel
