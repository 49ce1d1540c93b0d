#pragma once

#include "dsp/DuckingGainComputer.h"
#include "engine/DspState.h"
#include "engine/EngineBlock.h"
#include "parameters/EngineParameterSnapshot.h"
#include "parameters/RawParameterValues.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <utility>

namespace zel
{
/** The delay engines: a pair of engine instances (DspState) with the ducking, the crossfaded
    hand-over to a ringing tail engine on a change of reverb style, the block render, the delay-type
    voicing, the wet chain and the final wet/dry mix. Owned by the processor.

    The processor hands it each block's engine parameters as a snapshot; at a load or a reset the
    engine reads them itself from the processor's raw parameter values, its only tie to the
    parameter tree.

    Threads: construction on the message thread; prepare on a host thread, never alongside the
    rest; everything else on the audio thread, without allocation or locks. */
class DelayEngine
{
public:
    explicit DelayEngine (const RawParameterValues& rawParameterValues);

    /** The host's sample rate and play head as the engine sees them until the next call; the play
        head supplies the tempo of synced delays and may be null. */
    void setHostContext (double hostSampleRate, juce::AudioPlayHead* hostPlayHead) noexcept;

    /** Sizes the delay memories and buffers for a rate and block capacity, then loads both
        engines from the parameters. Allocates; call setHostContext first. */
    void prepare (double sampleRate, int blockCapacity);

    /** The engine parameters of this block, read once by the processor. */
    void setParameterSnapshot (const EngineParameterSnapshot& snapshot) noexcept;
    const EngineParameterSnapshot& getParameterSnapshot() const noexcept { return engineSnapshot; }

    /** Gives the current engine's smoothers this block's targets. */
    void setBlockTargets (float sampleRate, bool bypassOn);

    /** Renders the wet signal of both engines into buffer, replacing the input, and keeps the
        dry and duck gains for addDry. False when nothing was rendered (an unusable block size). */
    bool renderEngines (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float sampleRate,
                        bool bypassOn, bool rationalSaturation, bool stereoInput);

    /** Mixes the dry signal into the wet signal renderEngines left in buffer, with the duck and
        wet gains, and ends the block. */
    void addDry (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);

    /** Moves the smoothers on by a block that is not rendered (fully bypassed); resets the engines
        when the current one has rendered since its last reset. */
    void advanceBypassedState (int numSamples);

    /** Puts the ducker and both engines to rest and loads the current one from the parameters:
        no tail, no fade. Costs the same at any sample rate. */
    void resetEngines();

    /** True from a reset until the current engine renders a block. */
    bool isClean() const noexcept { return currentEngine->clean; }

    /** The engine parameter as the current engine must see it: the block snapshot, or the engine's
        own copy for the reverb style and for a tail engine's non-live parameters. */
    float readEngineParameter (int index) const noexcept;

    /** The delay time in ms, 1..8000, free or synced to the host tempo. */
    float computeDelayTimeMs();

private:
    float readParameter (int rawIndex) const noexcept { return readRawParameter (rawValues, rawIndex); }
    double getSampleRate() const noexcept { return hostSampleRate; }
    juce::AudioPlayHead* getPlayHead() const noexcept { return playHead; }

    // Engine instance: each acts on currentEngine.
    void prepareEngine (double sampleRate);
    void captureEngineParameters();
    void loadEngineParameters (bool snapTypeFade = true);

    /** Gives the parameter smoothers of currentEngine the values of the parameters as it sees
        them: as new targets for the block, or snapped (a load). */
    void setEngineSmoothers (float delayMs, float sampleRate, bool bypass, bool snap) noexcept;
    void setTapsToDelayTime() noexcept;
    /** Resets every engine that was released as a tail and is neither current nor a tail again. */
    void advanceBackgroundReset();
    /** Resets currentEngine completely and marks it ready and clean. */
    void finishEngineReset();
    void renderEngineBlock (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float sampleRate,
                            bool bypassOn, bool rationalSaturation, bool stereoInput);

    // The block render's steps (DelayEngineRender.cpp).
    struct RenderBlock;
    void beginRenderBlock (RenderBlock& block, juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                           float sampleRate, bool bypassOn, bool rationalSaturation, bool stereoInput);
    /** The length of the steady run that can start at sample i, or 0. */
    int steadyRunLength (RenderBlock& block, int i) noexcept;
    /** Renders a steady run of at most maxLength samples from i0; returns its length. */
    int renderSteadyRun (RenderBlock& block, int i0, int maxLength) noexcept;
    /** Renders sample i on its own; returns 1. */
    int renderSample (RenderBlock& block, int i) noexcept;
    void tickWetChain (RenderBlock& block, const EngineControlValues& c) noexcept;
    void writeSlowFields (const RenderBlock& block, size_t k, const EngineControlValues& c,
                          const LoopSample& ls) noexcept;

    // Wet chain: its steps in runWetChain, or with AVX in runWetChainVex (the same arithmetic,
    // VEX-encoded), chosen at prepare.
    void processWetChain() noexcept;
    void runWetChain() noexcept;
    void runWetChainVex() noexcept;
    bool wetChainVex = false;

    const RawParameterValues& rawValues;
    double hostSampleRate = 0.0;
    juce::AudioPlayHead* playHead = nullptr;
    int blockCapacity = 0;

    WetChainBlock wetChain;

    std::array<std::unique_ptr<DspState>, 2> engines;
    EngineParameterSnapshot engineSnapshot;
    bool engineSnapshotValid = false;
    DspState* currentEngine = nullptr;
    DspState* tailEngine = nullptr;
    bool renderingTail = false;
    bool crossfadeActive = false;
    juce::AudioBuffer<float> crossfadeGains;
    juce::AudioBuffer<float> tailInput;
    juce::AudioBuffer<float> mixBuffer;
    DuckingGainComputer ducker;
    bool duckActive = true; // false: this block's duck gains would all be 1
    juce::SmoothedValue<float> duckAmount;
    juce::SmoothedValue<float> engineFadeIn;
    juce::SmoothedValue<float> tailFade;

    JUCE_DECLARE_NON_COPYABLE (DelayEngine)
};
} // namespace zel
