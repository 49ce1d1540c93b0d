#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/AlgorithmSet.h"
#include "reverb/BankPreBlock.h"
#include "reverb/CrossfadeDelay.h"
#include "reverb/ReverbParameters.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <utility>

namespace zel
{
/** The drive shape of a shapePercent (0..100): 0..1 over the lower half, then up to 2.25. */
float shapeCurve (float shapePercent) noexcept;

/** The size factor of a sizePercent (10..200): 0.35 at 10, 0.68 at 25, 1 at 100, 1.55 at 200. */
float bankSizeFactor (float sizePercent) noexcept;

/** Plays every bank program (bank ids 0..750): a pre-delay, then one of two algorithm sets, each
    behind its own pre-block. A program change loads the idle set, lets it build up silently for
    the program's hold time and then crossfades to it over 0.25 s while the old set's input fades
    out; the sets then swap roles.

    Construction and prepare (which allocates) run while audio is stopped; typeMask and
    modulationUnitsEnabled are written before prepare. Everything else is real-time safe and runs on
    the owning engine's audio thread. */
class ReverbBank
{
public:
    /** Prepares the built algorithm types in typeMask; sizes and resets everything, and plays the
        stored program at once. Allocates. */
    void prepare (double newSampleRate, int newMaxBlockSize);

    /** Both sets on the stored program, every state cleared. */
    void resetAll() noexcept;

    /** Sanitises and stores the record; once prepared, applies it with ramps and, for a new bank id,
        starts a program change. */
    void setParameters (const ReverbParameters& newParams) noexcept;

    /** setParameters then resetAll, without the program change setParameters would start and
        resetAll would at once undo (it clears the incoming set's memory a second time). */
    void setParametersAndResetAll (const ReverbParameters& newParams) noexcept;

    /** The record with non-finite values replaced by the bank's defaults, every value in range, and a
        program of a type that is not prepared (or not built) replaced by the lowest bank id of one
        that is. */
    ReverbParameters sanitiseParameters (const ReverbParameters& p) const noexcept;

    /** One stereo sample. Silent before prepare. */
    std::pair<float, float> processSample (float inLeft, float inRight) noexcept;

    /** count stereo samples in place: exactly what processSample gives sample by sample. While no
        control ramps and no program change runs, stretches of samples go through each stage in
        turn with the controls worked out once. */
    void processBlock (float* left, float* right, int count) noexcept;

    // Written before prepare by the engine's owner.
    /** Bit k set: algorithm type k is prepared (if it is built). */
    std::uint32_t typeMask = 0xFFFFFFFFu;
    /** Whether the pre-blocks' modulation units may run. */
    bool modulationUnitsEnabled = true;

    const ReverbParameters& getParameters() const noexcept { return params; }
    double getSampleRate() const noexcept { return sampleRate; }
    bool isPrepared() const noexcept { return prepared; }
    float getSizeFactor() const noexcept { return sizeFactor; }
    float getPreDelaySamples() const noexcept { return preDelaySamples; }
    int getCurrentProgram() const noexcept { return currentProgram; }
    /** 0 idle, 1 hold, 2 crossfade. */
    int getChangePhase() const noexcept { return changePhase; }
    int getHoldRemaining() const noexcept { return holdRemaining; }
    float getFadeStep() const noexcept { return fadeStep; }
    bool hasPendingProgram() const noexcept { return pendingValid; }
    int getPendingProgram() const noexcept { return pendingProgram; }
    const AlgorithmSet& getActiveSet() const noexcept { return activeIsA ? setA : setB; }
    const AlgorithmSet& getIdleSet() const noexcept { return activeIsA ? setB : setA; }
    const BankPreBlock& getPreBlock (int index) const noexcept { return preBlocks[(size_t) index]; }

private:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    enum SmootherIndex
    {
        mixIndex,
        decayIndex,
        diffusionIndex,
        sizeIndex,
        earlyIndex,
        lateIndex,
        modRateIndex,
        modDepthIndex,
        highDecayIndex,
        bassIndex,
        dampingRootIndex,
        crossoverIndex,
        lowPassIndex,
        highPassIndex,
        shapeIndex,
        driveIndex,
        depthFactorIndex,
        trimIndex,
        numSmoothers
    };

    /** The controls of the next sample, every smoother stepped once. */
    float nextControls (AlgorithmControls& controls, OutputControls& out) noexcept;
    /** Whether the next samples take the controls of the last one and no program change runs. */
    bool isSteady() const noexcept;
    /** processBlock over at most AlgorithmOutputBlock::maxLength samples while isSteady. */
    void processSteadyStretch (float* left, float* right, int count) noexcept;
    /** Works out the equal-power wet and dry gains of mix when it has moved. */
    void updateMixGains (float mix) noexcept;

    /** Applies params; with startChanges false a new program is left to a following resetAll. */
    void applyParameters (bool immediate, bool startChanges = true) noexcept;
    void startProgramChange (int bankId) noexcept;
    std::pair<float, float> renderSets (float inLeft, float inRight, const AlgorithmControls& controls,
                                        const OutputControls& outputControls) noexcept;
    std::pair<float, float> renderSet (AlgorithmSet& set, BankPreBlock& pre, float inLeft, float inRight,
                                       const AlgorithmControls& controls,
                                       const OutputControls& outputControls) noexcept;
    void setSmootherRamps() noexcept;
    void setSmoother (int index, float value, bool immediate) noexcept;
    std::uint32_t playableTypes() const noexcept { return typeMask & AlgorithmSet::builtTypes; }

    /** Pre-block 0 follows set A, pre-block 1 set B. */
    std::array<BankPreBlock, 2> preBlocks;
    /** Stays at 0: unit A alone is heard. */
    Smoother unitBlend;
    AlgorithmControls frozenControls;
    bool freezePending = false;

    double sampleRate = 44100.0;
    int maxBlockSize = 512;
    bool prepared = false;

    ReverbParameters params = ReverbParameters::bankDefaults();

    CrossfadeDelay preDelayLeft, preDelayRight;
    float preDelaySamples = 1.0f;

    AlgorithmSet setA, setB;

    bool activeIsA = true;
    int currentProgram = 0;
    int pendingProgram = 0;
    bool pendingValid = false;
    int changePhase = 0;
    int holdRemaining = 0;
    float fadePosition = 1.0f;
    float fadeStep = 1.0f;

    float sizeFactor = 1.0f;
    float mixCache = -1.0f, wetGainCache = 0.0f, dryGainCache = 1.0f;

    std::array<Smoother, numSmoothers> smoothers;
};
} // namespace zel
