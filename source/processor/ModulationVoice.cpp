#include "processor/ModulationVoice.h"

#include "processor/DspMath.h"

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

void ModulationVoice::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    delayLine.setMaximumDelayInSamples ((int) std::ceil (0.12 * sampleRate) + 8);
    delayLine.prepare ({ sampleRate, 16, 1 });
    reset();
}

void ModulationVoice::reset() noexcept
{
    delayLine.reset();
    mainPhase = secondPhase = slowPhase = 0.0;
    currentDelayMs = restartDelayMs;
    lastOutput = 0.0f;
}

void ModulationVoice::processBlock (juce::dsp::AudioBlock<float> block) noexcept
{
    auto* samples = block.getChannelPointer (0);
    const auto numSamples = block.getNumSamples();
    const float maxStepMs = (float) (maxSlewMsPerSecond / sampleRate);

    for (size_t i = 0; i < numSamples; ++i)
    {
        // LFOs
        mainPhase = advance (mainPhase, mainRateHz / sampleRate);
        secondPhase = advance (secondPhase, secondRateHz / sampleRate);
        slowPhase = advance (slowPhase, slowLfoHz / sampleRate);

        // Target delay: the centre keeps the sweep at least 1.5 ms away from zero delay.
        const float secondMs = std::min (1.0f, 1.0f / std::max (secondRateHz, 1.0f)) * 7.0f * detuneTerm;
        const float centreMs = std::max (10.0f * depth + 1.5f + secondMs + detuneTerm, baseDelayMs);
        const float targetMs = centreMs + 10.0f * depth * sineOf (mainPhase)
                               + polarity * (detuneTerm * sineOf (slowPhase) + secondMs * sineOf (secondPhase));

        // Slew-limited read position; a non-finite target leaves it where it is.
        const float stepMs = std::clamp (targetMs - currentDelayMs, -maxStepMs, maxStepMs);

        if (std::isfinite (stepMs))
            currentDelayMs = std::clamp (currentDelayMs + stepMs, 0.0f, longestReadMs);

        // Feedback write, then the interpolated read.
        delayLine.pushSample (0, flushToZero (samples[i] - feedback * lastOutput));
        lastOutput = delayLine.popSample (0, (float) (sampleRate * currentDelayMs * 0.001));
        samples[i] = lastOutput;
    }
}
} // namespace zel
