// Engine-instance operations of the DelayEngine. Each acts on the engine currentEngine points to.

#include "engine/DelayEngine.h"

#include "dsp/DspMath.h"
#include "engine/DelayTiming.h"

namespace
{
using Snapshot = zel::EngineParameterSnapshot;
} // namespace

// Each value comes from the first source that has it: the block snapshot once one has been set or
// captured, then the attached raw parameter, then the engine's own stored copy. The reverb style
// always comes from the stored copy. While a tail engine renders, only feedback, mix and style
// skip the stored copy.
float zel::DelayEngine::readEngineParameter (int index) const noexcept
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

    // The stored copy, which loadEngineParameters and addDry keep up to date, so a tail engine
    // keeps the settings it had when it was handed over.
    return currentEngine->parameters[index];
}

float zel::DelayEngine::computeDelayTimeMs()
{
    auto& e = *currentEngine;
    // The time is limited to 1..8000 ms, and a non-finite value becomes 250 ms; for example 9000
    // becomes 8000.
    const float t = juce::jlimit (1.0f, 8000.0f, zel::finiteOr (readEngineParameter (Snapshot::timeMs), 250.0f));

    if (readEngineParameter (Snapshot::syncOn) <= 0.5f)
        return t;

    // A tail render never reads the host, so a tail keeps the tempo it last had. A host tempo is
    // taken only when it is finite and above 1 bpm; otherwise the stored tempo stays.
    if (! renderingTail)
        if (auto* hostPlayHead = getPlayHead())
            if (const auto info = hostPlayHead->getPosition())
                if (const auto bpm = info->getBpm(); bpm && std::isfinite (*bpm) && *bpm > 1.0)
                    e.tempoBpm = *bpm;

    // A stored tempo that is not above 1 or not finite (NaN fails the first test) falls back to
    // 120 bpm.
    if (! (e.tempoBpm > 1.0) || ! std::isfinite (e.tempoBpm))
        e.tempoBpm = 120.0;

    return zel::syncedDelayMs (e.tempoBpm, zel::noteIndexFromValue (readEngineParameter (Snapshot::note)));
}

void zel::DelayEngine::captureEngineParameters()
{
    // Only attached parameters are copied, into both the snapshot and the engine's stored copy; an
    // index with no raw value keeps what both held before. The snapshot is marked valid even if
    // nothing was attached.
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

void zel::DelayEngine::prepareEngine (double sampleRate)
{
    auto& e = *currentEngine;

    captureEngineParameters();

    // The memory holds 8.5 s plus one block plus 8 samples, which is more than the 8000 ms ceiling
    // of computeDelayTimeMs; at 48000 Hz that is 408000 + blockCapacity + 8. The taps take this
    // length on the next line, so the memory must be prepared first.
    e.memory.prepare ((int) std::ceil (8.5 * sampleRate) + blockCapacity + 8);
    e.taps.prepare (sampleRate, e.memory.getLength());
    e.voicing.prepare (sampleRate);
    e.toneTilt.prepare (sampleRate);

    e.modulation.prepare (sampleRate);
    e.drift.prepare (sampleRate);
    e.ensemble.prepare (sampleRate);
    e.reverbSend.prepare (sampleRate, blockCapacity);
    e.wetFilters.prepare (sampleRate);
    e.stereoWidth.reset();
    e.wetChainCountdown = 0;

    // The reset needs the memory and units prepared above, and it sets the taps only once the
    // sample rate is above 1.
    finishEngineReset();

    e.controls.prepare (sampleRate);

    loadEngineParameters (false);
}

// With snap, every smoother jumps to its value at once (used on load); without it, each ramps to
// its new target (used every block). valueOr supplies a fallback for a parameter that has no raw
// value.
void zel::DelayEngine::setEngineSmoothers (float delayMs, float sampleRate, bool bypass, bool snap) noexcept
{
    auto& e = *currentEngine;
    const auto present = [this] (int index)
    { return rawValues[(size_t) (zel::ids::firstEngineParameter + index)] != nullptr; };
    const auto valueOr = [&] (int index, float fallback)
    { return present (index) ? readEngineParameter (index) : fallback; };
    const auto set = [snap] (zel::EngineControls::Smoother& smoother, float value)
    {
        if (snap)
            smoother.setCurrentAndTargetValue (value);
        else
            smoother.setTargetValue (value);
    };

    // A wet filter that is off keeps its last frequency target, so it fades out where it was; a
    // load puts it at its limited value.
    const float hp = valueOr (Snapshot::wetHpf, 0.0f);
    const float lp = valueOr (Snapshot::wetLpf, 20001.0f);

    // On a snap the cutoff is set even for a filter that is off, so it starts from its limited
    // value.
    if (snap || zel::wetHighPassOn (hp))
        set (e.controls.wetHighPassHz, zel::wetHighPassCutoff (hp, sampleRate));

    if (snap || zel::wetLowPassOn (lp))
        set (e.controls.wetLowPassHz, zel::wetLowPassCutoff (lp, sampleRate));

    set (e.controls.wetHighPassOn, zel::wetHighPassOn (hp) ? 1.0f : 0.0f);
    set (e.controls.wetLowPassOn, zel::wetLowPassOn (lp) ? 1.0f : 0.0f);
    set (e.controls.delayTimeMs, delayMs);
    set (e.controls.feedbackGain, zel::feedbackGainCurve (readEngineParameter (Snapshot::feedback)));
    // The mix is in percent; 50 becomes 0.5.
    set (e.controls.mix, readEngineParameter (Snapshot::mix) / 100.0f);
    set (e.controls.tone, readEngineParameter (Snapshot::tone));
    set (e.controls.width, readEngineParameter (Snapshot::width));
    set (e.controls.drive, readEngineParameter (Snapshot::drive));
    set (e.controls.modAmount, readEngineParameter (Snapshot::mod));
    set (e.controls.modMode, valueOr (Snapshot::modMode, 0.0f) > 0.5f ? 1.0f : 0.0f);
    set (e.controls.rate, valueOr (Snapshot::rateHz, 0.25f));
    // This reads the engine's stored style, not the live one, because the style only changes at a
    // hand-over. A stored 3.6 rounds to 4, so it counts as selected.
    set (e.controls.fdnSelected,
         present (Snapshot::reverbMode) && zel::roundHalfAway (e.parameters[Snapshot::reverbMode]) >= 4.0f ? 1.0f
                                                                                                           : 0.0f);
    set (e.controls.send, valueOr (Snapshot::reverbSend, 0.0f));
    set (e.controls.decay, valueOr (Snapshot::reverbDecay, 4.0f));
    set (e.controls.damp, valueOr (Snapshot::reverbDamp, 50.0f));
    // The bypass smoother aims at 0 when bypassed and at 1 when running.
    set (e.controls.bypassSmoother, bypass ? 0.0f : 1.0f);
}

// The voicing type is rounded and limited to 0..11. The feedback and the level follower are
// cleared, and the follower's tail length becomes 0.25 s (12000 samples at 48000 Hz).
// renderEngines later replaces that with a longer tail if the engine becomes a tail.
void zel::DelayEngine::loadEngineParameters (bool snapTypeFade)
{
    auto& e = *currentEngine;
    const double sampleRate = getSampleRate();
    const auto present = [this] (int index)
    { return rawValues[(size_t) (zel::ids::firstEngineParameter + index)] != nullptr; };
    const auto valueOr = [&] (int index, float fallback)
    { return present (index) ? readEngineParameter (index) : fallback; };

    setEngineSmoothers (computeDelayTimeMs(), (float) sampleRate, readParameter (zel::ids::rawBypassOn) > 0.5f, true);

    e.voicing.load (juce::jlimit (0, 11, (int) zel::roundHalfAway (readEngineParameter (Snapshot::type))),
                    snapTypeFade);
    e.feedback.reset();

    e.level.reset();
    e.level.setTailLength ((int) std::lround (0.25 * sampleRate));

    // If the note parameter is not attached, the taps use note 5.
    e.taps.load (valueOr (Snapshot::spreadMs, 0.0f), valueOr (Snapshot::syncOn, 0.0f) > 0.5f,
                 present (Snapshot::note) ? (int) zel::roundHalfAway (readEngineParameter (Snapshot::note)) : 5);

    e.wetFilters.invalidateCutoffs();
    e.reverbSend.invalidateDamping();
    // The tempo goes back to 120 before it is worked out again. If this is a tail render or the
    // host gives no usable tempo, a synced time then uses 120 bpm rather than an older tempo.
    e.tempoBpm = 120.0;

    e.delayTimeMsCache = computeDelayTimeMs();
    setTapsToDelayTime();

    // The time-change speed starts at rest, since the taps were just set straight to the delay
    // time.
    e.controls.timeChangeSpeed.setCurrentAndTargetValue (0.0f);
}

void zel::DelayEngine::setTapsToDelayTime() noexcept
{
    auto& e = *currentEngine;
    // Milliseconds are turned into samples; 250 ms at 48000 Hz is 12000 samples.
    e.taps.setAllTaps ((float) getSampleRate() * e.delayTimeMsCache * 0.001f);
}

void zel::DelayEngine::finishEngineReset()
{
    auto& e = *currentEngine;

    // Nothing here clears memory in proportion to its size: the delay memory and the units forget
    // everything written before this point, so a reset costs the same at any sample rate.
    e.reverbSend.reset();
    e.drift.reset();
    e.modulation.reset();
    e.ensemble.reset();
    e.memory.reset();

    e.voicing.reset();

    e.resetPending = false;
    e.mixGains.reset();
    e.level.reset();
    e.lastChannelCount = 0;
    e.feedback.reset();
    e.taps.reset();
    e.controls.timeChangeSpeed.setCurrentAndTargetValue (0.0f);

    e.toneTilt.reset();
    e.wetFilters.reset();

    // Before any prepare the sample rate can be 0, so no delay time is computed and the taps keep
    // their reset state.
    if (getSampleRate() > 1.0)
    {
        e.delayTimeMsCache = computeDelayTimeMs();
        setTapsToDelayTime();
    }

    // The engine is marked clean so that advanceBypassedState does not reset it again.
    e.clean = true;
}

void zel::DelayEngine::advanceBackgroundReset()
{
    // finishEngineReset works on whatever currentEngine points to, so each engine with a reset
    // pending (neither the current engine nor the tail) is pointed to in turn. The current engine
    // is restored afterwards.
    auto* const current = currentEngine;

    for (auto& engine : engines)
    {
        if (auto* e = engine.get(); e != current && e != tailEngine && e->resetPending)
        {
            currentEngine = e;
            finishEngineReset();
        }
    }

    currentEngine = current;
}
