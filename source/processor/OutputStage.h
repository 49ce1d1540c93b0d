#pragma once

#include "dsp/InlineFilters.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <limits>

namespace zel
{
/** The processor's gain and output stage around the delay engines: the input gain, the tube stage
    on the wet signal, the character stage, the stereo bleed, the anti-alias low-pass, the DC
    blockers, the output gain, the limiter and the bypass crossfade to the dry input. It takes
    plain values and knows nothing of the parameter tree.

    A block runs: setTargets, captureDry (which a block may leave out when readsDryInput is false),
    processInput, (the engines render the wet signal) processTube, (the engines add the dry signal)
    process; or, fully bypassed, advanceBypassed.

    Threads: prepare on a host thread, never alongside the rest; everything else on the audio
    thread, without allocation or locks. */
class OutputStage
{
public:
    /** The plain values of one block. */
    struct Settings
    {
        bool bypass = false;
        /** The Limiter Mode: 0 OFF, 1 SAFE (150 ms release), 2 AGGRO (10 ms release). */
        int clipMode = 0;
        float inputGainDb = 0.0f, outputGainDb = 0.0f, tubeMixPercent = 0.0f;
        bool characterOn = false;
        /** The character stage's drive, 0..5; used while characterOn. */
        float characterAmount = 0.0f;
        bool rationalSaturation = true;
    };

    OutputStage();

    /** Sizes the dry and scratch buffers, designs the filters for the rate, snaps every smoother
        to the settings, then resets. Allocates. */
    void prepare (double sampleRate, int blockCapacity, const Settings& settings);

    /** Clears the filter states and the limiter's gain reduction. Never allocates. */
    void reset() noexcept;

    /** The longest block the buffers hold. */
    int getBlockCapacity() const noexcept { return dryBuffer.getNumSamples(); }

    /** Keeps the input of the first numChannels channels for the bypass crossfade. */
    void captureDry (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    /** True when the bypass crossfade of the coming block reads the dry copy: after setTargets, a
        block for which this is false may leave captureDry out. */
    bool readsDryInput() const noexcept { return bypassGain.isSmoothing() || bypassGain.getCurrentValue() < 1.0f; }

    /** Takes the block's settings: new smoother targets and, on a change of mode or rate, the
        limiter release. */
    void setTargets (const Settings& settings, float sampleRate) noexcept;

    /** False once the bypass crossfade has reached the dry signal and stays there: the block need
        not be processed. */
    bool isProcessedSignalHeard (bool bypass) const noexcept { return ! bypass || bypassGain.getCurrentValue() > 0.0f; }

    /** Moves the input gain on by the block; applies it and updates the tube's emphasis filters
        only when the block is processed. */
    void processInput (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, bool processed,
                       float sampleRate) noexcept;

    /** The tube stage, on the wet signal before the engines add the dry signal. */
    void processTube (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    /** Character, bleed, output filters, output gain, limiter and the bypass crossfade. */
    void process (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    /** The largest magnitude of each channel of the block that the last process call left, when it
        came by them without a further pass over the block (the meters need not look again);
        otherwise nullptr. Valid until the next call to process. */
    const std::array<float, 2>* getProcessedPeaks() const noexcept
    {
        return processedPeaksKnown ? &processedPeaks : nullptr;
    }

    /** True when the bypass crossfade rests on the dry signal. */
    bool isFullyBypassed() const noexcept
    {
        return bypassGain.getCurrentValue() <= 1.0e-6f && bypassGain.getTargetValue() <= 1.0e-6f
            && ! bypassGain.isSmoothing();
    }

    /** Lets go of the limiter's gain reduction, as after silence. */
    void releaseLimiter() noexcept { limiterGain = { 1.0f, 1.0f }; }

    /** Moves the smoothers on by a block that is not processed. */
    void advanceBypassed (int numSamples) noexcept;

    /** The limiter's one-pole release coefficient for a mode: 10 ms for mode 2, else 150 ms. */
    static float limiterReleaseCoefficientFor (int mode, float sampleRate) noexcept;

private:
    void updateLimiterRelease (int mode, float sampleRate) noexcept;
    void updateTubeEmphasis (int numSamples, float sampleRate) noexcept;
    void runTubeStage (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, bool rational) noexcept;
    void runCharacterStage (juce::AudioBuffer<float>& buffer, int numCh, int numSamples, float amount,
                            bool rational) noexcept;
    void runOutputFilters (juce::AudioBuffer<float>& buffer, int numCh, int numSamples, bool stereo) noexcept;
    template <int numChannels> void runOutputFilters (float* const* channels, int numSamples) noexcept;
    /** Each returns false when it left the block as it was. */
    bool runLimiter (juce::AudioBuffer<float>& buffer, int numSamples, bool stereo) noexcept;
    bool runBypassCrossfade (juce::AudioBuffer<float>& buffer, int numCh, int numSamples) noexcept;
    /** Whether the limiter runs this block: its mix is or is heading above 0. */
    bool limiterMayRun() const noexcept
    {
        return limiterMix.getCurrentValue() > 0.0f || limiterMix.getTargetValue() > 0.0f;
    }

    Settings settings;

    juce::AudioBuffer<float> dryBuffer;
    /** Each pair runs on its shared coefficients, which a new tube amount redesigns in place. */
    std::array<BiquadState, 2> tubePreEmphasis, tubeDeEmphasis;
    juce::dsp::IIR::Coefficients<float>::Ptr tubePreEmphasisCoefficients, tubeDeEmphasisCoefficients,
        antiAliasCoefficients;
    juce::dsp::IIR::Coefficients<double>::Ptr dcCoefficients; // the DC blocker runs in double precision
    /** The low-pass numerator is {c, 2c, c} and the high-pass one {d, -2d, d}, as JUCE designs them:
        the stereo filters save products on it. */
    bool outputFiltersShareTaps = false;
    std::array<BiquadState, 2> antiAliasLowPass;
    std::array<BasicBiquadState<double>, 2> dcBlocker;

    /** The output filters run compiled for AVX (the same arithmetic): the CPU has it. */
    bool vexEncoded = false;

    std::array<float, 2> processedPeaks { 0.0f, 0.0f };
    bool processedPeaksKnown = false;

    float limiterRateCache = 0.0f;
    float tubeAmountCache = std::numeric_limits<float>::quiet_NaN();
    float tubeRateCache = std::numeric_limits<float>::quiet_NaN();
    std::array<float, 2> limiterGain { 1.0f, 1.0f };
    float limiterReleaseCoefficient = 0.0f;
    int limiterModeCache = -1;

    juce::SmoothedValue<float> bypassGain;
    juce::SmoothedValue<float> tubeAmount;
    juce::SmoothedValue<float> inputGainSmoother;
    juce::SmoothedValue<float> outputGainSmoother;
    std::array<uint32_t, 2> noiseSeeds { 0x10203040u, 0x55667788u };
    juce::SmoothedValue<float> limiterMix;
    juce::SmoothedValue<float> limiterRelease;

    JUCE_DECLARE_NON_COPYABLE (OutputStage)
};
} // namespace zel
