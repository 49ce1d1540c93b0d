#include "dsp/ModulationUnit.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace zel
{
namespace
{
constexpr int refreshInterval = 32;
constexpr float shelfQ = 0.707f;
constexpr double shelfCutoffHz = 14000.0;
constexpr float shelfGainStepDb = 0.02f; // the shelf is redesigned only for a larger change

struct ModeFactors
{
    float rate, depth;
};

ModeFactors modeFactors (int modeIndex) noexcept
{
    switch (modeIndex)
    {
        case 0:
            return { 1.0f, 0.78f };
        case 1:
            return { 1.0f, 1.0f };
        case 2:
            return { 0.92f, 0.92f };
        case 3:
            return { 0.82f, 0.92f };
        default:
            return { 1.0f, 0.92f };
    }
}

/** Hands a value on only when it moved past the threshold since it was last handed. */
template <typename Setter> void handOn (float value, float& lastHanded, float threshold, Setter&& set) noexcept
{
    if (std::abs (value - lastHanded) > threshold)
    {
        lastHanded = value;
        set (value);
    }
}
} // namespace

bool ModulationUnit::VoiceInputs::operator== (const VoiceInputs& other) const noexcept
{
    return rateHz == other.rateHz && depth == other.depth && delayMs == other.delayMs && feedback == other.feedback
        && detune == other.detune && depthBoost == other.depthBoost && voiceSpread == other.voiceSpread
        && modeIndex == other.modeIndex && vibratoMode == other.vibratoMode;
}

ModulationUnit::ModulationUnit()
{
    snapSmoothers();
}

void ModulationUnit::snapSmoothers() noexcept
{
    rateSmoother.setCurrentAndTargetValue (rateHz);
    depthSmoother.setCurrentAndTargetValue (depth);
    mixSmoother.setCurrentAndTargetValue (mix);
    widthSmoother.setCurrentAndTargetValue (width);
    toneSmoother.setCurrentAndTargetValue (tone);
    delaySmoother.setCurrentAndTargetValue (delayMs);
    feedbackSmoother.setCurrentAndTargetValue (feedback);
    detuneSmoother.setCurrentAndTargetValue (detune);
    haasBlendSmoother.setCurrentAndTargetValue (0.2f);
    smoothersMoving = true; // the next tick takes the current values from the smoothers
}

int ModulationUnit::haasDelaySamples() const noexcept
{
    return std::max (1, (int) std::llround (sampleRate * 0.45 * 0.001));
}

void ModulationUnit::prepare (double newSampleRate, int widestLaneBits)
{
    vexEncoded = widestLaneBits >= 256 && cpuHasAvx();
    sampleRate = newSampleRate >= 1000.0 ? newSampleRate : 1000.0;

    leftVoice.prepare (sampleRate, widestLaneBits);
    rightVoice.prepare (sampleRate, widestLaneBits);

    haasLine.setMaximumDelayInSamples ((int) std::ceil (0.005 * sampleRate) + 8);
    haasTap = haasLine.makeLinearTap ((float) haasDelaySamples());

    for (auto* smoother : { &rateSmoother, &depthSmoother, &mixSmoother, &widthSmoother, &toneSmoother, &delaySmoother,
                            &feedbackSmoother, &haasBlendSmoother })
        smoother->reset (sampleRate, 0.02);

    detuneSmoother.reset (sampleRate, 0.025);

    voiceInputsValid = false;
    handed = VoiceValues {};
    lastShelfGainDb = 999.0f;
    refreshCountdown = 0;
    prepared = true;
    reset();
}

void ModulationUnit::reset() noexcept
{
    if (! prepared)
        return;

    leftVoice.reset();
    rightVoice.reset();

    haasLine.reset();
    leftShelf.state.reset();
    rightShelf.state.reset();
    snapSmoothers();

    // Detune and tone enter with their last smoothed values; the refresh 32 samples on brings them in.
    updateVoices (rateHz, depth, delayMs, feedback);
    updateShelf();
    refreshCountdown = refreshInterval;
}

void ModulationUnit::processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                   int numSamples) noexcept
{
    if (! prepared)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float l = inLeft[i];
            const float r = inRight[i];
            processOne (l, r, outLeft[i], outRight[i]);
        }

        return;
    }

    // Runs that a voice and shelf refresh can only start, so the voices take each run in one go:
    // first the settings and the voice inputs of every sample, then the voices, then the rest.
    constexpr int maxRun = ModulationVoice::maxPairBlock;

    for (int start = 0; start < numSamples;)
    {
        // A refresh that would change nothing but snap the shelves' states to zero needn't end the
        // run: the shelves snap at its sample, and at every refresh after it, instead. A refresh on
        // the first sample runs in its tick, and the run ends before the next.
        const bool onlySnaps = refreshCountdown > 1 && refreshOnlySnaps();
        const int untilRefresh = refreshCountdown > 1 ? (onlySnaps ? maxRun : refreshCountdown - 1) : refreshInterval;
        const int n = std::min ({ numSamples - start, untilRefresh, maxRun });
        int snapAt = onlySnaps && refreshCountdown - 1 < n ? refreshCountdown - 1 : -1;

        float voiceInLeft[maxRun], voiceInRight[maxRun], voicedLeft[maxRun], voicedRight[maxRun];
        float widths[maxRun], mixes[maxRun];
        bool monos[maxRun];

        // The first sample may refresh the voices; once the smoothers stand still, the rest only
        // count down to the next refresh, after the run.
        int ticked = 0;

        for (; ticked < n && (ticked == 0 || smoothersMoving); ++ticked)
        {
            const int i = ticked;
            monos[i] = prepareVoiceInputs (inLeft[start + i], inRight[start + i], voiceInLeft[i], voiceInRight[i]);
            widths[i] = current.width;
            mixes[i] = current.mix;
        }

        if (ticked < n)
        {
            // The first sample again when only its own tick ran (the settings it used are those that
            // hold now): the same fold and clamps, so the steady pass may take whole groups of four.
            const int steadyFrom = ticked == 1 ? 0 : ticked;
#ifdef ZEL_AVX_AVAILABLE
            if (vexEncoded)
                prepareSteadyInputsVex (inLeft + start, inRight + start, voiceInLeft, voiceInRight, monos, steadyFrom,
                                        n);
            else
#endif
                prepareSteadyInputs (inLeft + start, inRight + start, voiceInLeft, voiceInRight, monos, steadyFrom, n);
            std::fill (widths + ticked, widths + n, current.width);
            std::fill (mixes + ticked, mixes + n, current.mix);
            refreshCountdown =
                snapAt < 0 ? refreshCountdown - (n - ticked) : refreshInterval - (n - 1 - snapAt) % refreshInterval;
        }

        ModulationVoice::processPairBlock (leftVoice, rightVoice, voiceInLeft, voiceInRight, voicedLeft, voicedRight,
                                           n);

#ifdef ZEL_AVX_AVAILABLE
        const bool finished = vexEncoded
            ? finishSteadyRunVex (voicedLeft, voicedRight, widths, monos, mixes, inLeft + start, inRight + start,
                                  outLeft + start, outRight + start, n, snapAt)
            : finishSteadyRun (voicedLeft, voicedRight, widths, monos, mixes, inLeft + start, inRight + start,
                               outLeft + start, outRight + start, n, snapAt);
#else
        const bool finished = finishSteadyRun (voicedLeft, voicedRight, widths, monos, mixes, inLeft + start,
                                               inRight + start, outLeft + start, outRight + start, n, snapAt);
#endif

        if (finished)
        {
            start += n;
            continue;
        }

        for (int i = 0; i < n; ++i)
        {
            if (i == snapAt)
            {
                snapShelves();
                snapAt += refreshInterval;
            }

            float wetLeft = 0.0f, wetRight = 0.0f;
            finishWet (voicedLeft[i], voicedRight[i], widths[i], monos[i], wetLeft, wetRight);
            mixOut (inLeft[start + i], inRight[start + i], wetLeft, wetRight, mixes[i], outLeft[start + i],
                    outRight[start + i]);
        }

        start += n;
    }
}

namespace
{
/** clampSample without a branch, so loops over it vectorise: the same result. */
forcedinline float clampSampleInLoop (float x, float fallback) noexcept
{
    const float limited = std::min (std::max (x, -8.0f), 8.0f);
    return isFiniteValue (x) ? limited : fallback;
}

#if JUCE_USE_SSE_INTRINSICS
/** Samples the shelves take at a time between the Haas and mix steps of the samples before: short
    enough that the processor finishes those while the shelves' serial steps run on. */
constexpr int shelfPiece = 8;

/** clampSample on both channels (limited to +-8, a non-finite sample 0), four samples at a time,
    into (left, right) pairs. */
forcedinline void clampIntoPairs (const float* voicedLeft, const float* voicedRight, float* pairs, int n) noexcept
{
    const __m128 signBit = _mm_set1_ps (-0.0f), largest = _mm_set1_ps (std::numeric_limits<float>::max());
    int clamped = 0;

    const auto clampLanes = [&] (__m128 raw)
    {
        const __m128 limited = _mm_min_ps (_mm_max_ps (raw, _mm_set1_ps (-8.0f)), _mm_set1_ps (8.0f));
        return _mm_and_ps (limited, _mm_cmple_ps (_mm_andnot_ps (signBit, raw), largest));
    };

    for (; clamped + 4 <= n; clamped += 4)
    {
        const __m128 l = clampLanes (_mm_loadu_ps (voicedLeft + clamped));
        const __m128 r = clampLanes (_mm_loadu_ps (voicedRight + clamped));
        _mm_store_ps (pairs + 2 * clamped, _mm_unpacklo_ps (l, r));
        _mm_store_ps (pairs + 2 * clamped + 4, _mm_unpackhi_ps (l, r));
    }

    for (; clamped < n; ++clamped)
    {
        pairs[2 * clamped] = clampSample (voicedLeft[clamped]);
        pairs[2 * clamped + 1] = clampSample (voicedRight[clamped]);
    }
}

/** Both tone shelves side by side in lanes 0 (left) and 1 (right), each with its own biquad's
    arithmetic; coefficients and states in registers. */
struct ShelfLanes
{
    __m128 c0, c1, c2, c3, c4, s1, s2;

    static ShelfLanes of (const std::array<float, 5>& cl, const std::array<float, 5>& cr, const BiquadState& l,
                          const BiquadState& r) noexcept
    {
        const auto lanes = [] (float a, float b) { return _mm_setr_ps (a, b, 0.0f, 0.0f); };
        return { lanes (cl[0], cr[0]), lanes (cl[1], cr[1]), lanes (cl[2], cr[2]), lanes (cl[3], cr[3]),
                 lanes (cl[4], cr[4]), lanes (l.s1, r.s1),   lanes (l.s2, r.s2) };
    }

    void storeStates (BiquadState& l, BiquadState& r) const noexcept
    {
        alignas (16) float states[2][4];
        _mm_store_ps (states[0], s1);
        _mm_store_ps (states[1], s2);
        l.s1 = states[0][0];
        r.s1 = states[0][1];
        l.s2 = states[1][0];
        r.s2 = states[1][1];
    }

    /** One (left, right) pair through both shelves, into left[i] and right[i]. */
    forcedinline void step (const float* pairs, float* left, float* right, int i) noexcept
    {
        const __m128 x = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (pairs + 2 * i)));
        const __m128 y = _mm_add_ps (_mm_mul_ps (c0, x), s1);
        s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c1, x), _mm_mul_ps (c3, y)), s2);
        s2 = _mm_sub_ps (_mm_mul_ps (c2, x), _mm_mul_ps (c4, y));
        _mm_store_ss (left + i, y);
        _mm_store_ss (right + i, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    /** BiquadState::snapToZero in both lanes: states within +-1e-8 (and NaN) become +0. */
    forcedinline void snapToZero() noexcept
    {
        const __m128 below = _mm_set1_ps (-1.0e-8f), above = _mm_set1_ps (1.0e-8f);
        s1 = _mm_and_ps (s1, _mm_or_ps (_mm_cmplt_ps (s1, below), _mm_cmpgt_ps (s1, above)));
        s2 = _mm_and_ps (s2, _mm_or_ps (_mm_cmplt_ps (s2, below), _mm_cmpgt_ps (s2, above)));
    }
};
#endif
} // namespace

forcedinline void ModulationUnit::runShelves (const float* voicedLeft, const float* voicedRight, float* left,
                                              float* right, int n, int snapAt) noexcept
{
    // Segments that end where the states snap.
    for (int from = 0; from < n;)
    {
        if (snapAt == from)
        {
            snapShelves();
            snapAt += refreshInterval;
        }

        const int to = snapAt > from && snapAt < n ? snapAt : n;
        runShelfSegment (voicedLeft + from, voicedRight + from, left + from, right + from, to - from);
        from = to;
    }
}

forcedinline void ModulationUnit::runShelfSegment (const float* voicedLeft, const float* voicedRight, float* left,
                                                   float* right, int n) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    // Both channels side by side in lanes 0 and 1, each with its own shelf's arithmetic.
    alignas (16) float pairs[2 * ModulationVoice::maxPairBlock];
    jassert (n <= ModulationVoice::maxPairBlock);
    clampIntoPairs (voicedLeft, voicedRight, pairs, n);
    auto shelves = ShelfLanes::of (leftShelf.coefficients, rightShelf.coefficients, leftShelf.state, rightShelf.state);

    for (int i = 0; i < n; ++i)
        shelves.step (pairs, left, right, i);

    shelves.storeStates (leftShelf.state, rightShelf.state);
#else
    for (int i = 0; i < n; ++i)
        left[i] = leftShelf.process (clampSample (voicedLeft[i]));

    for (int i = 0; i < n; ++i)
        right[i] = rightShelf.process (clampSample (voicedRight[i]));
#endif
}

#ifdef ZEL_AVX_AVAILABLE
ZEL_AVX_TARGET bool ModulationUnit::finishSteadyRunVex (const float* voicedLeft, const float* voicedRight,
                                                        const float* widths, const bool* monos, const float* mixes,
                                                        const float* inLeft, const float* inRight, float* outLeft,
                                                        float* outRight, int n, int snapAt) noexcept
{
    return finishSteadyRun (voicedLeft, voicedRight, widths, monos, mixes, inLeft, inRight, outLeft, outRight, n,
                            snapAt);
}
#endif

forcedinline bool ModulationUnit::finishSteadyRun (const float* voicedLeft, const float* voicedRight,
                                                   const float* widths, const bool* monos, const float* mixes,
                                                   const float* inLeft, const float* inRight, float* outLeft,
                                                   float* outRight, int n, int snapAt) noexcept
{
    constexpr int maxRun = ModulationVoice::maxPairBlock;

    // Only while the width and the mix law stand still, the drive is off, no right voice sample
    // needs the left one in its place and the Haas line holds, since its reset, what the run's reads
    // take; otherwise finishWet takes each sample.
    if (drive > 0.0001f || vibratoMode != mixCacheLinear || haasTap.whole + n > haasLine.getMaximumDelayInSamples()
        || ! haasLine.holdsSinceReset (haasTap.whole))
        return false;

    const float width0 = widths[0];
    const float blendTarget = haasBlendSmoother.getTargetValue();
    // Every sample checked, without early exits.
    const float monoTarget = width0 <= 0.001f ? 0.0f : 0.05f, stereoTarget = 0.2f * width0;
    int unsteady = 0, blendMoved = 0, checked = 0;

#if JUCE_USE_SSE_INTRINSICS
    // Four samples at a time; a NaN mix counts as unsteady, as std::clamp passes it on.
    {
        const __m128 width0s = _mm_set1_ps (width0), blendTargets = _mm_set1_ps (blendTarget);
        const __m128 monoTargets = _mm_set1_ps (monoTarget), stereoTargets = _mm_set1_ps (stereoTarget);
        const __m128 mixCaches = _mm_set1_ps (mixCache), largest = _mm_set1_ps (std::numeric_limits<float>::max());
        __m128 any = _mm_setzero_ps(), moved = _mm_setzero_ps();

        for (; checked + 4 <= n; checked += 4)
        {
            int monoBytes = 0;
            std::memcpy (&monoBytes, monos + checked, 4);
            const __m128i bytes = _mm_cvtsi32_si128 (monoBytes);
            const __m128i words = _mm_unpacklo_epi8 (bytes, _mm_setzero_si128());
            const __m128 mono = _mm_castsi128_ps (
                _mm_cmpgt_epi32 (_mm_unpacklo_epi16 (words, _mm_setzero_si128()), _mm_setzero_si128()));
            const __m128 target = _mm_or_ps (_mm_and_ps (mono, monoTargets), _mm_andnot_ps (mono, stereoTargets));
            const __m128 mixLanes = _mm_loadu_ps (mixes + checked);
            const __m128 clampedMix = _mm_min_ps (_mm_max_ps (mixLanes, _mm_setzero_ps()), _mm_set1_ps (1.0f));

            any = _mm_or_ps (any, _mm_cmpneq_ps (_mm_loadu_ps (widths + checked), width0s));
            moved = _mm_or_ps (moved, _mm_cmpneq_ps (target, blendTargets));
            any = _mm_or_ps (
                any,
                _mm_cmpnle_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_loadu_ps (voicedRight + checked)), largest));
            any = _mm_or_ps (any,
                             _mm_or_ps (_mm_cmpneq_ps (clampedMix, mixCaches), _mm_cmpunord_ps (mixLanes, mixLanes)));
        }

        unsteady = _mm_movemask_ps (any);
        blendMoved = _mm_movemask_ps (moved);
    }
#endif

    for (int i = checked; i < n; ++i)
    {
        unsteady |= (int) (widths[i] != width0) | (int) ! isFiniteValue (voicedRight[i])
            | (int) (std::clamp (mixes[i], 0.0f, 1.0f) != mixCache);
        blendMoved |= (int) ((monos[i] ? monoTarget : stereoTarget) != blendTarget);
    }

    if (unsteady != 0)
        return false;

    // The Haas blend of each sample: its target and its smoother stepped as finishWet steps them,
    // unless both stand still. A ramp's steps run beside the shelves' below, so that neither
    // serial chain waits for the other. A copy steps in registers; the stores to blends cannot
    // touch it.
    alignas (16) float blends[maxRun];
    const bool blendStill = blendMoved == 0 && ! haasBlendSmoother.isSmoothing();
    auto blendRamp = haasBlendSmoother;
    const auto stepBlend = [&](int i) __attribute__ ((always_inline))
    {
        if (blendMoved != 0) // otherwise every target is the ramp's own, which setting it again leaves alone
            blendRamp.setTargetValue (monos[i] ? monoTarget : stereoTarget);

        blends[i] = std::clamp (blendRamp.getNextValue(), 0.0f, 1.0f);
    };

    if (blendStill)
        std::fill (blends, blends + n, std::clamp (blendTarget, 0.0f, 1.0f));

    alignas (16) float left[maxRun], right[maxRun], delayedRight[maxRun];

    // Haas blend, width and mix of samples from .. to - 1 (from a multiple of four), side by side.
    const float wetScale = wetGain * wetFactor, dryScale = dryGain * dryFactor;
    const auto mixRange = [&](int from, int to) __attribute__ ((always_inline))
    {
        int i = from;

#if JUCE_USE_SSE_INTRINSICS
        // Four samples at a time, with the loop's arithmetic below in each lane.
        {
            const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
            const __m128 lowest = _mm_set1_ps (-8.0f), highest = _mm_set1_ps (8.0f), half = _mm_set1_ps (0.5f);
            const __m128 one = _mm_set1_ps (1.0f);
            const __m128 sideWidths = _mm_set1_ps (width0), wetScales = _mm_set1_ps (wetScale);
            const __m128 dryScales = _mm_set1_ps (dryScale);

            // clampSampleInLoop in every lane.
            const auto clampLanes = [&] (__m128 x, __m128 fallback)
            {
                const __m128 finite = _mm_cmple_ps (_mm_and_ps (x, magnitudeBits), largest);
                const __m128 limited = _mm_min_ps (_mm_max_ps (x, lowest), highest);
                return _mm_or_ps (_mm_and_ps (finite, limited), _mm_andnot_ps (finite, fallback));
            };

            for (; i + 4 <= to; i += 4)
            {
                const __m128 l = _mm_load_ps (left + i), r = _mm_load_ps (right + i);
                const __m128 wetBlend = _mm_load_ps (blends + i), dryBlend = _mm_sub_ps (one, wetBlend);
                const __m128 haasRight = _mm_add_ps (
                    _mm_mul_ps (dryBlend, r), _mm_mul_ps (wetBlend, clampLanes (_mm_load_ps (delayedRight + i), r)));
                const __m128 mid = _mm_mul_ps (_mm_add_ps (l, haasRight), half);
                const __m128 side = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (l, haasRight), half), sideWidths);
                const __m128 wetLeft = clampLanes (_mm_add_ps (mid, side), _mm_setzero_ps());
                const __m128 wetRight = clampLanes (_mm_sub_ps (mid, side), _mm_setzero_ps());
                const __m128 dryLeft = _mm_loadu_ps (inLeft + i), dryRight = _mm_loadu_ps (inRight + i);
                _mm_storeu_ps (
                    outLeft + i,
                    clampLanes (_mm_add_ps (_mm_mul_ps (wetScales, wetLeft), _mm_mul_ps (dryScales, dryLeft)),
                                _mm_setzero_ps()));
                _mm_storeu_ps (
                    outRight + i,
                    clampLanes (_mm_add_ps (_mm_mul_ps (wetScales, wetRight), _mm_mul_ps (dryScales, dryRight)),
                                _mm_setzero_ps()));
            }
        }
#endif

        for (; i < to; ++i)
        {
            const float blend = blends[i];
            const float haasRight = (1.0f - blend) * right[i] + blend * clampSampleInLoop (delayedRight[i], right[i]);
            const float mid = (left[i] + haasRight) * 0.5f;
            const float side = (left[i] - haasRight) * 0.5f * width0;
            const float wetLeft = clampSampleInLoop (mid + side, 0.0f);
            const float wetRight = clampSampleInLoop (mid - side, 0.0f);
            const float l = inLeft[i], r = inRight[i];
            outLeft[i] = clampSampleInLoop (wetScale * wetLeft + dryScale * l, 0.0f);
            outRight[i] = clampSampleInLoop (wetScale * wetRight + dryScale * r, 0.0f);
        }
    };

#if JUCE_USE_SSE_INTRINSICS
    if (haasTap.whole >= shelfPiece)
    {
        // Piece by piece, so that the Haas and mix steps of one piece overlap the shelves' serial
        // steps through the next: every Haas read of a piece reaches behind the piece, so its reads
        // come first.
        alignas (16) float pairs[2 * maxRun];
        clampIntoPairs (voicedLeft, voicedRight, pairs, n);
        auto shelves =
            ShelfLanes::of (leftShelf.coefficients, rightShelf.coefficients, leftShelf.state, rightShelf.state);

        // The loop without the blend's test, which holds for the run.
        const auto runPieces = [&](auto blendSteps) __attribute__ ((always_inline))
        {
            for (int from = 0; from < n; from += shelfPiece)
            {
                const int to = std::min (n, from + shelfPiece);

                for (int k = from; k < to; ++k)
                {
                    if (k == snapAt)
                    {
                        shelves.snapToZero();
                        snapAt += refreshInterval;
                    }

                    shelves.step (pairs, left, right, k);

                    if constexpr (decltype (blendSteps)::value)
                        stepBlend (k);
                }

                haasLine.readLinearBeforeRun (haasTap, delayedRight + from, to - from);
                haasLine.pushRun (right + from, to - from);
                mixRange (from, to);
            }
        };

        if (blendStill)
            runPieces (std::false_type {});
        else
            runPieces (std::true_type {});

        shelves.storeStates (leftShelf.state, rightShelf.state);
        haasBlendSmoother = blendRamp;
        return true;
    }
#endif

    if (! blendStill)
    {
        for (int i = 0; i < n; ++i)
            stepBlend (i);

        haasBlendSmoother = blendRamp;
    }

    // The tone shelves, the Haas line, then the mix.
    runShelves (voicedLeft, voicedRight, left, right, n, snapAt);

    if (haasTap.whole >= 1)
    {
        // In pieces no longer than the Haas delay, every read of a piece reaches behind the piece,
        // so its reads come first.
        for (int from = 0; from < n;)
        {
            const int m = std::min (n - from, haasTap.whole);
            haasLine.readLinearBeforeRun (haasTap, delayedRight + from, m);
            haasLine.pushRun (right + from, m);
            from += m;
        }
    }
    else
    {
        // The Haas line takes the run, then each sample reads from behind the pushes that followed
        // it (the line holds them all).
        for (int i = 0; i < n; ++i)
            haasLine.pushSample (right[i]);

        for (int i = 0; i < n; ++i)
            delayedRight[i] =
                haasLine.readLinear (FractionalDelayLine::LinearTap { haasTap.whole + (n - 1 - i), haasTap.frac });
    }

    mixRange (0, n);
    return true;
}

void ModulationUnit::processSample (float inLeft, float inRight, float& outLeft, float& outRight) noexcept
{
    processOne (inLeft, inRight, outLeft, outRight);
}

forcedinline void ModulationUnit::processOne (float inLeft, float inRight, float& outLeft, float& outRight) noexcept
{
    float wetLeft = 0.0f, wetRight = 0.0f;
    processWet (inLeft, inRight, wetLeft, wetRight);
    mixOut (inLeft, inRight, wetLeft, wetRight, current.mix, outLeft, outRight);
}

forcedinline void ModulationUnit::mixOut (float inLeft, float inRight, float wetLeft, float wetRight, float smoothedMix,
                                          float& outLeft, float& outRight) noexcept
{
    // The mix law is worked out again only when the mix or the law moved.
    const float m = std::clamp (smoothedMix, 0.0f, 1.0f);

    if (m != mixCache || vibratoMode != mixCacheLinear)
        updateMixFactors (m);

    outLeft = clampSample (wetGain * wetFactor * wetLeft + dryGain * dryFactor * inLeft);
    outRight = clampSample (wetGain * wetFactor * wetRight + dryGain * dryFactor * inRight);
}

void ModulationUnit::updateMixFactors (float m) noexcept
{
    if (vibratoMode)
    {
        dryFactor = 1.0f - m;
        wetFactor = m;
    }
    else
    {
        const double angle = (double) m * juce::MathConstants<double>::halfPi;
        dryFactor = (float) std::cos (angle);
        wetFactor = (float) std::sin (angle);
    }

    mixCache = m;
    mixCacheLinear = vibratoMode;
}

forcedinline void ModulationUnit::processWet (float inLeft, float inRight, float& wetLeft, float& wetRight) noexcept
{
    if (! prepared)
    {
        wetLeft = wetRight = 0.0f;
        return;
    }

    float voiceInLeft = 0.0f, voiceInRight = 0.0f;
    const bool mono = prepareVoiceInputs (inLeft, inRight, voiceInLeft, voiceInRight);

    float leftVoiced = 0.0f, rightVoiced = 0.0f;
    ModulationVoice::processPair (leftVoice, rightVoice, voiceInLeft, voiceInRight, leftVoiced, rightVoiced);
    finishWet (leftVoiced, rightVoiced, current.width, mono, wetLeft, wetRight);
}

forcedinline bool ModulationUnit::prepareVoiceInputs (float inLeft, float inRight, float& voiceInLeft,
                                                      float& voiceInRight) noexcept
{
    tickSmoothers();

    // Mono fold: a (nearly) identical pair, or a collapsed width, feeds both voices the same sample.
    bool mono = false;

    if (monoDetect
        && (current.width <= 0.001f
            || (std::abs (inLeft) + std::abs (inRight) + 1.0e-9f) * 1.0e-4f >= std::abs (inLeft - inRight)))
    {
        inLeft = inRight = (inLeft + inRight) * 0.5f;
        mono = true;
    }

    voiceInLeft = clampSample (inLeft);
    voiceInRight = clampSample (inRight);
    return mono;
}

#ifdef ZEL_AVX_AVAILABLE
ZEL_AVX_TARGET void ModulationUnit::prepareSteadyInputsVex (const float* inLeft, const float* inRight,
                                                            float* voiceInLeft, float* voiceInRight, bool* monos,
                                                            int first, int end) const noexcept
{
    prepareSteadyInputs (inLeft, inRight, voiceInLeft, voiceInRight, monos, first, end);
}
#endif

forcedinline void ModulationUnit::prepareSteadyInputs (const float* inLeft, const float* inRight, float* voiceInLeft,
                                                       float* voiceInRight, bool* monos, int first,
                                                       int end) const noexcept
{
    // prepareVoiceInputs' fold and clamps, four samples side by side.
    const bool foldAll = current.width <= 0.001f;
    int i = first;

#if JUCE_USE_SSE_INTRINSICS
    const __m128 signBit = _mm_set1_ps (-0.0f), largest = _mm_set1_ps (std::numeric_limits<float>::max());
    const __m128 foldMask = _mm_castsi128_ps (_mm_set1_epi32 (foldAll ? -1 : 0));
    const __m128 detectMask = _mm_castsi128_ps (_mm_set1_epi32 (monoDetect ? -1 : 0));

    const auto clampLanes = [&] (__m128 x)
    {
        const __m128 limited = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-8.0f)), _mm_set1_ps (8.0f));
        return _mm_and_ps (limited, _mm_cmple_ps (_mm_andnot_ps (signBit, x), largest)); // a non-finite one is 0
    };

    for (; i + 4 <= end; i += 4)
    {
        const __m128 l = _mm_loadu_ps (inLeft + i), r = _mm_loadu_ps (inRight + i);
        const __m128 level =
            _mm_add_ps (_mm_add_ps (_mm_andnot_ps (signBit, l), _mm_andnot_ps (signBit, r)), _mm_set1_ps (1.0e-9f));
        const __m128 near =
            _mm_cmpge_ps (_mm_mul_ps (level, _mm_set1_ps (1.0e-4f)), _mm_andnot_ps (signBit, _mm_sub_ps (l, r)));
        const __m128 mono = _mm_and_ps (detectMask, _mm_or_ps (foldMask, near));
        const __m128 folded = _mm_mul_ps (_mm_add_ps (l, r), _mm_set1_ps (0.5f));
        _mm_storeu_ps (voiceInLeft + i, clampLanes (_mm_or_ps (_mm_and_ps (mono, folded), _mm_andnot_ps (mono, l))));
        _mm_storeu_ps (voiceInRight + i, clampLanes (_mm_or_ps (_mm_and_ps (mono, folded), _mm_andnot_ps (mono, r))));

        // The four flags as bytes in one store: the multiply moves bit k of the mask to bit 8 k
        // (the shifted copies never overlap), so byte k is 0 or 1.
        const uint32_t monoBytes = ((uint32_t) _mm_movemask_ps (mono) * 0x204081u) & 0x01010101u;
        std::memcpy (monos + i, &monoBytes, sizeof (monoBytes));
    }
#endif

    for (; i < end; ++i)
    {
        float l = inLeft[i], r = inRight[i];
        const bool mono =
            monoDetect && (foldAll || (std::abs (l) + std::abs (r) + 1.0e-9f) * 1.0e-4f >= std::abs (l - r));

        if (mono)
            l = r = (l + r) * 0.5f;

        monos[i] = mono;
        voiceInLeft[i] = clampSample (l);
        voiceInRight[i] = clampSample (r);
    }
}

forcedinline void ModulationUnit::finishWet (float leftVoiced, float rightVoiced, float smoothedWidth, bool mono,
                                             float& wetLeft, float& wetRight) noexcept
{
    // The tone shelf; a broken right voice falls back to the left sample.
    const float left = leftShelf.process (clampSample (leftVoiced));
    const float right = rightShelf.process (clampSample (rightVoiced, left));

    // Haas micro-delay blended into the right channel.
    const float blendTarget = mono ? (smoothedWidth <= 0.001f ? 0.0f : 0.05f) : 0.2f * smoothedWidth;
    haasBlendSmoother.setTargetValue (blendTarget);
    const float blend = std::clamp (haasBlendSmoother.getNextValue(), 0.0f, 1.0f);

    haasLine.pushSample (right);
    const float delayedRight = clampSample (haasLine.readLinear (haasTap), right);
    const float haasRight = (1.0f - blend) * right + blend * delayedRight;

    // Width
    const float mid = (left + haasRight) * 0.5f;
    const float side = (left - haasRight) * 0.5f * smoothedWidth;
    wetLeft = clampSample (mid + side);
    wetRight = clampSample (mid - side);

    // Drive
    if (drive > 0.0001f)
    {
        const float k = 2.5f * drive + 1.0f;
        const auto shape = [this, k] (float y)
        { return clampSample (y + 0.35f * drive * (std::tanh (k * y) / k - y)); };
        wetLeft = shape (wetLeft);
        wetRight = shape (wetRight);
    }
}

forcedinline void ModulationUnit::tickSmoothers() noexcept
{
    // Settled smoothers stand on their targets, which the current values already hold.
    if (smoothersMoving)
        tickMovingSmoothers();

    if (--refreshCountdown > 0)
        return;

    refreshCountdown = refreshInterval;
    snapShelves();
    updateShelf();
    updateVoices (current.rateHz, current.depth, current.delayMs, current.feedback);
}

void ModulationUnit::tickMovingSmoothers() noexcept
{
    current.rateHz = rateSmoother.getNextValue();
    current.depth = depthSmoother.getNextValue();
    current.mix = mixSmoother.getNextValue();
    current.width = widthSmoother.getNextValue();
    current.tone = toneSmoother.getNextValue();
    current.delayMs = delaySmoother.getNextValue();
    current.feedback = feedbackSmoother.getNextValue();
    current.detune = detuneSmoother.getNextValue();

    smoothersMoving = rateSmoother.isSmoothing() || depthSmoother.isSmoothing() || mixSmoother.isSmoothing()
        || widthSmoother.isSmoothing() || toneSmoother.isSmoothing() || delaySmoother.isSmoothing()
        || feedbackSmoother.isSmoothing() || detuneSmoother.isSmoothing();
}

ModulationUnit::VoiceInputs ModulationUnit::voiceInputs (float newRateHz, float newDepth, float newDelayMs,
                                                         float newFeedback) const noexcept
{
    return { newRateHz,  newDepth,    newDelayMs, newFeedback, current.detune,
             depthBoost, voiceSpread, modeIndex,  vibratoMode };
}

bool ModulationUnit::refreshOnlySnaps() const noexcept
{
    // Still smoothers keep the current values, so a refresh would hand on what it handed last.
    return ! smoothersMoving && voiceInputsValid
        && voiceInputs (current.rateHz, current.depth, current.delayMs, current.feedback) == lastVoiceInputs
        && std::abs (shelfGainDb() - lastShelfGainDb) <= shelfGainStepDb;
}

void ModulationUnit::updateVoices (float newRateHz, float newDepth, float newDelayMs, float newFeedback) noexcept
{
    const float d = current.detune;
    const float s = voiceSpread;
    const float g = depthBoost;
    const VoiceInputs inputs = voiceInputs (newRateHz, newDepth, newDelayMs, newFeedback);

    if (voiceInputsValid && inputs == lastVoiceInputs)
        return;

    lastVoiceInputs = inputs;
    voiceInputsValid = true;

    const auto factors = modeFactors (modeIndex);
    const float u = std::clamp (newDepth * 1.35f * factors.depth * (1.0f + 0.25f * g), 0.0f, 1.0f);
    float rateValue = std::clamp (newRateHz * 1.1f * factors.rate, 0.01f, 5.0f);

    // Detune: up to 24 cents of rate difference between the voices.
    const float h = d * d;
    const float ratio = std::pow (2.0f, 24.0f * h / 1200.0f);

    float feedbackLeft;

    if (vibratoMode)
    {
        feedbackLeft = std::clamp (newFeedback, -0.2f, 0.2f);
        rateValue *= 1.15f;
    }
    else
    {
        feedbackLeft = std::clamp (newFeedback, -0.95f, 0.95f);
    }

    const float spread = 0.35f * s + 1.0f;

    const float values[2][4] = {
        { std::clamp (rateValue / ratio, 0.01f, 5.0f), std::clamp (u, 0.0f, 1.0f),
          std::clamp (newDelayMs - 1.3f * h, 1.0f, 99.0f), feedbackLeft },
        { std::clamp (((0.035f * spread + 1.0f) * rateValue + 0.03f) * ratio, 0.01f, 5.0f),
          std::clamp ((0.18f * spread + 1.0f) * u, 0.0f, 1.0f),
          std::clamp (0.9f * spread + newDelayMs + 1.3f * h, 1.0f, 99.0f),
          std::clamp (1.2f * feedbackLeft, -0.95f, 0.95f) },
    };

    ModulationVoice* voices[2] = { &leftVoice, &rightVoice };

    for (size_t v = 0; v < 2; ++v)
    {
        auto& voice = *voices[v];
        handOn (values[v][0], handed.rateHz[v], 0.001f, [&voice] (float x) { voice.setMainRateHz (x); });
        handOn (values[v][1], handed.depth[v], 0.0005f, [&voice] (float x) { voice.setDepth (x); });
        handOn (values[v][2], handed.delayMs[v], 0.001f, [&voice] (float x) { voice.setBaseDelayMs (x); });
        handOn (values[v][3], handed.feedback[v], 0.0005f, [&voice] (float x) { voice.setFeedback (x); });
        voice.setDetuneTerm (h);
        voice.setSecondRateHz (rateValue);
    }

    leftVoice.setPolarity (1.0f);
    rightVoice.setPolarity (-1.0f);
}

float ModulationUnit::shelfGainDb() const noexcept
{
    return std::clamp (10.0f * (current.tone - 0.55f) - 3.0f, -8.0f, 2.0f);
}

void ModulationUnit::updateShelf() noexcept
{
    const float gainDb = shelfGainDb();

    if (std::abs (gainDb - lastShelfGainDb) <= shelfGainStepDb)
        return;

    // The cut-off stays below Nyquist at low rates.
    const auto raw = juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (
        sampleRate, (float) std::min (0.45 * sampleRate, shelfCutoffHz), shelfQ, gainFromDb (gainDb));

    // Normalised by a0 as juce::dsp::IIR::Coefficients does it.
    const float a0Inverse = raw[3] != 0.0f ? 1.0f / raw[3] : 0.0f;
    const std::array<float, 5> normalised { raw[0] * a0Inverse, raw[1] * a0Inverse, raw[2] * a0Inverse,
                                            raw[4] * a0Inverse, raw[5] * a0Inverse };
    leftShelf.coefficients = normalised;
    rightShelf.coefficients = normalised;
    lastShelfGainDb = gainDb;
}

int ModulationUnit::getTailLengthSamples() const noexcept
{
    const float loopGain =
        std::clamp (std::max ({ std::abs (handed.feedback[0]), std::abs (handed.feedback[1]), 0.42f }), 0.001f, 0.95f);
    const double repeats = std::ceil (std::log (1.0e-5) / std::log ((double) loopGain));
    const double longestMs =
        std::max ({ (double) handed.delayMs[1], (double) handed.delayMs[0], (double) delayMs + 5.0, 45.0 });
    const double seconds = std::max (0.15, (longestMs + 10.0) * 0.001 * repeats + 0.05);

    // A delay setting far outside its range must not overflow the count.
    return (int) std::min (std::ceil (seconds * sampleRate), (double) INT_MAX);
}

void ModulationUnit::setRateHz (float hz) noexcept
{
    storeSetting (rateSmoother, rateHz, hz);
}

void ModulationUnit::setDepth (float newDepth) noexcept
{
    storeSetting (depthSmoother, depth, newDepth);
}

void ModulationUnit::setMix (float newMix) noexcept
{
    storeSetting (mixSmoother, mix, newMix);
}

void ModulationUnit::setWidth (float newWidth) noexcept
{
    storeSetting (widthSmoother, width, newWidth);
}

void ModulationUnit::setTone (float newTone) noexcept
{
    storeSetting (toneSmoother, tone, newTone);
}

void ModulationUnit::setDelayMs (float ms) noexcept
{
    storeSetting (delaySmoother, delayMs, ms);
}

void ModulationUnit::setFeedback (float newFeedback) noexcept
{
    storeSetting (feedbackSmoother, feedback, newFeedback);
}

void ModulationUnit::setDetune (float newDetune) noexcept
{
    storeSetting (detuneSmoother, detune, newDetune);
}
} // namespace zel
