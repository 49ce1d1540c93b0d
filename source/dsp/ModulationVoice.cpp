#include "dsp/ModulationVoice.h"

#include "dsp/DspMath.h"
#include "dsp/LagrangeWeights.h"
#include "dsp/LfoMath.h"
#include "dsp/SimdSine.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <tuple>
#include <type_traits>

#if JUCE_USE_SSE_INTRINSICS
#include <immintrin.h>
#endif

namespace zel
{
namespace
{
constexpr float restartDelayMs = 30.0f;
constexpr double slowLfoHz = 0.037;
constexpr float maxSlewMsPerSecond = 200.0f;

// The line holds 120 ms; the read never leaves it, whatever a caller hands over.
constexpr float longestReadMs = 120.0f;

#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX_AVAILABLE)
#define ZEL_VOICE_SWEEP_IN_FOUR 1
#define ZEL_VOICE_SWEEP_TARGET ZEL_AVX_TARGET

/** The sines of two samples' phase pairs, as floats (first left, first right, second left, second right). */
ZEL_VOICE_SWEEP_TARGET inline __m128 sinesOfPhasePairs (__m128d first, __m128d second) noexcept
{
    return _mm256_cvtpd_ps (
        simd::sineOfUnitPhasesInFour (_mm256_insertf128_pd (_mm256_castpd128_pd256 (first), second, 1)));
}

/** Both voices' LFOs and settings in lanes for the sweep: phases and steps in double lanes
    (left, right); the float settings repeated (left, right, left, right), one pair per sample. */
struct SweepLanes
{
    __m128d mainPhases, secondPhases, slowPhases, mainIncrements, secondIncrements, slowIncrements;
    __m128 centre, swing, detuneTerm, secondMs, polarity, detunedLane;
};

/** The sweep's targets two samples at a time, for the even part of the run; returns how many
    samples it took. Each step and sine is the two-lane sweep's. */
template <bool mayWrap, bool withDetune>
ZEL_VOICE_SWEEP_TARGET int sweepInFour (SweepLanes& v, float* targets, int numSamples) noexcept
{
    const __m128d one = _mm_set1_pd (1.0);
    const auto advance = [one] (__m128d phase, __m128d increment) noexcept
    {
        const __m128d stepped = _mm_add_pd (phase, increment);
        return mayWrap ? _mm_sub_pd (stepped, _mm_and_pd (one, _mm_cmpge_pd (stepped, one))) : stepped;
    };

    int i = 0;

    for (; i + 2 <= numSamples; i += 2)
    {
        // Every LFO moves on, whether or not its sine is heard.
        const __m128d main1 = advance (v.mainPhases, v.mainIncrements);
        const __m128d second1 = advance (v.secondPhases, v.secondIncrements);
        const __m128d slow1 = advance (v.slowPhases, v.slowIncrements);
        v.mainPhases = advance (main1, v.mainIncrements);
        v.secondPhases = advance (second1, v.secondIncrements);
        v.slowPhases = advance (slow1, v.slowIncrements);
        __m128 target = _mm_add_ps (v.centre, _mm_mul_ps (v.swing, sinesOfPhasePairs (main1, v.mainPhases)));

        if constexpr (withDetune)
        {
            const __m128 slowSines = sinesOfPhasePairs (slow1, v.slowPhases);
            const __m128 secondSines = sinesOfPhasePairs (second1, v.secondPhases);
            const __m128 detuning = _mm_mul_ps (
                v.polarity, _mm_add_ps (_mm_mul_ps (v.detuneTerm, slowSines), _mm_mul_ps (v.secondMs, secondSines)));
            target = _mm_or_ps (_mm_and_ps (v.detunedLane, _mm_add_ps (target, detuning)),
                                _mm_andnot_ps (v.detunedLane, target));
        }

        _mm_storeu_ps (targets + 2 * i, target);
    }

    return i;
}

#ifdef ZEL_AVX512_AVAILABLE
#define ZEL_VOICE_SWEEP_IN_EIGHT 1

/** A phase pair stepped on by one sample, as advanceUnitPhases steps it or, where no phase can
    wrap, the bare addition. */
template <bool mayWrap> inline __m128d advancedPair (__m128d phase, __m128d increment) noexcept
{
    const __m128d one = _mm_set1_pd (1.0);
    const __m128d stepped = _mm_add_pd (phase, increment);
    return mayWrap ? _mm_sub_pd (stepped, _mm_and_pd (one, _mm_cmpge_pd (stepped, one))) : stepped;
}

/** The phase pairs of the four samples after phase, in that order. */
template <bool mayWrap> ZEL_AVX512_TARGET inline __m512d phasePairsOfFour (__m128d phase, __m128d increment) noexcept
{
    const __m128d p1 = advancedPair<mayWrap> (phase, increment), p2 = advancedPair<mayWrap> (p1, increment);
    const __m128d p3 = advancedPair<mayWrap> (p2, increment), p4 = advancedPair<mayWrap> (p3, increment);
    const __m512d low = _mm512_insertf64x2 (_mm512_castpd128_pd512 (p1), p2, 1);
    return _mm512_insertf64x2 (_mm512_insertf64x2 (low, p3, 2), p4, 3);
}

/** Every lane stepped four times, as advancedPair steps it. */
template <bool mayWrap> ZEL_AVX512_TARGET inline __m512d advanceFourSamples (__m512d phase, __m512d increment) noexcept
{
    const __m512d one = _mm512_set1_pd (1.0);

    for (int k = 0; k < 4; ++k)
    {
        const __m512d stepped = _mm512_add_pd (phase, increment);
        phase = mayWrap
            ? _mm512_sub_pd (stepped, _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (stepped, one, _CMP_GE_OS), one))
            : stepped;
    }

    return phase;
}

/** A (left, right) float pair repeated for four samples. */
ZEL_AVX512_TARGET inline __m256 floatPairsOfFour (__m128 pairTwice) noexcept
{
    return _mm256_set_m128 (pairTwice, pairTwice);
}

/** A (left, right) double pair repeated for four samples. */
ZEL_AVX512_TARGET inline __m512d doublePairsOfFour (__m128d pair) noexcept
{
    return _mm512_broadcast_f64x2 (pair);
}

/** sweepInFour four samples at a time, for the part of the run in whole fours; returns how many
    samples it took. A register holds the phase pairs of four samples, and each of its lanes
    steps four times to reach the pair four samples on: the same additions, in the same order, as
    the steps from one sample to the next. */
template <bool mayWrap, bool withDetune>
ZEL_AVX512_TARGET int sweepInEight (SweepLanes& v, float* targets, int numSamples) noexcept
{
    if (numSamples < 4)
        return 0;

    __m512d mains = phasePairsOfFour<mayWrap> (v.mainPhases, v.mainIncrements);
    __m512d seconds = phasePairsOfFour<mayWrap> (v.secondPhases, v.secondIncrements);
    __m512d slows = phasePairsOfFour<mayWrap> (v.slowPhases, v.slowIncrements);
    const __m512d mainSteps = doublePairsOfFour (v.mainIncrements),
                  secondSteps = doublePairsOfFour (v.secondIncrements);
    const __m512d slowSteps = doublePairsOfFour (v.slowIncrements);
    const __m256 centre = floatPairsOfFour (v.centre), swing = floatPairsOfFour (v.swing),
                 detuneTerm = floatPairsOfFour (v.detuneTerm);
    const __m256 secondMs = floatPairsOfFour (v.secondMs), polarity = floatPairsOfFour (v.polarity);
    const __m256 detunedLane = floatPairsOfFour (v.detunedLane);
    __m512d lastMains = mains, lastSeconds = seconds, lastSlows = slows;
    int i = 0;

    for (; i + 4 <= numSamples; i += 4)
    {
        lastMains = mains;
        lastSeconds = seconds;
        lastSlows = slows;

        __m256 target =
            _mm256_add_ps (centre, _mm256_mul_ps (swing, _mm512_cvtpd_ps (simd::sineOfUnitPhasesInEight (mains))));

        if constexpr (withDetune)
        {
            const __m256 slowSines = _mm512_cvtpd_ps (simd::sineOfUnitPhasesInEight (slows));
            const __m256 secondSines = _mm512_cvtpd_ps (simd::sineOfUnitPhasesInEight (seconds));
            const __m256 detuning = _mm256_mul_ps (
                polarity, _mm256_add_ps (_mm256_mul_ps (detuneTerm, slowSines), _mm256_mul_ps (secondMs, secondSines)));
            target = _mm256_or_ps (_mm256_and_ps (detunedLane, _mm256_add_ps (target, detuning)),
                                   _mm256_andnot_ps (detunedLane, target));
        }

        _mm256_storeu_ps (targets + 2 * i, target);

        // Every LFO moves on, whether or not its sine is heard.
        mains = advanceFourSamples<mayWrap> (mains, mainSteps);
        seconds = advanceFourSamples<mayWrap> (seconds, secondSteps);
        slows = advanceFourSamples<mayWrap> (slows, slowSteps);
    }

    // The pairs of the last sample taken.
    v.mainPhases = _mm512_extractf64x2_pd (lastMains, 3);
    v.secondPhases = _mm512_extractf64x2_pd (lastSeconds, 3);
    v.slowPhases = _mm512_extractf64x2_pd (lastSlows, 3);
    return i;
}
#endif

/** The Lagrange taps of writeAndReadRun eight samples at a time, as far as whole groups of eight
    reach into the run; returns where it stopped. Each lane keeps the four-lane steps' arithmetic;
    the whole parts go through float (exact below 2^24 samples), as AVX has no eight-lane integer
    steps. */
ZEL_VOICE_SWEEP_TARGET int lagrangeTapsInEight (const float* delaySamples, float maxDelay, int numSamples, int* whole,
                                                float* frac, float* c1, float* c2, float* c3, float* c4) noexcept
{
    const __m256 one = _mm256_set1_ps (1.0f);
    __m256 shift = _mm256_setr_ps (2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f);
    int i = 0;

    for (; i + 8 <= numSamples; i += 8, shift = _mm256_add_ps (shift, _mm256_set1_ps (8.0f)))
    {
        const __m256 delay = _mm256_min_ps (_mm256_loadu_ps (delaySamples + i), _mm256_set1_ps (maxDelay));
        const __m256 floorDelay = _mm256_round_ps (delay, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256 f = _mm256_add_ps (_mm256_sub_ps (delay, floorDelay), one);

        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (whole + i),
                             _mm256_cvttps_epi32 (_mm256_sub_ps (floorDelay, shift)));
        _mm256_storeu_ps (frac + i, f);

        const auto weights = lagrangeWeights::ofEight (f);
        _mm256_storeu_ps (c1 + i, weights.c1);
        _mm256_storeu_ps (c2 + i, weights.c2);
        _mm256_storeu_ps (c3 + i, weights.c3);
        _mm256_storeu_ps (c4 + i, weights.c4);
    }

    return i;
}
#endif
} // namespace

void ModulationVoice::prepare (double newSampleRate, int widestLaneBits)
{
    sampleRate = newSampleRate;
    delayLine.setMaximumDelayInSamples ((int) std::ceil (0.12 * sampleRate) + 8);

    mainIncrement = mainRateHz / sampleRate;
    secondIncrement = secondRateHz / sampleRate;
    slowIncrement = slowLfoHz / sampleRate;
    maxStepMs = (float) (maxSlewMsPerSecond / sampleRate);
    sweepChanged = true;
    wideLanes = JUCE_USE_SSE_INTRINSICS && widestLaneBits >= 256 && cpuHasAvx();
    widestLanes = wideLanes && widestLaneBits >= 512 && cpuHasAvx512();
    reset();
}

void ModulationVoice::reset() noexcept
{
    delayLine.reset();
    mainPhase = secondPhase = slowPhase = 0.0;
    currentDelayMs = restartDelayMs;
    lastOutput = 0.0f;
}

void ModulationVoice::updateSweep() noexcept
{
    // The centre keeps the sweep at least 1.5 ms away from zero delay.
    secondMs = std::min (1.0f, 1.0f / std::max (secondRateHz, 1.0f)) * 7.0f * detuneTerm;
    centreMs = std::max (10.0f * depth + 1.5f + secondMs + detuneTerm, baseDelayMs);
    mainSwingMs = 10.0f * depth;
    sweepChanged = false;
}

forcedinline void ModulationVoice::glideTowards (float targetMs) noexcept
{
    // Slew-limited read position; a non-finite target leaves it where it is.
    const float stepMs = std::clamp (targetMs - currentDelayMs, -maxStepMs, maxStepMs);

    if (std::isfinite (stepMs))
        currentDelayMs = std::clamp (currentDelayMs + stepMs, 0.0f, longestReadMs);
}

forcedinline float ModulationVoice::writeAndRead (float input, float targetMs) noexcept
{
    glideTowards (targetMs);

    // Feedback write, then the interpolated read.
    delayLine.pushSample (flushToZero (input - feedback * lastOutput));
    lastOutput = delayLine.readLagrange (readDelaySamples());
    return lastOutput;
}

ModulationVoice::LfoPairs ModulationVoice::phasePairs (const ModulationVoice& left,
                                                       const ModulationVoice& right) noexcept
{
    return { simd::pairOf (left.mainPhase, right.mainPhase), simd::pairOf (left.secondPhase, right.secondPhase),
             simd::pairOf (left.slowPhase, right.slowPhase) };
}

ModulationVoice::LfoPairs ModulationVoice::incrementPairs (const ModulationVoice& left,
                                                           const ModulationVoice& right) noexcept
{
    return { simd::pairOf (left.mainIncrement, right.mainIncrement),
             simd::pairOf (left.secondIncrement, right.secondIncrement),
             simd::pairOf (left.slowIncrement, right.slowIncrement) };
}

void ModulationVoice::storePhases (ModulationVoice& left, ModulationVoice& right, const LfoPairs& phases) noexcept
{
    left.mainPhase = simd::firstOf (phases.main);
    right.mainPhase = simd::secondOf (phases.main);
    left.secondPhase = simd::firstOf (phases.second);
    right.secondPhase = simd::secondOf (phases.second);
    left.slowPhase = simd::firstOf (phases.slow);
    right.slowPhase = simd::secondOf (phases.slow);
}

forcedinline void ModulationVoice::writeAndReadRun (const float (&delaySamples)[maxPairBlock], const float* input,
                                                    float* output, int numSamples) noexcept
{
    // Sample i reads after its own push, i + 1 pushes after the run starts. When every read lies
    // behind all of the run's pushes, each can be taken before them, its points moved back by those
    // pushes.
    const float shortestBehind = (float) (numSamples + 2);
    bool allBehind = true;

#if JUCE_USE_SSE_INTRINSICS
    // Four at a time, up to the end of the last group (whose entries past the run repeat its last);
    // the shortest and longest delays bound the reads' points below.
    const int groupsEnd = (numSamples + 3) & ~3;
    const __m128 behind = _mm_set1_ps (shortestBehind);
    __m128 shortestDelay = _mm_loadu_ps (delaySamples), longestDelay = shortestDelay;
    int behindLanes = _mm_movemask_ps (_mm_cmpge_ps (shortestDelay, behind));

    for (int i = 4; i < groupsEnd; i += 4)
    {
        const __m128 delays = _mm_loadu_ps (delaySamples + i);
        behindLanes &= _mm_movemask_ps (_mm_cmpge_ps (delays, behind));
        shortestDelay = _mm_min_ps (shortestDelay, delays);
        longestDelay = _mm_max_ps (longestDelay, delays);
    }

    allBehind = behindLanes == 15;
#else
    for (int i = 0; i < numSamples; ++i)
        allBehind = allBehind && delaySamples[i] >= shortestBehind;
#endif

    if (! allBehind)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            delayLine.pushSample (flushToZero (input[i] - feedback * lastOutput));
            output[i] = lastOutput = delayLine.readLagrange (delaySamples[i]);
        }

        return;
    }

    // The taps of the whole run with the line's own arithmetic (FractionalDelayLine::makeLagrangeTap
    // for a delay of a sample or more), four at a time; entries past the run go unused.
    const float maxDelay = (float) delayLine.getMaximumDelayInSamples();
    alignas (16) int whole[maxPairBlock];
    alignas (16) float frac[maxPairBlock], c1[maxPairBlock], c2[maxPairBlock], c3[maxPairBlock], c4[maxPairBlock];

#if JUCE_USE_SSE_INTRINSICS
    const __m128 one = _mm_set1_ps (1.0f);
    int tapsDone = 0;

#ifdef ZEL_VOICE_SWEEP_IN_FOUR
    if (wideLanes)
        tapsDone = lagrangeTapsInEight (delaySamples, maxDelay, numSamples, whole, frac, c1, c2, c3, c4);
#endif

    // One point back for the centring, and i + 1 pushes: sample i's whole delay less i + 2.
    __m128i shift = _mm_add_epi32 (_mm_setr_epi32 (2, 3, 4, 5), _mm_set1_epi32 (tapsDone));

    for (int i = tapsDone; i < numSamples; i += 4, shift = _mm_add_epi32 (shift, _mm_set1_epi32 (4)))
    {
        // The delays are at least two samples here, so only the upper limit applies.
        const __m128 delay = _mm_min_ps (_mm_loadu_ps (delaySamples + i), _mm_set1_ps (maxDelay));
        const __m128i floorDelay = _mm_cvttps_epi32 (delay);
        const __m128 f = _mm_add_ps (_mm_sub_ps (delay, _mm_cvtepi32_ps (floorDelay)), one);

        _mm_store_si128 (reinterpret_cast<__m128i*> (whole + i), _mm_sub_epi32 (floorDelay, shift));
        _mm_store_ps (frac + i, f);

        const auto weights = lagrangeWeights::ofFour (f);
        _mm_store_ps (c1 + i, weights.c1);
        _mm_store_ps (c2 + i, weights.c2);
        _mm_store_ps (c3 + i, weights.c3);
        _mm_store_ps (c4 + i, weights.c4);
    }
#else
    for (int i = 0; i < numSamples; ++i)
    {
        const float delay = std::min (delaySamples[i], maxDelay);
        const int floorDelay = (int) delay;
        const float f = (delay - (float) floorDelay) + 1.0f; // the four points centred on the delay
        whole[i] = floorDelay - 1 - (i + 1);
        frac[i] = f;

        const float d1 = f - 1.0f;
        const float d2 = f - 2.0f;
        const float d3 = f - 3.0f;
        c1[i] = -d1 * d2 * d3 / 6.0f;
        c2[i] = d2 * d3 * 0.5f;
        c3[i] = -d1 * d3 * 0.5f;
        c4[i] = d1 * d2 / 6.0f;
    }
#endif

#if JUCE_USE_SSE_INTRINSICS
    // Where no read wraps round the ring, each read's four points load together and four reads
    // are weighed side by side, transposed into the lanes.
    // Sample i's read starts at the whole delay less i + 2, so the shortest and longest delays of
    // the run bound where the reads start.
    shortestDelay = _mm_min_ps (shortestDelay, _mm_shuffle_ps (shortestDelay, shortestDelay, _MM_SHUFFLE (1, 0, 3, 2)));
    shortestDelay = _mm_min_ps (shortestDelay, _mm_shuffle_ps (shortestDelay, shortestDelay, _MM_SHUFFLE (2, 3, 0, 1)));
    longestDelay = _mm_max_ps (longestDelay, _mm_shuffle_ps (longestDelay, longestDelay, _MM_SHUFFLE (1, 0, 3, 2)));
    longestDelay = _mm_max_ps (longestDelay, _mm_shuffle_ps (longestDelay, longestDelay, _MM_SHUFFLE (2, 3, 0, 1)));
    const int lowest = (int) std::min (_mm_cvtss_f32 (shortestDelay), maxDelay) - (groupsEnd + 1);
    const int highest = (int) std::min (_mm_cvtss_f32 (longestDelay), maxDelay) - 2;

    int start = 0;

    // The oldest point a read of the run takes is highest + 3 pushes before the newest; until the
    // line holds that much since its reset, the reads below weigh what came before it as 0.
    if (delayLine.pointsContiguous (lowest, highest, start) && delayLine.holdsSinceReset (highest + 3))
    {
        // Whole groups go straight to the output; a last, partial one through a scratch group.
        alignas (16) float partial[4];

        for (int i = 0; i < groupsEnd; i += 4)
        {
            __m128 value1 = _mm_loadu_ps (delayLine.pointsAt (start, whole[i]));
            __m128 value2 = _mm_loadu_ps (delayLine.pointsAt (start, whole[i + 1]));
            __m128 value3 = _mm_loadu_ps (delayLine.pointsAt (start, whole[i + 2]));
            __m128 value4 = _mm_loadu_ps (delayLine.pointsAt (start, whole[i + 3]));
            _MM_TRANSPOSE4_PS (value1, value2, value3, value4);

            const __m128 upper = _mm_add_ps (
                _mm_add_ps (_mm_mul_ps (value2, _mm_load_ps (c2 + i)), _mm_mul_ps (value3, _mm_load_ps (c3 + i))),
                _mm_mul_ps (value4, _mm_load_ps (c4 + i)));
            const __m128 reads =
                _mm_add_ps (_mm_mul_ps (value1, _mm_load_ps (c1 + i)), _mm_mul_ps (_mm_load_ps (frac + i), upper));

            if (i + 4 <= numSamples)
            {
                _mm_storeu_ps (output + i, reads);
            }
            else
            {
                _mm_store_ps (partial, reads);
                std::copy (partial, partial + (numSamples - i), output + i);
            }
        }
    }
    else
#endif
    {
        for (int i = 0; i < numSamples; ++i)
            output[i] = delayLine.readLagrange (
                FractionalDelayLine::LagrangeTap { whole[i], frac[i], c1[i], c2[i], c3[i], c4[i] });
    }

    // The feedback writes, each from the output before it.
    alignas (16) float pushes[maxPairBlock];
    int pushed = 0;

#if JUCE_USE_SSE_INTRINSICS
    // Four at a time, flushed as flushToZero does it (a tiny or non-finite write becomes +0).
    if (numSamples >= 4)
    {
        const __m128 gain = _mm_set1_ps (feedback), magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 smallest = _mm_set1_ps (1.0e-8f), largest = _mm_set1_ps (std::numeric_limits<float>::max());
        const auto write = [&] (int i, __m128 before)
        {
            const __m128 x = _mm_sub_ps (_mm_loadu_ps (input + i), _mm_mul_ps (gain, before));
            const __m128 magnitude = _mm_and_ps (x, magnitudeBits);
            const __m128 kept = _mm_and_ps (_mm_cmpge_ps (magnitude, smallest), _mm_cmple_ps (magnitude, largest));
            _mm_store_ps (pushes + i, _mm_and_ps (x, kept));
        };

        // The first group's outputs before it: the last output, then its own first three.
        const __m128 firstOutputs = _mm_loadu_ps (output);
        write (0,
               _mm_move_ss (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (firstOutputs), 4)),
                            _mm_set_ss (lastOutput)));

        for (pushed = 4; pushed + 4 <= numSamples; pushed += 4)
            write (pushed, _mm_loadu_ps (output + pushed - 1));
    }
#endif

    for (; pushed < numSamples; ++pushed)
        pushes[pushed] = flushToZero (input[pushed] - feedback * (pushed == 0 ? lastOutput : output[pushed - 1]));

    delayLine.pushRun (pushes, numSamples);
    lastOutput = output[numSamples - 1];
}

#if JUCE_USE_SSE_INTRINSICS
forcedinline bool ModulationVoice::glideRunInLanes (ModulationVoice& left, ModulationVoice& right, const float* inLeft,
                                                    const float* inRight, float* outLeft, float* outRight,
                                                    int numSamples) noexcept
{
    if constexpr (! simd::doublesAreSse2)
        return false;

    using simd::Doubles;

    // Phases in 0..1 stepped by increments in 0..1 never need advancePhase's floor; anything else
    // takes the general path.
    const double phases[] = { left.mainPhase,    right.mainPhase, left.secondPhase,
                              right.secondPhase, left.slowPhase,  right.slowPhase };
    const double increments[] = { left.mainIncrement,    right.mainIncrement, left.secondIncrement,
                                  right.secondIncrement, left.slowIncrement,  right.slowIncrement };

    for (size_t k = 0; k < std::size (phases); ++k)
        if (! (phases[k] >= 0.0 && phases[k] < 1.0 && increments[k] >= 0.0 && increments[k] < 1.0))
            return false;

    // When no phase can reach 1 within the run (with room for the steps' rounding), each step is
    // the bare addition: advanceUnitPhases subtracts 0 from it.
    bool wrapFree = true;

    for (size_t k = 0; k < std::size (phases); ++k)
        wrapFree = wrapFree && phases[k] + (double) (numSamples + 1) * increments[k] < 0.999;

    // Both voices side by side: the phases and sines in double lanes, the targets and the glides
    // in float lanes 0 (left) and 1 (right), with processPair's arithmetic in each.
    // (Plain variables rather than structured bindings, so the run's lambda may capture them.)
    const auto startPhases = phasePairs (left, right);
    const auto steps = incrementPairs (left, right);
    Doubles mainPhases = startPhases.main, secondPhases = startPhases.second, slowPhases = startPhases.slow;
    const Doubles mainIncrements = steps.main, secondIncrements = steps.second, slowIncrements = steps.slow;

    const auto floats = [] (float l, float r) { return _mm_setr_ps (l, r, 0.0f, 0.0f); };
    const __m128 centre = floats (left.centreMs, right.centreMs);
    const __m128 swing = floats (left.mainSwingMs, right.mainSwingMs);
    const __m128 detuneTerm = floats (left.detuneTerm, right.detuneTerm);
    const __m128 secondMs = floats (left.secondMs, right.secondMs);
    const __m128 polarity = floats (left.polarity, right.polarity);
    const __m128 detunedLane = _mm_cmpneq_ps (detuneTerm, _mm_setzero_ps());
    const bool detuned = left.detuneTerm != 0.0f || right.detuneTerm != 0.0f;

    // The targets of the run, sample by sample in pairs (left, right), after the start's delays.
    alignas (16) float pairs[2 * (maxPairBlock + 2)];
    float* const targets = pairs + 2;
    __m128 current = floats (left.currentDelayMs, right.currentDelayMs);
    _mm_storel_pi (reinterpret_cast<__m64*> (pairs), current);

    const bool inFour = left.wideLanes && right.wideLanes;
    const bool inEight = inFour && left.widestLanes && right.widestLanes;

    const auto sweep = [&] (auto mayWrap, auto withDetune)
    {
        int i = 0;

#ifdef ZEL_VOICE_SWEEP_IN_FOUR
        // With AVX, two samples at a time; the last of an odd run below.
        if (inFour)
        {
            const auto twice = [] (__m128 v) { return _mm_movelh_ps (v, v); };
            SweepLanes v { mainPhases.value,       secondPhases.value,   slowPhases.value, mainIncrements.value,
                           secondIncrements.value, slowIncrements.value, twice (centre),   twice (swing),
                           twice (detuneTerm),     twice (secondMs),     twice (polarity), twice (detunedLane) };
#ifdef ZEL_VOICE_SWEEP_IN_EIGHT
            // With AVX-512, four samples at a time first.
            if (inEight)
                i = sweepInEight<decltype (mayWrap)::value, decltype (withDetune)::value> (v, targets, numSamples);
#endif
            i += sweepInFour<decltype (mayWrap)::value, decltype (withDetune)::value> (v, targets + 2 * i,
                                                                                       numSamples - i);
            mainPhases = Doubles::fromNative (v.mainPhases);
            secondPhases = Doubles::fromNative (v.secondPhases);
            slowPhases = Doubles::fromNative (v.slowPhases);
        }
#endif

        for (; i < numSamples; ++i)
        {
            if constexpr (mayWrap)
            {
                mainPhases = simd::advanceUnitPhases (mainPhases, mainIncrements);
                secondPhases = simd::advanceUnitPhases (secondPhases, secondIncrements);
                slowPhases = simd::advanceUnitPhases (slowPhases, slowIncrements);
            }
            else
            {
                mainPhases = mainPhases + mainIncrements;
                secondPhases = secondPhases + secondIncrements;
                slowPhases = slowPhases + slowIncrements;
            }

            const __m128 mainSines = _mm_cvtpd_ps (simd::sineOfUnitPhases (mainPhases).value);
            __m128 target = _mm_add_ps (centre, _mm_mul_ps (swing, mainSines));

            if constexpr (withDetune)
            {
                const __m128 slowSines = _mm_cvtpd_ps (simd::sineOfUnitPhases (slowPhases).value);
                const __m128 secondSines = _mm_cvtpd_ps (simd::sineOfUnitPhases (secondPhases).value);
                const __m128 detuning = _mm_mul_ps (
                    polarity, _mm_add_ps (_mm_mul_ps (detuneTerm, slowSines), _mm_mul_ps (secondMs, secondSines)));
                target = _mm_or_ps (_mm_and_ps (detunedLane, _mm_add_ps (target, detuning)),
                                    _mm_andnot_ps (detunedLane, target));
            }

            _mm_storel_pi (reinterpret_cast<__m64*> (targets + 2 * i), target);
        }
    };

    // The run's loop without the tests that cannot change within it.
    if (wrapFree && ! detuned)
        sweep (std::false_type {}, std::false_type {});
    else if (wrapFree)
        sweep (std::false_type {}, std::true_type {});
    else if (! detuned)
        sweep (std::true_type {}, std::false_type {});
    else
        sweep (std::true_type {}, std::true_type {});

    storePhases (left, right, { mainPhases, secondPhases, slowPhases });

    // A last pair repeated past the run, so the loops below may take two samples at a time.
    const int pairsEnd = (numSamples + 1) & ~1;
    _mm_storel_pi (reinterpret_cast<__m64*> (targets + 2 * numSamples),
                   _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (targets + 2 * numSamples - 2))));

    // The slew-limited glide: each step moves the delay towards its target by at most maxStep,
    // and a NaN target leaves it where it is. When every step, taken from the target before it,
    // lands exactly on its own target, the glide is the targets themselves, and the serial steps
    // are skipped (the check is the step's own arithmetic, so this holds to the bit).
    const __m128 maxStep = _mm_setr_ps (left.maxStepMs, right.maxStepMs, left.maxStepMs, right.maxStepMs);
    const __m128 minStep = _mm_sub_ps (_mm_setzero_ps(), maxStep);
    const __m128 longest = _mm_set1_ps (longestReadMs);
    const auto stepTowards = [&] (__m128 from, __m128 target)
    {
        const __m128 step = _mm_min_ps (_mm_max_ps (_mm_sub_ps (target, from), minStep), maxStep);
        return _mm_min_ps (_mm_max_ps (_mm_add_ps (from, step), _mm_setzero_ps()), longest);
    };

    int landed = 15;

    for (int i = 0; i < pairsEnd; i += 2)
    {
        const __m128 target = _mm_loadu_ps (targets + 2 * i);
        landed &= _mm_movemask_ps (_mm_cmpeq_ps (stepTowards (_mm_loadu_ps (pairs + 2 * i), target), target));
    }

    if (landed == 15)
    {
        current = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (targets + 2 * numSamples - 2)));
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const __m128 target = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (targets + 2 * i)));
            const __m128 valid = _mm_cmpord_ps (target, target);
            current = _mm_or_ps (_mm_and_ps (valid, stepTowards (current, target)), _mm_andnot_ps (valid, current));
            _mm_storel_pi (reinterpret_cast<__m64*> (targets + 2 * i), current);
        }

        _mm_storel_pi (reinterpret_cast<__m64*> (targets + 2 * numSamples), current);
    }

    left.currentDelayMs = _mm_cvtss_f32 (current);
    right.currentDelayMs = _mm_cvtss_f32 (_mm_shuffle_ps (current, current, _MM_SHUFFLE (1, 1, 1, 1)));

    // The read delays in samples, worked out in double as readDelaySamples does, two samples at a
    // time; the entries past the run repeat its last.
    const __m128d rates = _mm_setr_pd (left.sampleRate, right.sampleRate);
    const __m128d perMs = _mm_set1_pd (0.001);
    alignas (16) float delayLeft[maxPairBlock], delayRight[maxPairBlock];

    for (int i = 0; i < pairsEnd; i += 2)
    {
        const __m128 glided = _mm_loadu_ps (targets + 2 * i);
        const __m128 first = _mm_cvtpd_ps (_mm_mul_pd (_mm_mul_pd (rates, _mm_cvtps_pd (glided)), perMs));
        const __m128 second =
            _mm_cvtpd_ps (_mm_mul_pd (_mm_mul_pd (rates, _mm_cvtps_pd (_mm_movehl_ps (glided, glided))), perMs));
        const __m128 both = _mm_unpacklo_ps (first, second); // l0 l1 r0 r1
        _mm_storel_pi (reinterpret_cast<__m64*> (delayLeft + i), both);
        _mm_storeh_pi (reinterpret_cast<__m64*> (delayRight + i), both);
    }

    std::fill (delayLeft + pairsEnd, delayLeft + maxPairBlock, delayLeft[numSamples - 1]);
    std::fill (delayRight + pairsEnd, delayRight + maxPairBlock, delayRight[numSamples - 1]);
    left.writeAndReadRun (delayLeft, inLeft, outLeft, numSamples);
    right.writeAndReadRun (delayRight, inRight, outRight, numSamples);
    return true;
}
#endif

#ifdef ZEL_VOICE_SWEEP_IN_FOUR
ZEL_AVX_TARGET bool ModulationVoice::glideRunInLanesVex (ModulationVoice& left, ModulationVoice& right,
                                                         const float* inLeft, const float* inRight, float* outLeft,
                                                         float* outRight, int numSamples) noexcept
{
    return glideRunInLanes (left, right, inLeft, inRight, outLeft, outRight, numSamples);
}
#endif

void ModulationVoice::processPairBlock (ModulationVoice& left, ModulationVoice& right, const float* inLeft,
                                        const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    jassert (numSamples <= maxPairBlock);
    numSamples = std::min (numSamples, maxPairBlock);

    if (left.sweepChanged)
        left.updateSweep();

    if (right.sweepChanged)
        right.updateSweep();

#if JUCE_USE_SSE_INTRINSICS
    bool glided = false;

#ifdef ZEL_VOICE_SWEEP_IN_FOUR
    if (left.wideLanes && right.wideLanes)
        glided = glideRunInLanesVex (left, right, inLeft, inRight, outLeft, outRight, numSamples);
    else
#endif
        glided = glideRunInLanes (left, right, inLeft, inRight, outLeft, outRight, numSamples);

    if (glided)
        return;
#endif

    // The LFOs through the run: each sample's target delays, as processPair works them out.
    float targetLeft[maxPairBlock], targetRight[maxPairBlock];
    auto [mainPhases, secondPhases, slowPhases] = phasePairs (left, right);
    const auto [mainIncrements, secondIncrements, slowIncrements] = incrementPairs (left, right);
    const bool detuned = left.detuneTerm != 0.0f || right.detuneTerm != 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        mainPhases = simd::advancePhases (mainPhases, mainIncrements);
        secondPhases = simd::advancePhases (secondPhases, secondIncrements);
        slowPhases = simd::advancePhases (slowPhases, slowIncrements);

        const auto mainSines = simd::sineOfPhases (mainPhases);
        targetLeft[i] = left.centreMs + left.mainSwingMs * (float) simd::firstOf (mainSines);
        targetRight[i] = right.centreMs + right.mainSwingMs * (float) simd::secondOf (mainSines);

        if (detuned)
        {
            const auto slowSines = simd::sineOfPhases (slowPhases);
            const auto secondSines = simd::sineOfPhases (secondPhases);

            if (left.detuneTerm != 0.0f)
                targetLeft[i] += left.polarity
                    * (left.detuneTerm * (float) simd::firstOf (slowSines)
                       + left.secondMs * (float) simd::firstOf (secondSines));

            if (right.detuneTerm != 0.0f)
                targetRight[i] += right.polarity
                    * (right.detuneTerm * (float) simd::secondOf (slowSines)
                       + right.secondMs * (float) simd::secondOf (secondSines));
        }
    }

    storePhases (left, right, { mainPhases, secondPhases, slowPhases });

    // The read positions glide, then each voice reads and writes its run.
    for (auto [voice, targets, input, output] :
         { std::tuple { &left, targetLeft, inLeft, outLeft }, std::tuple { &right, targetRight, inRight, outRight } })
    {
        float delaySamples[maxPairBlock];

        for (int i = 0; i < numSamples; ++i)
        {
            voice->glideTowards (targets[i]);
            delaySamples[i] = voice->readDelaySamples();
        }

        std::fill (delaySamples + numSamples, delaySamples + maxPairBlock, delaySamples[numSamples - 1]);
        voice->writeAndReadRun (delaySamples, input, output, numSamples);
    }
}

float ModulationVoice::processSample (float input) noexcept
{
    if (sweepChanged)
        updateSweep();

    // LFOs
    mainPhase = advancePhase (mainPhase, mainIncrement);
    secondPhase = advancePhase (secondPhase, secondIncrement);
    slowPhase = advancePhase (slowPhase, slowIncrement);

    // Target delay. Without detune both detune LFOs are scaled by 0 and add nothing.
    float targetMs = centreMs + mainSwingMs * sineOfPhase (mainPhase);

    if (detuneTerm != 0.0f)
        targetMs += polarity * (detuneTerm * sineOfPhase (slowPhase) + secondMs * sineOfPhase (secondPhase));

    return writeAndRead (input, targetMs);
}

void ModulationVoice::processPair (ModulationVoice& left, ModulationVoice& right, float inLeft, float inRight,
                                   float& outLeft, float& outRight) noexcept
{
    if (left.sweepChanged)
        left.updateSweep();

    if (right.sweepChanged)
        right.updateSweep();

    // The phases of both voices side by side; each lane steps and wraps as advancePhase does.
    const auto phases = phasePairs (left, right);
    const auto increments = incrementPairs (left, right);
    const auto mainPhases = simd::advancePhases (phases.main, increments.main);
    const auto secondPhases = simd::advancePhases (phases.second, increments.second);
    const auto slowPhases = simd::advancePhases (phases.slow, increments.slow);
    storePhases (left, right, { mainPhases, secondPhases, slowPhases });

    const auto mainSines = simd::sineOfPhases (mainPhases);
    float targetLeft = left.centreMs + left.mainSwingMs * (float) simd::firstOf (mainSines);
    float targetRight = right.centreMs + right.mainSwingMs * (float) simd::secondOf (mainSines);

    if (left.detuneTerm != 0.0f || right.detuneTerm != 0.0f)
    {
        const auto slowSines = simd::sineOfPhases (slowPhases);
        const auto secondSines = simd::sineOfPhases (secondPhases);

        if (left.detuneTerm != 0.0f)
            targetLeft += left.polarity
                * (left.detuneTerm * (float) simd::firstOf (slowSines)
                   + left.secondMs * (float) simd::firstOf (secondSines));

        if (right.detuneTerm != 0.0f)
            targetRight += right.polarity
                * (right.detuneTerm * (float) simd::secondOf (slowSines)
                   + right.secondMs * (float) simd::secondOf (secondSines));
    }

    outLeft = left.writeAndRead (inLeft, targetLeft);
    outRight = right.writeAndRead (inRight, targetRight);
}

void ModulationVoice::processBlock (juce::dsp::AudioBlock<float> block) noexcept
{
    auto* samples = block.getChannelPointer (0);

    for (size_t i = 0; i < block.getNumSamples(); ++i)
        samples[i] = processSample (samples[i]);
}
} // namespace zel
