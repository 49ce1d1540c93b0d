#pragma once

#include "dsp/FractionalDelayLine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

namespace zel
{
/** A slow, opposite drift of the two channels' delay times, a few milliseconds at most: the left
    channel is delayed by a base amount plus a modulation, the right one by the base minus it, so
    the stereo image wanders. The amount and the depth ramp over 50 ms, also from 0 after `prepare`
    and `reset`, so the drift fades in.

    Audio thread only, apart from `prepare` (which allocates). */
class DriftModulator
{
public:
    DriftModulator() = default;

    /** Sizes the 10 ms line for the sample rate and puts the drift to rest. The block path uses
        SIMD registers up to widestLaneBits wide (128, what every x86-64 runs, 256 or 512) where
        the CPU has them; every width gives the same bits. Allocates. */
    void prepare (double newSampleRate, int widestLaneBits = 512);

    /** Forgets the lines' samples (they read as 0 from now on; nothing is cleared, so this costs the
        same at any rate) and restarts the LFO phases; amount and depth restart from 0. */
    void reset() noexcept;

    /** Replaces one stereo sample by its drifted version. amount 0..1 (clamped here); depth is
        signed, its magnitude sets the drift up to 3 ms at 12 and its sign swaps the channels'
        directions; a disabled drift ramps its depth to 0, after which the samples pass unchanged.
        Before the first `prepare` the samples pass unchanged. */
    void processSample (float& left, float& right, float amount, float depth, bool enabled) noexcept;

    /** processSample on each sample of a block, in place, with an amount and a depth per sample:
        the same output as the per-sample calls, without a call per sample. */
    void processBlock (float* left, float* right, const float* amount, const float* depth, bool enabled,
                       int numSamples) noexcept;

private:
    /** True when every sample of the block leaves the drift at rest (base delay 0, smoothers
        settled on targets that stay): the samples then only pass through the lines. */
    bool restsThroughout (const float* amount, const float* depth, bool enabled, int numSamples) const noexcept;

    /** processBlock's drifting path for a run of up to 128 samples: the ramps, the phases, the
        sines and the delays for the whole run first, then each sample's push and reads. */
    void driftRun (float* left, float* right, const float* amount, const float* depth, bool enabled,
                   int numSamples) noexcept;

    /** How the phases may step over numSamples samples: unit when both phases and their steps lie in
        0..1, so they never need advancePhase's floor; wrapFree when, on top, neither can reach 1 (with
        room for the steps' rounding), so each step is the bare addition advanceUnitPhases makes. */
    struct PhaseSteps
    {
        bool unit = false, wrapFree = false;
    };

    PhaseSteps phaseSteps (int numSamples) const noexcept;

    std::array<FractionalDelayLine, 2> lines;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> amountSmoother, depthSmoother;
    double sampleRate = 44100.0;
    double fastPhase = 0.0, slowPhase = 0.0;
    double fastIncrement = 0.0, slowIncrement = 0.0;
    float floatRate = 44100.0f;
    /** The delay of the last read, kept for a read whose delay is not valid. */
    float readDelaySamples = 0.0f;
    bool prepared = false;
    /** With AVX (checked at prepare) and the widest lanes asked for: driftRun works out two
        samples' sines at a time. */
    bool wideLanes = false;
    /** With AVX-512 as well: eight sines at a time. */
    bool widestLanes = false;
};
} // namespace zel
