// Engine-instance operations of ZELAudioProcessor. Each acts on the engine currentEngine points to.

#include "processor/ZELAudioProcessor.h"

#include "processor/DelayTiming.h"
#include "processor/DspMath.h"

namespace
{
using Snapshot = zel::EngineParameterSnapshot;
} // namespace

// Reads an engine parameter for the engine in use. The reverb mode always comes from the engine's
// own copy. While a tail renders, only feedback, mix and style read the user's values, and every
// other index falls through to the tail's frozen copy. Otherwise the captured snapshot comes
// first, then the live parameter, then the engine copy when that parameter does not exist.
float ZELAudioProcessor::readEngineParameter (int index) const noexcept
{
    // Feedback, mix and style follow the user even on a ringing tail; the reverb style only
    // changes at an engine swap or a reset.
    const bool live = index == Snapshot::feedback || index == Snapshot::mix || index == Snapshot::style;

    if (index != Snapshot::reverbMode && (! renderingTail || live))
    {
        if (engineSnapshotValid)
            return engineSnapshot[index];

        if (rawValues[(size_t) (zel::ids::firstEngineParameter + index)] != nullptr)
            return readParameter (zel::ids::firstEngineParameter + index);
    }

    return currentEngine->parameters[index];
}

float ZELAudioProcessor::computeDelayTimeMs()
{
    auto& e = *currentEngine;
    const float t = juce::jlimit (1.0f, 8000.0f, zel::finiteOr (readEngineParameter (Snapshot::timeMs), 250.0f));

    if (readEngineParameter (Snapshot::syncOn) <= 0.5f)
        return t;

    // Only the live engine follows the host tempo, so a tail keeps the tempo it last saw. A
    // missing, non-finite or sub-1 BPM leaves the stored tempo unchanged.
    if (! renderingTail)
        if (auto* hostPlayHead = getPlayHead())
            if (const auto info = hostPlayHead->getPosition())
                if (const auto bpm = info->getBpm(); bpm && std::isfinite (*bpm) && *bpm > 1.0)
                    e.tempoBpm = *bpm;

    // The negated comparison also catches NaN, so a bad stored tempo falls back to 120 BPM.
    if (! (e.tempoBpm > 1.0) || ! std::isfinite (e.tempoBpm))
        e.tempoBpm = 120.0;

    return zel::syncedDelayMs (e.tempoBpm, zel::noteIndexFromValue (readEngineParameter (Snapshot::note)));
}

// Copies every existing engine parameter into both the snapshot and the current engine's copy;
// absent parameters keep their previous values. Marking the snapshot valid makes later reads
// return it instead of the live parameters.
void ZELAudioProcessor::captureEngineParameters()
{
    for (int i = 0; i < Snapshot::numIndices; ++i)
    {
        if (rawValues[(size_t) (zel::ids::firstEngineParameter + i)] == nullptr)
            continue;

        const float value = readParameter (zel::ids::firstEngineParameter + i);
        engineSnapshot[i] = value;
        currentEngine->parameters[i] = value;
    }

    engineSnapshotValid = true;
}

void ZELAudioProcessor::prepareEngine (double sampleRate)
{
    auto& e = *currentEngine;

    // Captured first so that finishEngineReset and loadEngineParameters see the current values.
    captureEngineParameters();

    // 8.5 s plus one block and 8 samples, so 408000 + blockCapacity + 8 at 48 kHz. It must be set
    // before finishEngineReset, which caps the taps at delayLength - 4.
    e.delayLength = (int) std::ceil (8.5 * sampleRate) + blockCapacity + 8;

    finishEngineReset (false);

    const std::pair<zel::DspState::Smoother*, double> ramps[] {
        { &e.wetHighPassHz, 0.04 }, { &e.wetLowPassHz, 0.03 }, { &e.wetHighPassOn, 0.04 }, { &e.wetLowPassOn, 0.03 },
        { &e.delayTimeMs, 0.05 },   { &e.feedbackGain, 0.03 }, { &e.mix, 0.02 },           { &e.tone, 0.04 },
        { &e.width, 0.02 },         { &e.drive, 0.02 },        { &e.modAmount, 0.05 },     { &e.modMode, 0.025 },
        { &e.rate, 0.03 },          { &e.fdnSelected, 0.12 },  { &e.send, 0.05 },          { &e.decay, 0.08 },
        { &e.damp, 0.08 },          { &e.bypassSmoother, 0.025 }, { &e.timeChangeSpeed, 0.08 }
    };

    for (const auto& [smoother, seconds] : ramps)
    {
        smoother->reset (sampleRate, seconds);
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
    }

    loadEngineParameters();
}

// Snaps the current engine's smoothers to the parameter values with no ramp and restarts its rest,
// spread and tempo state. valueOr supplies the fallback for parameters that do not exist.
void ZELAudioProcessor::loadEngineParameters()
{
    auto& e = *currentEngine;
    const double sampleRate = getSampleRate();
    const auto present = [this] (int index) { return rawValues[(size_t) (zel::ids::firstEngineParameter + index)] != nullptr; };
    const auto valueOr = [&] (int index, float fallback) { return present (index) ? readEngineParameter (index) : fallback; };

    const float hp = zel::roundHalfAway (readEngineParameter (Snapshot::wetHpf));
    const float lp = readEngineParameter (Snapshot::wetLpf);

    e.wetHighPassHz.setCurrentAndTargetValue (juce::jlimit (10.0f, 20000.0f, hp));
    e.wetLowPassHz.setCurrentAndTargetValue (zel::wetLowPassCutoff (lp, (float) sampleRate));
    e.wetHighPassOn.setCurrentAndTargetValue (zel::wetHighPassOn (hp) ? 1.0f : 0.0f);
    e.wetLowPassOn.setCurrentAndTargetValue (zel::wetLowPassOn (lp) ? 1.0f : 0.0f);
    e.delayTimeMs.setCurrentAndTargetValue (computeDelayTimeMs());
    e.feedbackGain.setCurrentAndTargetValue (zel::feedbackGainCurve (readEngineParameter (Snapshot::feedback)));
    e.mix.setCurrentAndTargetValue (readEngineParameter (Snapshot::mix) / 100.0f);
    e.tone.setCurrentAndTargetValue (readEngineParameter (Snapshot::tone));
    e.width.setCurrentAndTargetValue (readEngineParameter (Snapshot::width));
    e.drive.setCurrentAndTargetValue (readEngineParameter (Snapshot::drive));
    e.modAmount.setCurrentAndTargetValue (readEngineParameter (Snapshot::mod));
    e.modMode.setCurrentAndTargetValue (valueOr (Snapshot::modMode, 0.0f) > 0.5f ? 1.0f : 0.0f);
    e.rate.setCurrentAndTargetValue (valueOr (Snapshot::rateHz, 0.25f));
    // Uses the engine's own style, rounded half away from zero, so 3.5 rounds to 4 and selects 1.
    e.fdnSelected.setCurrentAndTargetValue (
        present (Snapshot::reverbMode) && zel::roundHalfAway (e.parameters[Snapshot::reverbMode]) >= 4.0f ? 1.0f : 0.0f);
    e.send.setCurrentAndTargetValue (valueOr (Snapshot::reverbSend, 0.0f));
    e.decay.setCurrentAndTargetValue (valueOr (Snapshot::reverbDecay, 4.0f));
    e.damp.setCurrentAndTargetValue (valueOr (Snapshot::reverbDamp, 50.0f));

    e.syncOn = valueOr (Snapshot::syncOn, 0.0f) > 0.5f;
    e.noteIndex = present (Snapshot::note) ? (int) zel::roundHalfAway (readEngineParameter (Snapshot::note)) : 5;

    e.quietCount = 0;
    // Rest window of 0.25 s and at least one sample, which is 12000 samples at 48 kHz.
    e.tailLength = juce::jmax (1, (int) std::lround (0.25 * sampleRate));
    e.sounding = false;

    e.snapSpread (valueOr (Snapshot::spreadMs, 0.0f));
    e.spreadLength = juce::jmax (1, (int) std::lround (0.04 * sampleRate));
    // Tempo restarts at 120 BPM before the tap cache is computed, so the cache uses the host tempo
    // when one is available and 120 otherwise.
    e.tempoBpm = 120.0;

    e.delayTimeMsCache = computeDelayTimeMs();
    // For example, 250 ms at 48 kHz gives 12000 samples; this is capped at delayLength - 4,
    // floored at 1, and every tap starts there.
    const float taps = juce::jmin ((float) sampleRate * e.delayTimeMsCache * 0.001f, (float) (e.delayLength - 4));
    e.tapDelays.fill (juce::jmax (1.0f, taps));

    e.timeChangeSpeed.setCurrentAndTargetValue (0.0f);
    e.bypassSmoother.setCurrentAndTargetValue (readParameter (zel::ids::rawBypassOn) > 0.5f ? 0.0f : 1.0f);
}

// Marks the engine ready and clean. mixCache = -1 forces the equal-power gains to be recomputed.
// Taps are only recalculated once a sample rate above 1 is known.
void ZELAudioProcessor::finishEngineReset (bool)
{
    auto& e = *currentEngine;

    e.resetStage = -1;
    e.clearProgress = 0;
    e.quietCount = 0;
    e.sounding = false;
    e.mixCache = -1.0f;
    e.timeChangeSpeed.setCurrentAndTargetValue (0.0f);

    if (getSampleRate() > 1.0)
    {
        e.delayTimeMsCache = computeDelayTimeMs();
        const float taps = juce::jmin ((float) getSampleRate() * e.delayTimeMsCache * 0.001f, (float) (e.delayLength - 4));
        e.tapDelays.fill (juce::jmax (1.0f, taps));
    }

    e.clean = true;
}

// Moves each engine with a pending reset, other than the current and tail engines, one stage per
// block. currentEngine is pointed at it because finishEngineReset acts on currentEngine, and it is
// restored at the end.
void ZELAudioProcessor::advanceBackgroundReset (int numSamples)
{
    auto* const previous = currentEngine;

    for (auto& engine : engines)
    {
        auto* e = engine.get();

        if (e == previous || e == tailEngine || e->resetStage == -1)
            continue;

        currentEngine = e;

        if (e->resetStage == 0)
        {
            // Bounded work per block: the memory is cleared in chunks.
            const int chunk = juce::jmin (juce::jlimit (4096, 32768, 32 * numSamples), e->delayLength - e->clearProgress);
            // The chunk is 32 per block sample, limited to 4096..32768 and to what remains. A
            // 512-sample block advances 16384 per call, which takes about 25 blocks at 48 kHz.
            e->clearProgress += juce::jmax (0, chunk);

            if (e->clearProgress >= e->delayLength)
                e->resetStage = 1;
        }
        else
        {
            // Stages 1..9 each take one block, and stage 9 finishes the reset and returns the
            // engine to -1.
            const int stage = e->resetStage;
            e->resetStage = stage + 1;

            if (stage >= 9)
                finishEngineReset (true);
        }
    }

    currentEngine = previous;
}
