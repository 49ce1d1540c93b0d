#include "dsp/ModulationVoice.h"

#include "dsp/DspMath.h"
#include "dsp/LfoMath.h"
#include "dsp/SimdSine.h"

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

forcedinline float ModulationVoice::writeAndRead (float input, float targetMs) noexcept
{
    // Slew-limited read position; a non-finite target leaves it where it is.
    const float stepMs = std::clamp (targetMs - currentDelayMs, -maxStepMs, maxStepMs);

    if (std::isfinite (stepMs))
        currentDelayMs = std::clamp (currentDelayMs + stepMs, 0.0f, longestReadMs);

    // Feedback write, then the interpolated read.
    delayLine.pushSample (flushToZero (input - feedback * lastOutput));
    lastOutput = delayLine.readLagrange ((float) (sampleRate * currentDelayMs * 0.001));
    return lastOutput;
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
    using simd::pairOf;

    if (left.sweepChanged)
        left.updateSweep();

    if (right.sweepChanged)
        right.updateSweep();

    // The phases of both voices side by side; each lane steps and wraps as advancePhase does.
    const auto mainPhases = simd::advancePhases (pairOf (left.mainPhase, right.mainPhase),
                                                 pairOf (left.mainIncrement, right.mainIncrement));
    const auto secondPhases = simd::advancePhases (pairOf (left.secondPhase, right.secondPhase),
                                                   pairOf (left.secondIncrement, right.secondIncrement));
    const auto slowPhases = simd::advancePhases (pairOf (left.slowPhase, right.slowPhase),
                                                 pairOf (left.slowIncrement, right.slowIncrement));
    left.mainPhase = simd::firstOf (mainPhases);
    right.mainPhase = simd::secondOf (mainPhases);
    left.secondPhase = simd::firstOf (secondPhases);
    right.secondPhase = simd::secondOf (secondPhases);
    left.slowPhase = simd::firstOf (slowPhases);
    right.slowPhase = simd::secondOf (slowPhases);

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
