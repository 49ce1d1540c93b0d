#include "dsp/DriftModulator.h"

#include "dsp/DspMath.h"
#include "dsp/LfoMath.h"
#include "dsp/SimdSine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if JUCE_USE_SSE_INTRINSICS
#include <immintrin.h>
#endif

namespace zel
{
namespace
{
constexpr double fastLfoHz = 0.11;
constexpr double slowLfoHz = 0.037;
constexpr float maxBaseMs = 3.0f;
constexpr float bypassBelowMs = 0.000001f;

/** The longest run driftRun takes: its per-sample values sit on the stack. */
constexpr int runLength = 128;

/** A delay (in samples) a read may take: not negative, not NaN, not infinite. */
inline bool isValidDelay (float delaySamples) noexcept
{
    return (delaySamples >= 0.0f) & (delaySamples <= std::numeric_limits<float>::max()); // both fail for NaN
}

/** The float sines of `count` phases in 0 .. 1 (a whole number of pairs), each as
    simd::sineOfUnitPhases gives it, two at a time. */
void unitSinesInPairs (const double* phases, float* sines, int count) noexcept
{
    for (int i = 0; i < count; i += 2)
    {
        const auto sine = simd::sineOfUnitPhases (simd::pairOf (phases[i], phases[i + 1]));
        sines[i] = (float) simd::firstOf (sine);
        sines[i + 1] = (float) simd::secondOf (sine);
    }
}

#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX_AVAILABLE)
#define ZEL_DRIFT_SINES_IN_FOUR 1

/** unitSinesInPairs four at a time (a whole number of fours, from 32-byte aligned phases). */
ZEL_AVX_TARGET void unitSinesInFour (const double* phases, float* sines, int count) noexcept
{
    for (int i = 0; i < count; i += 4)
        _mm_store_ps (sines + i, _mm256_cvtpd_ps (simd::sineOfUnitPhasesInFour (_mm256_load_pd (phases + i))));
}

#ifdef ZEL_AVX512_AVAILABLE
#define ZEL_DRIFT_SINES_IN_EIGHT 1

/** unitSinesInFour eight at a time, the last four of a count that is not a multiple of eight
    four at a time. */
ZEL_AVX512_TARGET void unitSinesInEight (const double* phases, float* sines, int count) noexcept
{
    int i = 0;

    for (; i + 8 <= count; i += 8)
        _mm256_store_ps (sines + i, _mm512_cvtpd_ps (simd::sineOfUnitPhasesInEight (_mm512_loadu_pd (phases + i))));

    for (; i < count; i += 4)
        _mm_store_ps (sines + i, _mm256_cvtpd_ps (simd::sineOfUnitPhasesInFour (_mm256_load_pd (phases + i))));
}
#endif
#endif

/** unitSinesInPairs in the widest lanes chosen: four with wide, eight with widest. */
forcedinline void unitSines (const double* phases, float* sines, int count, bool wide, bool widest) noexcept
{
#ifdef ZEL_DRIFT_SINES_IN_EIGHT
    if (widest)
        return unitSinesInEight (phases, sines, count);
#endif
#ifdef ZEL_DRIFT_SINES_IN_FOUR
    if (wide)
        return unitSinesInFour (phases, sines, count);
#endif
    juce::ignoreUnused (wide, widest);
    unitSinesInPairs (phases, sines, count);
}
} // namespace

void DriftModulator::prepare (double newSampleRate, int widestLaneBits)
{
    sampleRate = newSampleRate >= 1000.0 ? newSampleRate : 1000.0;
    floatRate = (float) sampleRate;
    fastIncrement = fastLfoHz / sampleRate;
    slowIncrement = slowLfoHz / sampleRate;

    for (auto& line : lines)
        line.setMaximumDelayInSamples ((int) std::ceil (0.01 * sampleRate) + 8);

    amountSmoother.reset (sampleRate, 0.05);
    depthSmoother.reset (sampleRate, 0.05);
    prepared = true;
    wideLanes = widestLaneBits >= 256 && JUCE_USE_SSE_INTRINSICS && cpuHasAvx();
    widestLanes = wideLanes && widestLaneBits >= 512 && cpuHasAvx512();
    reset();
}

void DriftModulator::reset() noexcept
{
    for (auto& line : lines)
        line.reset();

    fastPhase = slowPhase = 0.0;
    amountSmoother.setCurrentAndTargetValue (0.0f);
    depthSmoother.setCurrentAndTargetValue (0.0f);
}

void DriftModulator::processSample (float& left, float& right, float amount, float depth, bool enabled) noexcept
{
    // A non-finite sample or setting counts as 0 and never reaches the line or the smoothers.
    left = finiteOr (left, 0.0f);
    right = finiteOr (right, 0.0f);

    if (! prepared) // the line has no memory yet
        return;

    amountSmoother.setTargetValue (std::clamp (finiteOr (amount, 0.0f), 0.0f, 1.0f));
    depthSmoother.setTargetValue (enabled ? finiteOr (depth, 0.0f) : 0.0f);
    const float a = amountSmoother.getNextValue();
    const float f = depthSmoother.getNextValue();

    // Both LFO phases step side by side, each as advancePhase steps it.
    const auto phases =
        simd::advancePhases (simd::pairOf (fastPhase, slowPhase), simd::pairOf (fastIncrement, slowIncrement));
    fastPhase = simd::firstOf (phases);
    slowPhase = simd::secondOf (phases);

    // The lines run on every sample, so their contents stay current while the drift is off.
    lines[0].pushSample (left);
    lines[1].pushSample (right);

    // Base delay (ms); at (almost) 0 the drift is an exact bypass and nothing needs reading.
    const float base = std::min (std::abs (f) * 0.25f, maxBaseMs) * a * a;

    if (base <= bypassBelowMs)
        return;

    // The opposite modulation; |m| <= base, so both delays stay within 0..2 base.
    const float sign = f < 0.0f ? -1.0f : 1.0f;
    const auto sines = simd::sineOfPhases (phases);
    const float m = sign * base * (0.1f * (float) simd::secondOf (sines) + 0.9f * (float) simd::firstOf (sines));

    const auto read = [this] (const FractionalDelayLine& line, float delayMs)
    {
        const float delaySamples = delayMs * floatRate * 0.001f;

        if (delaySamples >= 0.0f && std::isfinite (delaySamples)) // otherwise the previous delay stays
            readDelaySamples = delaySamples;

        return line.readLinear (readDelaySamples);
    };

    left = read (lines[0], base + m);
    right = read (lines[1], base - m);
}

DriftModulator::PhaseSteps DriftModulator::phaseSteps (int numSamples) const noexcept
{
    PhaseSteps steps;
    steps.unit = fastPhase >= 0.0 && fastPhase < 1.0 && slowPhase >= 0.0 && slowPhase < 1.0 && fastIncrement >= 0.0
        && fastIncrement < 1.0 && slowIncrement >= 0.0 && slowIncrement < 1.0;
    steps.wrapFree = steps.unit && fastPhase + (double) (numSamples + 1) * fastIncrement < 0.999
        && slowPhase + (double) (numSamples + 1) * slowIncrement < 0.999;
    return steps;
}

void DriftModulator::driftRun (float* left, float* right, const float* amount, const float* depth, bool enabled,
                               int numSamples) noexcept
{
    alignas (32) float base[runLength], signedBase[runLength];
    alignas (32) double fastPhases[runLength], slowPhases[runLength];
    alignas (32) float fastSines[runLength], slowSines[runLength];
    alignas (32) float leftDelays[runLength], rightDelays[runLength];

    // Each sample's base delay (ms) and its signed form, from the ramps as processSample steps them.
    const float amountTarget = amountSmoother.getTargetValue();
    const float depthTarget = depthSmoother.getTargetValue();
    bool settled = numSamples > 0 && ! amountSmoother.isSmoothing() && ! depthSmoother.isSmoothing()
        && std::clamp (finiteOr (amount[0], 0.0f), 0.0f, 1.0f) == amountTarget
        && (enabled ? finiteOr (depth[0], 0.0f) : 0.0f) == depthTarget;

    if (settled)
    {
        // Settings equal to the first sample's keep the targets; a NaN or a setting that only
        // clamps onto them counts as a move. Every sample checked without early exits, so the loop
        // vectorises.
        const float firstAmount = amount[0], firstDepth = depth[0];
        const int depthCounts = enabled ? 1 : 0;
        int moved = 0;

        for (int i = 0; i < numSamples; ++i)
            moved |= (int) (amount[i] != firstAmount) | ((int) (depth[i] != firstDepth) & depthCounts);

        settled = moved == 0;
    }

    if (settled) // settled ramps whose targets stay give the targets throughout
    {
        const float b = std::min (std::abs (depthTarget) * 0.25f, maxBaseMs) * amountTarget * amountTarget;
        const float signedB = (depthTarget < 0.0f ? -1.0f : 1.0f) * b;
        std::fill (base, base + numSamples, b);
        std::fill (signedBase, signedBase + numSamples, signedB);
    }
    else
    {
        // Copies step in registers; stores to the arrays cannot touch them.
        auto amountRamp = amountSmoother;
        auto depthRamp = depthSmoother;

        for (int i = 0; i < numSamples; ++i)
        {
            amountRamp.setTargetValue (std::clamp (finiteOr (amount[i], 0.0f), 0.0f, 1.0f));
            depthRamp.setTargetValue (enabled ? finiteOr (depth[i], 0.0f) : 0.0f);
            const float a = amountRamp.getNextValue();
            const float f = depthRamp.getNextValue();
            base[i] = std::min (std::abs (f) * 0.25f, maxBaseMs) * a * a;
            signedBase[i] = (f < 0.0f ? -1.0f : 1.0f) * base[i];
        }

        amountSmoother = amountRamp;
        depthSmoother = depthRamp;
    }

    // Both LFO phases side by side, every sample's kept. In 0 .. 1 with steps in 0 .. 1 they never
    // need advancePhase's floor, and their sines no correction beyond the first.
    auto phase = simd::pairOf (fastPhase, slowPhase);
    const auto increments = simd::pairOf (fastIncrement, slowIncrement);
    // Where neither phase can reach 1 within the run, each step is the bare addition, which keeps the
    // wrap's compare and subtraction out of the chain of steps.
    const auto [unitSteps, wrapFree] = phaseSteps (numSamples);

    if (wrapFree)
        for (int i = 0; i < numSamples; ++i)
        {
            phase = phase + increments;
            fastPhases[i] = simd::firstOf (phase);
            slowPhases[i] = simd::secondOf (phase);
        }
    else
        for (int i = 0; i < numSamples; ++i)
        {
            phase = unitSteps ? simd::advanceUnitPhases (phase, increments) : simd::advancePhases (phase, increments);
            fastPhases[i] = simd::firstOf (phase);
            slowPhases[i] = simd::secondOf (phase);
        }

    fastPhase = simd::firstOf (phase);
    slowPhase = simd::secondOf (phase);

    // The sines, each as sineOfPhases gives it (also where the drift rests and they go unused).
    // Unit phases go in lanes of one LFO, the run padded to whole registers.
    if (unitSteps)
    {
        const int padded = (numSamples + 3) & ~3;
        std::fill (fastPhases + numSamples, fastPhases + padded, 0.0);
        std::fill (slowPhases + numSamples, slowPhases + padded, 0.0);

        unitSines (fastPhases, fastSines, padded, wideLanes, widestLanes);
        unitSines (slowPhases, slowSines, padded, wideLanes, widestLanes);
    }
    else
        for (int i = 0; i < numSamples; ++i)
        {
            const auto sine = simd::sineOfPhases (simd::pairOf (fastPhases[i], slowPhases[i]));
            fastSines[i] = (float) simd::firstOf (sine);
            slowSines[i] = (float) simd::secondOf (sine);
        }

    // The opposite modulation (|m| <= base) and the delays it asks of the lines, in samples.
    for (int i = 0; i < numSamples; ++i)
    {
        const float m = signedBase[i] * (0.1f * slowSines[i] + 0.9f * fastSines[i]);
        leftDelays[i] = (base[i] + m) * floatRate * 0.001f;
        rightDelays[i] = (base[i] - m) * floatRate * 0.001f;
    }

    // The delay each read takes: a delay that is not valid keeps the previous one, and a sample at
    // (almost) no base delay reads nothing. Usually every delay of the run is read as it is.
    int bypassing = 0, invalid = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        bypassing |= (int) (base[i] <= bypassBelowMs);
        invalid |= (int) ! isValidDelay (leftDelays[i]) | (int) ! isValidDelay (rightDelays[i]);
    }

    if ((bypassing | invalid) != 0)
    {
        float delay = readDelaySamples;

        for (int i = 0; i < numSamples; ++i)
        {
            if (base[i] <= bypassBelowMs) // no read: the line reads it and the result goes unused
            {
                leftDelays[i] = rightDelays[i] = delay;
                continue;
            }

            if (isValidDelay (leftDelays[i]))
                delay = leftDelays[i];

            leftDelays[i] = delay;

            if (isValidDelay (rightDelays[i]))
                delay = rightDelays[i];

            rightDelays[i] = delay;
        }

        readDelaySamples = delay;
    }
    else if (numSamples > 0)
        readDelaySamples = rightDelays[numSamples - 1];

    // Each sample's push, then its reads, so that no read sees a later sample.
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = finiteOr (left[i], 0.0f);
        right[i] = finiteOr (right[i], 0.0f);
    }

    if (bypassing == 0)
    {
        lines[0].pushAndReadLinearRun (left, leftDelays, left, numSamples);
        lines[1].pushAndReadLinearRun (right, rightDelays, right, numSamples);
        return;
    }

    // The bypassed samples keep the input.
    alignas (32) float leftReads[runLength], rightReads[runLength];
    lines[0].pushAndReadLinearRun (left, leftDelays, leftReads, numSamples);
    lines[1].pushAndReadLinearRun (right, rightDelays, rightReads, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const bool bypassed = base[i] <= bypassBelowMs;
        const float leftIn = left[i], rightIn = right[i];
        left[i] = bypassed ? leftIn : leftReads[i];
        right[i] = bypassed ? rightIn : rightReads[i];
    }
}

bool DriftModulator::restsThroughout (const float* amount, const float* depth, bool enabled,
                                      int numSamples) const noexcept
{
    if (! prepared || amountSmoother.isSmoothing() || depthSmoother.isSmoothing())
        return false;

    // Settled smoothers give their targets; a target that stays put keeps them settled.
    const float a = amountSmoother.getTargetValue();
    const float f = depthSmoother.getTargetValue();

    if (std::min (std::abs (f) * 0.25f, maxBaseMs) * a * a > bypassBelowMs)
        return false;

    // Settings equal to the targets as given leave them where they are (a setting that only
    // clamps onto them takes the sample-by-sample path).
    if (! enabled && f != 0.0f)
        return false;

    // Every sample checked without early exits, so the loop vectorises.
    int moved = 0;

    for (int i = 0; i < numSamples; ++i)
        moved |= (int) (amount[i] != a) | (int) (enabled && depth[i] != f);

    return moved == 0;
}

void DriftModulator::processBlock (float* left, float* right, const float* amount, const float* depth, bool enabled,
                                   int numSamples) noexcept
{
    if (! restsThroughout (amount, depth, enabled, numSamples))
    {
        if (! prepared) // the samples pass, cleaned, as processSample passes them
        {
            for (int i = 0; i < numSamples; ++i)
            {
                left[i] = finiteOr (left[i], 0.0f);
                right[i] = finiteOr (right[i], 0.0f);
            }

            return;
        }

        for (int start = 0; start < numSamples; start += runLength)
            driftRun (left + start, right + start, amount + start, depth + start, enabled,
                      std::min (runLength, numSamples - start));

        return;
    }

    // At rest the samples pass unchanged; the lines and the phases run on as processSample runs them.
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = finiteOr (left[i], 0.0f);
        right[i] = finiteOr (right[i], 0.0f);
    }

    lines[0].pushRun (left, numSamples);
    lines[1].pushRun (right, numSamples);

    // Both phases side by side; in 0..1 with steps in 0..1 they never need advancePhase's floor.
    auto phases = simd::pairOf (fastPhase, slowPhase);
    const auto increments = simd::pairOf (fastIncrement, slowIncrement);
    const auto [unitSteps, wrapFree] = phaseSteps (numSamples);

    if (wrapFree)
    {
        // Four steps per turn of the loop: the same additions in the same order.
        int i = 0;

        for (; i + 4 <= numSamples; i += 4)
            phases = (((phases + increments) + increments) + increments) + increments;

        for (; i < numSamples; ++i)
            phases = phases + increments;
    }
    else
        for (int i = 0; i < numSamples; ++i)
            phases =
                unitSteps ? simd::advanceUnitPhases (phases, increments) : simd::advancePhases (phases, increments);

    fastPhase = simd::firstOf (phases);
    slowPhase = simd::secondOf (phases);
}
} // namespace zel
