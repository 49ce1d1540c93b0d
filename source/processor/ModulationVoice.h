#pragma once

#include <juce_dsp/juce_dsp.h>

namespace zel
{
/** One channel of the modulation unit: a delay line read at a centre delay swept by a main sine
    LFO, with a second and a very slow LFO for detune, and a feedback path from its last output.
    The delay read position moves at most 200 ms per second, so a jump of a setting glides.

    Owned and driven by ModulationUnit, which prepares and resets it and hands it clamped values;
    audio thread only, apart from `prepare`. */
class ModulationVoice
{
public:
    ModulationVoice() = default;

    /** Sizes the line for the longest modulated delay at this rate and clears it. Allocates. */
    void prepare (double newSampleRate);

    /** Clears the line, the LFO phases and the feedback sample; the read delay restarts at 30 ms. */
    void reset() noexcept;

    void setMainRateHz (float hz) noexcept { mainRateHz = hz; }
    void setSecondRateHz (float hz) noexcept { secondRateHz = hz; }

    /** 0..1: the main LFO swings the delay by +-10 ms times this. */
    void setDepth (float newDepth) noexcept { depth = newDepth; }
    void setBaseDelayMs (float ms) noexcept { baseDelayMs = ms; }

    /** Times the last output, subtracted from the input. */
    void setFeedback (float newFeedback) noexcept { feedback = newFeedback; }

    /** The unit's detune squared: the slow LFO's swing in ms and the scale of the second LFO. */
    void setDetuneTerm (float term) noexcept { detuneTerm = term; }

    /** +1 or -1: the sign of the detune LFOs, opposite on the two channels. */
    void setPolarity (float newPolarity) noexcept { polarity = newPolarity; }

    /** Processes channel 0 of the block in place. */
    void processBlock (juce::dsp::AudioBlock<float> block) noexcept;

private:
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> delayLine;
    double sampleRate = 44100.0;
    double mainPhase = 0.0, secondPhase = 0.0, slowPhase = 0.0;
    float mainRateHz = 0.25f;
    float depth = 0.0f;
    float baseDelayMs = 25.0f;
    float feedback = 0.0f;
    float detuneTerm = 0.0f;
    float secondRateHz = 0.25f;
    float polarity = 1.0f;
    float lastOutput = 0.0f;
    float currentDelayMs = 30.0f;
};
} // namespace zel
