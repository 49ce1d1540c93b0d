// The engine pair: ducking, the crossfaded hand-over to a tail engine on a change of reverb style
// and the final wet/dry mix.

#include "engine/DelayEngine.h"

#include "dsp/DspMath.h"

namespace
{
using Snapshot = zel::EngineParameterSnapshot;

// An exact comparison, so any change in the stored style value starts a hand-over in
// renderEngines.
bool sameStyle (float a, float b) noexcept
{
    return a == b;
} // NaN on either side counts as different
} // namespace

// Every engine slot gets its own state, and the first one starts as current.
zel::DelayEngine::DelayEngine (const RawParameterValues& rawParameterValues)
    : rawValues (rawParameterValues)
{
    for (auto& engine : engines)
        engine = std::make_unique<DspState>();

    currentEngine = engines[0].get();
}

void zel::DelayEngine::setHostContext (double hostSampleRateToUse, juce::AudioPlayHead* hostPlayHead) noexcept
{
    hostSampleRate = hostSampleRateToUse;
    playHead = hostPlayHead;
}

// prepareEngine works on currentEngine, so each engine is pointed to in turn and prepared.
// Afterwards engine 0 is current, no tail is set, and both fades rest at 1.
void zel::DelayEngine::prepare (double sampleRate, int blockCapacityToUse)
{
    wetChainVex = cpuHasAvx();
    blockCapacity = blockCapacityToUse;

    tailInput.setSize (2, blockCapacity, false, false, true);
    // Channels 0 and 1 of mixBuffer hold the dry signal, channel 2 the wet gain and channel 3 the
    // duck gain, as addDry reads them.
    mixBuffer.setSize (4, blockCapacity, false, false, true);
    ducker.prepare (sampleRate);
    duckAmount.reset (sampleRate, 0.02);
    // The duck amount starts at the raw duck value and later ramps over 20 ms toward each block's
    // snapshot value.
    duckAmount.setCurrentAndTargetValue (readParameter (ids::firstEngineParameter + Snapshot::duck));
    crossfadeGains.setSize (2, blockCapacity, false, false, true);

    tailEngine = nullptr;

    for (auto& engine : engines)
    {
        currentEngine = engine.get();
        prepareEngine (sampleRate);
    }

    currentEngine = engines[0].get();

    engineFadeIn.reset (sampleRate, 0.1);
    tailFade.reset (sampleRate, 0.3);
    engineFadeIn.setCurrentAndTargetValue (1.0f);
    tailFade.setCurrentAndTargetValue (1.0f);
}

void zel::DelayEngine::setParameterSnapshot (const EngineParameterSnapshot& snapshot) noexcept
{
    engineSnapshot = snapshot;
    engineSnapshotValid = true;
}

void zel::DelayEngine::setBlockTargets (float sampleRate, bool bypassOn)
{
    setEngineSmoothers (computeDelayTimeMs(), sampleRate, bypassOn, false);
}

bool zel::DelayEngine::renderEngines (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                                      float sampleRate, bool bypassOn, bool rationalSaturation, bool stereoInput)
{
    // Blocks that are empty, larger than the buffers made in prepare, or without channels are
    // rejected, and nothing is processed.
    if (numSamples < 1 || numSamples > blockCapacity || numChannels < 1)
        return false;

    // Duck gain per sample, from the input.
    {
        duckAmount.setTargetValue (engineSnapshot[Snapshot::duck]);
        const auto* left = buffer.getReadPointer (0);
        // A mono input feeds its only channel to the ducker as both sides.
        const auto* right = buffer.getReadPointer (numChannels > 1 ? 1 : 0);
        auto* duckGain = mixBuffer.getWritePointer (3);

        // At rest with no ducking the computer would return 1 for every sample: addDry skips the gain.
        duckActive = duckAmount.isSmoothing() || duckAmount.getCurrentValue() > 0.0f || ! ducker.isAtRest();

        if (duckActive)
            for (int i = 0; i < numSamples; ++i)
                duckGain[i] = ducker.process (left[i], right[i], duckAmount.getNextValue());
    }

    // Any engine released in an earlier block is cleared first. That way it is no longer
    // resetPending when the test below checks whether it can take over in this same block.
    advanceBackgroundReset();

    // A hand-over needs a changed style, no bypass and no fade-in still running. Until all three
    // hold, the check simply repeats on later blocks.
    if (! sameStyle (engineSnapshot[Snapshot::reverbMode], currentEngine->parameters[Snapshot::reverbMode])
        && ! bypassOn && ! engineFadeIn.isSmoothing())
    {
        auto* other = currentEngine == engines[0].get() ? engines[1].get() : engines[0].get();

        // If a tail is still sounding, another style change first fades that tail out. Once it is
        // released, a later block performs the hand-over.
        if (tailEngine != nullptr)
        {
            tailFade.setTargetValue (0.0f);
        }
        else if (! other->resetPending)
        {
            tailEngine = currentEngine;

            // The tail counts as sounding until it has been silent for 4 s, or for its longest
            // delay plus 0.5 s when that is longer.
            const float maxTap = tailEngine->taps.getLongestTap();
            // For example, a 1000 ms delay with a longest tap of 96000 samples at 48000 Hz gives 2
            // s. Adding 0.5 s makes 2.5 s, which is below 4 s, so the tail length is 4 s, or
            // 192000 samples.
            const double longest = juce::jmax ((double) tailEngine->controls.delayTimeMs.getCurrentValue() * 0.001,
                                               (double) maxTap / (double) sampleRate);
            tailEngine->level.setTailLength ((int) std::ceil (juce::jmax (longest + 0.5, 4.0) * sampleRate));

            // The other engine becomes current and takes the new parameters, with its smoothers
            // snapped. It then fades in from 0 over 0.1 s while the old engine carries on as the
            // tail.
            currentEngine = other;
            captureEngineParameters();
            loadEngineParameters();

            engineFadeIn.setCurrentAndTargetValue (0.0f);
            engineFadeIn.setTargetValue (1.0f);
            tailFade.setCurrentAndTargetValue (1.0f);
        }
    }

    crossfadeActive = tailEngine != nullptr || engineFadeIn.isSmoothing();

    if (crossfadeActive)
    {
        // The input is copied before the current engine renders, because that render leaves its
        // output in buffer; the tail then reads and writes tailInput in place.
        for (int ch = 0; ch < numChannels; ++ch)
            tailInput.copyFrom (ch, 0, buffer, ch, 0, numSamples);

        auto* fadeIn = crossfadeGains.getWritePointer (0);
        auto* fadeOut = crossfadeGains.getWritePointer (1);

        for (int i = 0; i < numSamples; ++i)
        {
            fadeIn[i] = engineFadeIn.getNextValue();
            // The fade-in and fade-out gains always add up to 1 on each sample.
            fadeOut[i] = 1.0f - fadeIn[i];
        }
    }

    renderEngineBlock (buffer, numChannels, numSamples, sampleRate, bypassOn, rationalSaturation, stereoInput);

    if (tailEngine != nullptr)
    {
        auto* const current = currentEngine;
        currentEngine = tailEngine;
        // With renderingTail set, readEngineParameter gives the tail its stored settings except
        // feedback, mix and style, and computeDelayTimeMs keeps the tail's tempo.
        renderingTail = true;

        juce::AudioBuffer<float> tailView (tailInput.getArrayOfWritePointers(), numChannels, numSamples);
        // The tail renders unbypassed, since a hand-over only starts when bypass is off.
        renderEngineBlock (tailView, numChannels, numSamples, sampleRate, false, rationalSaturation, stereoInput);
        renderingTail = false;

        for (int i = 0; i < numSamples; ++i)
        {
            const float fade = tailFade.getNextValue();

            for (int ch = 0; ch < numChannels; ++ch)
                buffer.getWritePointer (ch)[i] += fade * tailInput.getSample (ch, i);
        }

        // The tail is released once it has gone quiet and the fade-in is done, or once its own
        // fade has reached near zero. Marking it resetPending lets advanceBackgroundReset clear it
        // in a later block.
        if ((! tailEngine->level.isSounding() && ! engineFadeIn.isSmoothing())
            || (tailFade.getCurrentValue() <= 1.0e-6f && ! tailFade.isSmoothing()))
        {
            tailEngine->resetPending = true;
            tailEngine = nullptr;
        }

        currentEngine = current;
    }

    return true;
}

// At most two channels are written: out = wetGain × duckGain × out + dry.
void zel::DelayEngine::addDry (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    const auto* wetGain = mixBuffer.getReadPointer (2);
    const auto* duckGain = mixBuffer.getReadPointer (3);

    for (int ch = 0; ch < juce::jmin (numChannels, 2); ++ch)
    {
        auto* out = buffer.getWritePointer (ch);
        const auto* dry = mixBuffer.getReadPointer (ch);

        if (duckActive)
            for (int i = 0; i < numSamples; ++i)
                out[i] = wetGain[i] * duckGain[i] * out[i] + dry[i];
        else
            for (int i = 0; i < numSamples; ++i)
                out[i] = wetGain[i] * out[i] + dry[i]; // a duck gain of 1 changes no product
    }

    crossfadeActive = false;

    // The snapshot is copied into the stored parameters except the style. The comparison in
    // renderEngines therefore keeps seeing the old style until a hand-over loads the new one.
    for (int i = 0; i < Snapshot::numIndices; ++i)
        if (i != Snapshot::reverbMode)
            currentEngine->parameters[i] = engineSnapshot[i];
}

// Both engines are reset, then the current one reloads its parameters, and any tail or fade is
// dropped.
void zel::DelayEngine::resetEngines()
{
    ducker.reset();

    // Every unit's reset costs the same at any rate, so both engines reset at once.
    auto* const current = currentEngine;

    for (auto& engine : engines)
    {
        currentEngine = engine.get();
        finishEngineReset();
    }

    currentEngine = current;
    captureEngineParameters();
    loadEngineParameters();

    tailEngine = nullptr;
    engineFadeIn.setCurrentAndTargetValue (1.0f);
    tailFade.setCurrentAndTargetValue (1.0f);
}

// While bypassed, the smoothers jump ahead by the block length instead of ramping. An engine that
// is not clean is reset once, which sets it clean again.
void zel::DelayEngine::advanceBypassedState (int numSamples)
{
    duckAmount.setTargetValue (engineSnapshot[Snapshot::duck]);
    duckAmount.skip (numSamples);

    auto& e = *currentEngine;
    e.controls.skip (numSamples);
    e.taps.snapSpread (engineSnapshot[Snapshot::spreadMs]);

    if (! e.clean)
        resetEngines();
}
