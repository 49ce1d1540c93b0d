#pragma once

#include "dsp/ModulationUnit.h"
#include "reverb/AlgorithmRecords.h"
#include "reverb/CompactAllpassLanes.h"
#include "reverb/ForgettingAllpass.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <utility>
#include <vector>

namespace zel
{
/** Three short allpasses per channel and a gentle one-pole: softens the early outputs of a set. A
    reset zeroes no memory: for the first size - 1 samples after it an allpass's delayed sample
    reads 0 (a channel's allpasses run their filling steps until none is left). */
class EarlyAllpassChain
{
public:
    /** Sizes the allpasses for the rate and clears them. Allocates. */
    void prepare (double sampleRate);

    void reset() noexcept;

    float process (int channel, float x) noexcept;

    /** process (channel, in[i]) for i in 0..count, into out (which may be in). */
    void processBlock (int channel, const float* in, float* out, int count) noexcept;

private:
    /** processBlock's allpasses over out[0..count) in place; filling: some may still read what
        predates the reset. */
    template <bool filling>
    [[gnu::always_inline]] inline void processAllpasses (int channel, float* out, int count) noexcept;

    std::array<std::array<ForgettingAllpass, 3>, 2> allpasses;
    /** Per channel, samples until no allpass reads what predates the reset. */
    std::array<int, 2> allpassesFilling {};
    std::array<float, 2> smoothState {};
    float smoothCoef = 0.0f;
};

/** The stage between an algorithm set's four raw outputs and the bank output: early allpasses,
    late allpasses, the optional modulation units, loudness compensation, a per-program and
    per-rate calibration gain, high-pass, low-pass, DC blocker, drive and the program's optional
    EQ. One per algorithm set; it follows the set's program.

    prepare allocates; everything else is real-time safe. Audio thread of the bank. */
class BankPreBlock
{
public:
    /** Sizes every part for the rate and resets. Allocates. */
    void prepare (double newSampleRate);

    /** Clears the signal state; the program's EQ design and calibration stay. */
    void reset() noexcept;

    /** Resets and takes a program's EQ, loudness row and calibration gain (without a ramp). */
    void loadProgram (int bankId, int mode, double sampleRate) noexcept;

    /** Designs the program's fixed EQ, or the identity for programs without one. */
    void setProgramEq (int bankId, double sampleRate) noexcept;

    /** The calibration gain jumps to this value. */
    void loadCalibration (float gain) noexcept { calibration.setCurrentAndTargetValue (gain); }

    /** The calibration gain ramps to this value. */
    void setCalibrationTarget (float gain) noexcept { calibration.setTargetValue (gain); }

    /** Turns a set's outputs into the bank's wet pair. algorithmType and baseId decide which stages
        the program takes. */
    std::pair<float, float> process (const AlgorithmOutputs& outputs, int algorithmType, int baseId,
                                     const AlgorithmControls& controls, const OutputControls& outputControls,
                                     bool modulationUnitsEnabled) noexcept;

    /** process over a stretch (at most AlgorithmOutputBlock::maxLength samples) whose controls hold
        still: outLeft[i] and outRight[i] are exactly what process gives for sample i. */
    void processBlock (const AlgorithmOutputBlock& outputs, int count, int algorithmType, int baseId,
                       const AlgorithmControls& controls, const OutputControls& outputControls,
                       bool modulationUnitsEnabled, float* outLeft, float* outRight) noexcept;

    float getCalibration() const noexcept { return calibration.getCurrentValue(); }
    float getCalibrationTarget() const noexcept { return calibration.getTargetValue(); }
    bool isEqEnabled() const noexcept { return eqEnabled; }
    bool isUnitAActive() const noexcept { return unitAActive; }
    bool isUnitBActive() const noexcept { return unitBActive; }

private:
    struct PeakingFilter
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        std::array<double, 2> z1 {}, z2 {};

        void design (float gainDb, float frequencyHz, double sampleRate) noexcept;
        double process (int channel, double u) noexcept;
        void clear() noexcept;
    };

    /** Resets the modulation units that have been used since their last reset. */
    void clearUnits() noexcept;
    float loudnessGain (float decaySeconds) noexcept;
    float postFilter (int channel, float x, const AlgorithmControls& controls, const OutputControls& out) noexcept;
    /** postFilter over a stretch whose controls hold still, in place. */
    void postFilterBlock (int channel, float* x, int count, const AlgorithmControls& controls,
                          const OutputControls& out) noexcept;
    /** Whether the late outputs of a program of this type and base id take the late allpasses. */
    static bool takesLateDiffusion (int algorithmType, int baseId) noexcept;
    /** Runs, resets or leaves each modulation unit for a sample (or stretch) whose blend is the
        same; returns which of the two run. */
    std::pair<bool, bool> updateUnits (float unitBlend, bool modulationUnitsEnabled) noexcept;
    /** A late pair through the modulation units that run, blended from A to B by the blend; a unit
        that does not run follows the other, and the pair passes as it is when neither runs. */
    [[gnu::always_inline]] std::pair<float, float> throughUnits (float l, float r, bool useA, bool useB,
                                                                 float blend) noexcept;

    double sampleRate = 44100.0;
    ModulationUnit unitA, unitB;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> calibration { 1.0f };
    std::array<PeakingFilter, 2> eq;
    bool eqEnabled = false;
    const std::array<float, 20>* loudnessRow = nullptr;
    float loudnessDecayCache = -1.0f;
    float loudnessGainCache = 1.0f;
    EarlyAllpassChain earlyChain;
    /** The first and the second stage, each late-left then late-right. */
    std::array<CompactAllpassLanes<2>, 2> lateAllpasses;
    bool unitAActive = true, unitBActive = true;
    /** Whether a unit has run (or been set up) since it was last cleared. A unit that has not is
        still clear, so a reset skips it: the engine runs the bank with its units off, and clearing
        them both costs about 1 MB of writes at 192 kHz. */
    bool unitAUsed = true, unitBUsed = true;
    std::array<float, 2> highPassState {}, lowPassState {}, dcState {};
};
} // namespace zel
