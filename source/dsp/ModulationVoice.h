#pragma once

#include "dsp/FractionalDelayLine.h"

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

    /** Sizes the line for the longest modulated delay at this rate and clears it. The block path
        uses SIMD registers up to widestLaneBits wide (128, 256 or 512) where the CPU has them;
        every width gives the same bits. Allocates. */
    void prepare (double newSampleRate, int widestLaneBits = 512);

    /** Forgets the line's samples (they read as 0 from now on; nothing is cleared, so this costs the
        same at any rate), restarts the LFO phases and clears the feedback sample; the read delay
        restarts at 30 ms. */
    void reset() noexcept;

    void setMainRateHz (float hz) noexcept
    {
        mainRateHz = hz;
        mainIncrement = mainRateHz / sampleRate;
    }

    void setSecondRateHz (float hz) noexcept
    {
        secondRateHz = hz;
        secondIncrement = secondRateHz / sampleRate;
        sweepChanged = true;
    }

    /** 0..1: the main LFO swings the delay by +-10 ms times this. */
    void setDepth (float newDepth) noexcept
    {
        depth = newDepth;
        sweepChanged = true;
    }

    void setBaseDelayMs (float ms) noexcept
    {
        baseDelayMs = ms;
        sweepChanged = true;
    }

    /** Times the last output, subtracted from the input. */
    void setFeedback (float newFeedback) noexcept { feedback = newFeedback; }

    /** The unit's detune squared: the slow LFO's swing in ms and the scale of the second LFO. */
    void setDetuneTerm (float term) noexcept
    {
        detuneTerm = term;
        sweepChanged = true;
    }

    /** +1 or -1: the sign of the detune LFOs, opposite on the two channels. */
    void setPolarity (float newPolarity) noexcept { polarity = newPolarity; }

    /** Processes one sample. */
    float processSample (float input) noexcept;

    /** Processes one sample of each of two voices, with the same arithmetic as two processSample
        calls: the LFO phases and sines of both run side by side in one SIMD register. */
    static void processPair (ModulationVoice& left, ModulationVoice& right, float inLeft, float inRight, float& outLeft,
                             float& outRight) noexcept;

    /** The longest run processPairBlock takes in one call. */
    static constexpr int maxPairBlock = 128;

    /** processPair on each sample of a run of up to maxPairBlock samples, with the same arithmetic
        and output: the LFOs step through the run first, then the delays glide, and, when every read
        of the run lies behind the samples the run pushes, the reads and the pushes each run in a
        loop of their own. The settings stay as they are for the run. */
    static void processPairBlock (ModulationVoice& left, ModulationVoice& right, const float* inLeft,
                                  const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;

    /** Processes channel 0 of the block in place. */
    void processBlock (juce::dsp::AudioBlock<float> block) noexcept;

private:
    void updateSweep() noexcept;

    /** The delay read from the target of this sample: slew limit, feedback write and the read. */
    float writeAndRead (float input, float targetMs) noexcept;

    /** The read position moved towards a target under the slew limit, as writeAndRead moves it. */
    void glideTowards (float targetMs) noexcept;

    /** The delay in samples read at the current delay. */
    float readDelaySamples() const noexcept { return (float) (sampleRate * currentDelayMs * 0.001); }

    /** processPairBlock with both voices' LFOs and glides in SIMD lanes, when their phases and
        steps allow it (false, with nothing done, when they do not). */
    static bool glideRunInLanes (ModulationVoice& left, ModulationVoice& right, const float* inLeft,
                                 const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;
    /** glideRunInLanes compiled for AVX (wideLanes): the same arithmetic, VEX-encoded, with the
        wide sweep and taps. */
    static bool glideRunInLanesVex (ModulationVoice& left, ModulationVoice& right, const float* inLeft,
                                    const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;

    /** Both voices' three LFO phases (or their increments) side by side, the left voice in lane 0. */
    struct LfoPairs
    {
        juce::dsp::SIMDRegister<double> main, second, slow;
    };

    static LfoPairs phasePairs (const ModulationVoice& left, const ModulationVoice& right) noexcept;
    static LfoPairs incrementPairs (const ModulationVoice& left, const ModulationVoice& right) noexcept;
    static void storePhases (ModulationVoice& left, ModulationVoice& right, const LfoPairs& phases) noexcept;

    /** writeAndRead for a run whose glided read delays (in samples) are known: reads and pushes.
        The delays past the run must hold values too (any); they are worked on and not used. */
    void writeAndReadRun (const float (&delaySamples)[maxPairBlock], const float* input, float* output,
                          int numSamples) noexcept;

    FractionalDelayLine delayLine;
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

    // Derived from the settings and the rate: the phase steps, the slew limit and the sweep's
    // centre and swings (updated on the next sample after a setting changes).
    double mainIncrement = 0.25 / 44100.0, secondIncrement = 0.25 / 44100.0, slowIncrement = 0.037 / 44100.0;
    float maxStepMs = 200.0f / 44100.0f;
    bool sweepChanged = true;
    /** With AVX (checked at prepare): the sweep takes two samples at a time, the taps eight. */
    bool wideLanes = false;
    /** With AVX-512 as well: the sweep takes four samples at a time. */
    bool widestLanes = false;
    float centreMs = 25.0f, mainSwingMs = 0.0f, secondMs = 0.0f;
};
} // namespace zel
