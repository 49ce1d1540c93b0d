#include "processor/DriftModulator.h"

#include "processor/DspMath.h"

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

    double advance (double phase, double increment) noexcept
    {
        phase += increment;
        return phase - std::floor (phase);
    }

    float sineOf (double phase) noexcept
    {
        return std::sin ((float) (phase * juce::MathConstants<double>::twoPi));
    }
} // namespace

void DriftModulator::prepare (double newSampleRate)
{
    sampleRate = newSampleRate >= 1000.0 ? newSampleRate : 1000.0;
    delayLine.setMaximumDelayInSamples ((int) std::ceil (0.01 * sampleRate) + 8);
    delayLine.prepare ({ sampleRate, 16, 2 });
    amountSmoother.reset (sampleRate, 0.05);
    depthSmoother.reset (sampleRate, 0.05);
    prepared = true;
    reset();
}

void DriftModulator::reset() noexcept
{
    delayLine.reset();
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

    fastPhase = advance (fastPhase, fastLfoHz / sampleRate);
    slowPhase = advance (slowPhase, slowLfoHz / sampleRate);

    // Base delay and its opposite modulation (ms); |m| <= base, so both delays stay within 0..2 base.
    const float base = std::min (std::abs (f) * 0.25f, maxBaseMs) * a * a;
    const float sign = f < 0.0f ? -1.0f : 1.0f;
    const float m = sign * base * (0.1f * sineOf (slowPhase) + 0.9f * sineOf (fastPhase));
    const float fs = (float) sampleRate;
    const bool bypassed = base <= bypassBelowMs;

    // The line runs on every sample, so its contents stay current while the drift is off.
    const auto drift = [this, fs, bypassed] (int channel, float& sample, float delayMs)
    {
        delayLine.pushSample (channel, sample);
        const float delaySamples = delayMs * fs * 0.001f;

        if (delaySamples >= 0.0f && std::isfinite (delaySamples)) // otherwise the previous delay stays
            delayLine.setDelay (delaySamples);

        const float delayed = delayLine.popSample (channel);

        if (! bypassed)
            sample = delayed;
    };

    drift (0, left, base + m);
    drift (1, right, base - m);
}
} // namespace zel
