#include "dsp/ModulationVoice.h"

#include "dsp/DspMath.h"
#include "dsp/LfoMath.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
constexpr float restartDelayMs = 30.0f;
constexpr double slowLfoHz = 0.037;
constexpr float maxSlewMsPerSecond = 200.0f;

// The line holds 120 ms; the read never leaves it, whatever a caller hands over.
constexpr float longestReadMs = 120.0f;
} // namespace

void ModulationVoice::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    delayLine.setMaximumDelayInSamples ((int) std::ceil (0.12 * sampleRate) + 8);

    mainIncrement = mainRateHz / sampleRate;
    secondIncrement = secondRateHz / sampleRate;
    slowIncrement = slowLfoHz / sampleRate;
    maxStepMs = (float) (maxSlewMsPerSecond / sampleRate);
    sweepChanged = true;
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

    // Slew-limited read position; a non-finite target leaves it where it is.
    const float stepMs = std::clamp (targetMs - currentDelayMs, -maxStepMs, maxStepMs);

    if (std::isfinite (stepMs))
        currentDelayMs = std::clamp (currentDelayMs + stepMs, 0.0f, longestReadMs);

    // Feedback write, then the interpolated read.
    delayLine.pushSample (flushToZero (input - feedback * lastOutput));
    lastOutput = delayLine.readLagrange ((float) (sampleRate * currentDelayMs * 0.001));
    return lastOutput;
}

void ModulationVoice::processBlock (juce::dsp::AudioBlock<float> block) noexcept
{
    auto* samples = block.getChannelPointer (0);

    for (size_t i = 0; i < block.getNumSamples(); ++i)
        samples[i] = processSample (samples[i]);
}
} // namespace zel
