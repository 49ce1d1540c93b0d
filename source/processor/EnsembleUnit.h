#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

namespace zel
{
/** One item of the ensemble's voice arrays: a left and a right delay line with two LFO phases and,
    for the chorus voices, their placement, rates and pitch ratio. */
struct EnsembleVoice
{
    using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>;

    EnsembleVoice();

    Line left;
    Line right;
    float phaseA = 0.0f;
    float phaseB = 0.5f;
    float pan = 0.0f;
    float weight = 1.0f;
    float rateAHz = 0.0f;
    float rateBHz = 0.0f;
    /** Multiplies rate A and divides rate B, so the voices drift apart in pitch by their pan. */
    float pitchRatio = 1.0f;
    int group = 0;
};

/** Thickens a stereo signal into a dense, slowly moving ensemble: ten short chorus voices, six longer
    voices with a shared saturated feedback, two feedback chorus pairs, two modulated short-delay
    pairs, a DC blocker, four allpass diffusers and a soft saturator. The output is the input plus
    `mix` times the ensemble; a single `amount` unfolds it in three overlapping stages and fades the
    voices in one after another.

    Audio thread only: the owner prepares it, then sets `mix` (no ramp) and the `amount` target
    before every `processSample`. Both take values in 0..1; the owner clamps them. Until the first
    `prepare` the unit passes its input through. */
class EnsembleUnit
{
public:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    using Line = EnsembleVoice::Line;

    EnsembleUnit();

    /** Sizes every line for 150 ms at the sample rate, sets the voices up and clears the state. */
    void prepare (double sampleRate);

    /** Clears the signal state; the voices' phases and pitch ratios and the smoothers continue. */
    void reset() noexcept;

    /** Processes one stereo sample; the outputs may alias the inputs. */
    void processSample (float left, float right, float* leftOut, float* rightOut) noexcept;

    /** Amount of ensemble added to the input; 25 ms ramp. */
    Smoother mix;

    /** How far the ensemble unfolds; 80 ms ramp. */
    Smoother amount;

private:
    /** One step of a Schroeder allpass, (z^-D - g) / (1 - g z^-D), on a line. */
    float allpassStep (Line& line, float input, float delayMs, float gain) noexcept;

    /** Pops a line at a delay in ms, limited to 1 sample .. 149 ms. */
    float read (Line& line, float delayMs) noexcept;

    double sampleRate = 44100.0;
    double dcCoefficient = 0.99;
    bool prepared = false;
    int refreshCountdown = 0;

    std::array<EnsembleVoice, 10> chorusVoices;
    std::array<EnsembleVoice, 6> lateVoices;
    std::array<EnsembleVoice, 2> feedbackPairs;
    std::array<EnsembleVoice, 2> wobblePairs;
    std::array<Line, 4> allpassLines;

    float panPhase1 = 0.19f;
    float panPhase2 = 0.61f;
    float lateSumLeft = 0.0f;
    float lateSumRight = 0.0f;
    float saturatorFeedbackLeft = 0.0f;
    float saturatorFeedbackRight = 0.0f;
    float dcLastInputLeft = 0.0f;
    float dcLastInputRight = 0.0f;
    float dcLastOutputLeft = 0.0f;
    float dcLastOutputRight = 0.0f;

    // Derived from the sample rate by prepare.
    float inverseRate = 1.0f / 44100.0f;
    float samplesPerMs = 44.1f;
    float maxReadSamples = 0.149f * 44100.0f;
};
} // namespace zel
