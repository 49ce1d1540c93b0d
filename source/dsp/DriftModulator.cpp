#include "dsp/DriftModulator.h"

#include "dsp/DspMath.h"
#include "dsp/LfoMath.h"
#include "dsp/SimdSine.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
constexpr double fastLfoHz = 0.11;
constexpr double slowLfoHz = 0.037;
constexpr float maxBaseMs = 3.0f;
constexpr float bypassBelowMs = 0.000001f;
} // namespace

void DriftModulator::prepare (double newSampleRate)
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
        for (int i = 0; i < numSamples; ++i)
            processSample (left[i], right[i], amount[i], depth[i], enabled);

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
    const bool unitSteps = fastPhase >= 0.0 && fastPhase < 1.0 && slowPhase >= 0.0 && slowPhase < 1.0
        && fastIncrement >= 0.0 && fastIncrement < 1.0 && slowIncrement >= 0.0 && slowIncrement < 1.0;

    // Where neither phase can reach 1 within the block (with room for the steps' rounding), each
    // step is the bare addition: advanceUnitPhases subtracts 0 from it.
    const bool wrapFree = unitSteps && fastPhase + (double) (numSamples + 1) * fastIncrement < 0.999
        && slowPhase + (double) (numSamples + 1) * slowIncrement < 0.999;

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
