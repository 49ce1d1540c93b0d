// The delay engine's block render: per block the smoother targets, glides, type and style
// decisions; then the block in stretches, each a steady run or a single sample, through the taps,
// the voicing, the tone, the hand-over to the wet chain (in sub-blocks of 16 samples) and the
// feedback write.

#include "engine/DelayEngine.h"

#include "dsp/DspMath.h"
#include "engine/DelayTiming.h"
#include "engine/DelayTypes.h"

#include <algorithm>
#include <array>
#include <cstring>

#if JUCE_USE_SSE_INTRINSICS
#include <emmintrin.h>
#endif

namespace
{
using Snapshot = zel::EngineParameterSnapshot;
using zel::clamp01;
} // namespace

/** What the stretches of one block share: its input, its fixed settings and the loop values the
    taps and the voicing pass on from sample to sample. */
struct zel::DelayEngine::RenderBlock
{
    const float* inL = nullptr;
    const float* inR = nullptr;
    int numSamples = 0;
    bool stereo = false, stereoFeed = false, syncOn = false;
    int reverbStyle = 0;
    float detune = 0.0f, detuneAmount = 0.0f;

    // The block's controls when they hold still, and whether the wet chain's slow fields do too.
    bool steady = false, slowFieldsFixed = false;
    // In a steady block: the voicing type for which the modulation and reverb settings were found
    // to hold at the last tick (-1 when they did not); they keep holding while the type stays.
    int settingsHeldForType = -1;
    const EngineControlValues* steadyControls = nullptr;
    EngineControlValues rampingControls {};

    LoopSample s;
};

void zel::DelayEngine::renderEngineBlock (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                                          float sampleRate, bool bypassOn, bool rationalSaturation, bool stereoInput)
{
    auto& e = *currentEngine;

    if (! e.memory.isPrepared() || numChannels <= 0 || numSamples <= 0)
        return;

    RenderBlock block;
    beginRenderBlock (block, buffer, numChannels, numSamples, sampleRate, bypassOn, rationalSaturation, stereoInput);

    // Each stretch is a steady run (controls, taps and type hold still) or a single sample.
    for (int i = 0; i < numSamples;)
    {
        const int runLength = steadyRunLength (block, i);
        i += runLength > 0 ? renderSteadyRun (block, i, runLength) : renderSample (block, i);
    }

    processWetChain();

    // A bypassed engine that has gone quiet is reset once, so un-bypassing starts from silence.
    if (bypassOn && e.level.hasGoneQuiet())
    {
        if (! e.clean)
            finishEngineReset();
    }
    else
    {
        e.clean = false;
    }
}

void zel::DelayEngine::beginRenderBlock (RenderBlock& block, juce::AudioBuffer<float>& buffer, int numChannels,
                                         int numSamples, float sampleRate, bool bypassOn, bool rationalSaturation,
                                         bool stereoInput)
{
    auto& e = *currentEngine;

    const auto present = [this] (int index)
    { return rawValues[(size_t) (zel::ids::firstEngineParameter + index)] != nullptr; };
    const auto parameterOr = [&] (int index, float fallback)
    { return present (index) ? readEngineParameter (index) : fallback; };

    const float maxDelay = juce::jmin (8.5f * sampleRate, (float) (e.memory.getLength() - 4));
    const bool stereo = numChannels == 2;

    // Smoother targets.
    const float delayMs = computeDelayTimeMs();
    const bool syncOn = parameterOr (Snapshot::syncOn, 0.0f) > 0.5f;

    setEngineSmoothers (delayMs, sampleRate, bypassOn, false);

    // Delay type.
    {
        const int type = juce::jlimit (0, 11, (int) zel::roundHalfAway (readEngineParameter (Snapshot::type)));
        e.voicing.requestType (type);
    }

    // Style.
    {
        const int style = present (Snapshot::style)
            ? juce::jlimit (0, 2, (int) zel::roundHalfAway (readEngineParameter (Snapshot::style)))
            : 0;
        e.feedback.setStyle (style, stereo, sampleRate);
    }

    buffer.setNotClear();
    block.inL = buffer.getReadPointer (0);
    block.inR = stereo ? buffer.getReadPointer (1) : block.inL;
    block.numSamples = numSamples;
    block.stereo = stereo;
    block.stereoFeed = stereo && stereoInput;
    block.syncOn = syncOn;

    // Delay target and glides.
    {
        float n = delayMs * sampleRate * 0.001f;
        n = n < 1.0f ? 1.0f : juce::jmin (n, maxDelay);
        const int note = present (Snapshot::note) ? (int) zel::roundHalfAway (readEngineParameter (Snapshot::note)) : 5;
        e.taps.followDelay (n, syncOn, note, zel::delayTypeConstants (e.voicing.getType()).tapeLike);

        // How fast the time is being changed, in ms per second.
        const float blockSeconds = sampleRate > 1.0f ? (float) numSamples / sampleRate : 0.0f;
        const float speed = blockSeconds > 1.0e-9f ? std::abs (delayMs - e.delayTimeMsCache) / blockSeconds : 0.0f;
        const float lo = syncOn ? 60.0f : 30.0f, hi = syncOn ? 240.0f : 140.0f;
        e.controls.timeChangeSpeed.setTargetValue (clamp01 ((speed - lo) / (hi - lo)));
        e.delayTimeMsCache = delayMs;

        if (numChannels != e.lastChannelCount)
        {
            e.voicing.copyLeftPhaserToRight();

            e.lastChannelCount = numChannels;
            e.taps.startGlide (n, 0.05f);
        }
    }

    e.taps.setSpreadMs (juce::jlimit (-100.0f, 100.0f, parameterOr (Snapshot::spreadMs, 0.0f)), sampleRate);

    // The controls take the block's ramps; the units that follow a control per block take its
    // value at the block's start.
    const float* const crossfadeGain =
        crossfadeActive ? crossfadeGains.getReadPointer (renderingTail ? 1 : 0) : nullptr;
    e.memory.beginBlock();
    e.taps.beginBlock();
    const auto start = e.controls.beginBlock (sampleRate, maxDelay, syncOn, crossfadeGain, e.feedback, e.voicing);

    e.reverbSend.setDampPercent (start.damp, sampleRate);
    e.toneTilt.beginBlock (start.tone, start.toneRamping, e.voicing.getType(), e.voicing.getIncomingType());
    e.wetFilters.setCutoffs (start.highPassHz, start.highPassRamping, start.lowPassHz, start.lowPassRamping);

    block.reverbStyle = present (Snapshot::reverbMode)
        ? juce::jlimit (0, 4, (int) zel::roundHalfAway (e.parameters[Snapshot::reverbMode]))
        : 0;

    e.modulation.select (parameterOr (Snapshot::modMode, 0.0f) > 0.5f);

    wetChain.count = 0;
    wetChain.outL = buffer.getWritePointer (0);
    wetChain.outR = stereo ? buffer.getWritePointer (1) : nullptr;
    wetChain.stereo = stereo;
    wetChain.reverbStyle = block.reverbStyle;
    wetChain.hpRamping = start.highPassRamping;
    wetChain.lpRamping = start.lowPassRamping;

    block.detune = parameterOr (Snapshot::detune, 0.0f);
    block.detuneAmount = clamp01 (block.detune / 100.0f);

    block.s.sampleRate = sampleRate;
    block.s.maxDelay = maxDelay;
    block.s.stereo = stereo;
    block.s.rational = rationalSaturation;

    block.steady = e.controls.isSteady();
    block.steadyControls = &e.controls.getSteady();

    // In a steady block without a spread ramp the wet chain's slow fields hold still: every entry
    // gets them once.
    block.slowFieldsFixed = block.steady && ! e.taps.isSpreadRamping();
    wetChain.slowFieldsFixed = block.slowFieldsFixed;

    if (block.slowFieldsFixed)
    {
        zel::LoopSample still;
        still.spreadRamping = false;

        writeSlowFields (block, 0, *block.steadyControls, still);

        auto& w = wetChain;
        const auto fillFromFirst = [] (auto& lane) { std::fill (lane.begin() + 1, lane.end(), lane[0]); };

        for (auto* lane : { &w.mixAmount, &w.modAmount, &w.diffusedWeight, &w.sendAmount, &w.speedGain, &w.hpHz,
                            &w.lpHz, &w.hpOn, &w.lpOn, &w.widthPercent, &w.detuneAmount, &w.spreadMs })
            fillFromFirst (*lane);

        fillFromFirst (w.diffusedActive);
    }
}

void zel::DelayEngine::writeSlowFields (const RenderBlock& block, size_t k, const EngineControlValues& c,
                                        const LoopSample& ls) noexcept
{
    // The wet chain's per-sample values that follow the controls alone.
    auto& e = *currentEngine;
    wetChain.mixAmount[k] = c.mix;
    wetChain.modAmount[k] = c.modShare;
    wetChain.diffusedWeight[k] = c.wDiffused;
    wetChain.sendAmount[k] = c.send;
    wetChain.speedGain[k] = e.controls.speedGain (c);
    wetChain.hpHz[k] = c.hpHz;
    wetChain.lpHz[k] = c.lpHz;
    wetChain.hpOn[k] = c.hpOn;
    wetChain.lpOn[k] = c.lpOn;
    wetChain.widthPercent[k] = c.width;
    wetChain.detuneAmount[k] = block.detuneAmount;
    wetChain.spreadMs[k] =
        ls.spreadRamping ? ls.spreadFrom + (ls.spreadTo - ls.spreadFrom) * ls.sinS * ls.sinS : e.taps.getSpreadMs();
    wetChain.diffusedActive[k] =
        c.wDiffused > 0.0f || (e.voicing.isFading() && e.voicing.getIncomingType() == zel::diffused);
}

void zel::DelayEngine::tickWetChain (RenderBlock& block, const EngineControlValues& c) noexcept
{
    // A 16-sample boundary: the modulation and reverb settings follow the controls, and the wet
    // chain takes the sub-block so far first, unless the settings hold still and another tick's
    // samples fit in (the chain then runs them with the same settings either way). Settings that
    // hold are not sent again (a second send would change nothing).
    auto& e = *currentEngine;

    if (--e.wetChainCountdown <= 0)
    {
        const int type = e.voicing.getType();
        const bool diffusedVoicing = type == zel::diffused;

        // A steady block's controls, and so the settings, stay as they are while the type does.
        const bool holds = (block.steady && block.settingsHeldForType == type)
            || (e.modulation.holdsSettings (c.spd, block.syncOn, c.mod, c.wRich, block.stereo, c.rate, block.detune)
                && e.reverbSend.holdsSettings (c.decay, c.damp, block.reverbStyle, diffusedVoicing));

        if (wetChain.count + 16 > zel::WetChainBlock::capacity || ! holds)
            processWetChain();

        e.wetChainCountdown = 16;

        if (! holds)
        {
            e.modulation.updateSettings (c.spd, block.syncOn, c.mod, c.wRich, block.stereo, c.rate, block.detune);
            e.reverbSend.updateSettings (c.decay, c.damp, block.reverbStyle, diffusedVoicing);
        }

        block.settingsHeldForType = block.steady && holds ? type : -1;
    }
}

int zel::DelayEngine::steadyRunLength (RenderBlock& block, int i) noexcept
{
    // A steady run: controls, taps and type hold still, no glide, hold request or spread ramp is
    // under way and every tap reads further back than the run is long, so no read of the run sees
    // a write of the run. Then each stage runs over the whole run in turn: the same arithmetic on
    // the same values as one sample at a time.
    auto& e = *currentEngine;
    const auto& c = *block.steadyControls;

    if (! block.steady || e.voicing.isFading() || ! e.taps.isSettled() || (c.pp.amount > 0.0f && c.pp.amount < 1.0f))
        return 0;

    auto& s = block.s;
    s.delayMs = c.d;
    s.spreadRamping = false;
    s.spreadFrom = s.spreadTo = e.taps.getSpreadMs();

    return juce::jmin (block.numSamples - i, zel::VoicingRun::maxLength,
                       e.taps.steadyRunLimit (e.memory, e.voicing.getType(), s));
}

int zel::DelayEngine::renderSteadyRun (RenderBlock& block, int i0, int maxLength) noexcept
{
    auto& e = *currentEngine;
    auto& s = block.s;
    const EngineControlValues& c = *block.steadyControls;
    constexpr int cap = zel::VoicingRun::maxLength;
    const int n = juce::jmin (maxLength, cap);

    // Taps: the reads at the fixed taps.
    std::array<float, cap> readL, readR;
    e.taps.readSteadyRun (e.memory, block.stereo, readL.data(), readR.data(), n);

    // Voicing, with the read level, the voicing LFO and the control ticks.
    alignas (16) std::array<float, cap> wetL, wetR, loopL, loopR;
    std::array<bool, cap> ticks;
    s.spreadRamping = false;
    s.sinS = 1.0f;
    s.cosS = 0.0f;
    s.spreadFrom = s.spreadTo = e.taps.getSpreadMs();
    s.gliding = false;
    s.wOld = 1.0f;
    s.wNew = 0.0f;
    s.delayMs = c.d;
    s.depth = c.depth;
    s.tone = c.tone;
    s.drive = c.drive;
    s.fbGain = c.fbGain;
    s.over = c.over;

    // Tone tilt on the wet lanes, the tone compensation and the BBD colour: without the colour the
    // voicing may take the tilt along with its last steps.
    zel::TiltRun tilt;
    const int type = e.voicing.getType();
    const bool tiltAlong = e.toneTilt.tiltForRun (c.tone, type, c.wBbd, tilt);

    if (! e.voicing.processRun (e.controls.getActiveTables(), s, c.lfoStep, readL.data(), readR.data(), ticks.data(),
                                wetL.data(), wetR.data(), loopL.data(), loopR.data(), n, tiltAlong ? &tilt : nullptr))
        e.toneTilt.processRun (wetL.data(), wetR.data(), n, c.tone, type, c.wBbd);

    // Feedback writes: the steady path has no ping-pong blend, only its end points. No read of the
    // run sees them (steadyRunLength made sure), nor does the wet chain look at the loop.
    const bool spreadActive = std::abs (e.taps.getSpreadMs()) > 0.01f;
    const bool stereoPath = block.stereo && (spreadActive || block.stereoFeed);

    zel::FeedbackWriter::writeRun (e.memory, c.pp, { c.gIn, c.fbGain }, block.stereo, stereoPath, block.inL + i0,
                                   block.inR + i0, loopL.data(), loopR.data(), n);

    // The taps follow the (steady) delay time; a hold runs down.
    e.taps.endSteadyRun (n, c.cur, block.syncOn);

    // The hand-over to the wet chain, in its sub-blocks: each starts on a 16-sample boundary or ends
    // before the next one. The wet chain writes only the block's samples before the sub-block it
    // takes, so the dry input of the later ones is still there to copy.
    for (int j0 = 0; j0 < n;)
    {
        tickWetChain (block, c);
        const int m = juce::jmin (n - j0, e.wetChainCountdown, zel::WetChainBlock::capacity - wetChain.count);
        e.wetChainCountdown -= m - 1;
        const auto first = (size_t) wetChain.count;

        float* const toWetL = wetChain.wetL.data() + first;
        float* const toWetR = wetChain.wetR.data() + first;
        float* const toDryL = wetChain.dryL.data() + first;
        float* const toDryR = wetChain.dryR.data() + first;
        const float* const fromDryL = block.inL + i0 + j0;
        const float* const fromDryR = block.inR + i0 + j0;
        int j = 0;

#if JUCE_USE_SSE_INTRINSICS
        for (; j + 4 <= m; j += 4)
        {
            _mm_storeu_ps (toWetL + j, _mm_loadu_ps (wetL.data() + j0 + j));
            _mm_storeu_ps (toWetR + j, _mm_loadu_ps (wetR.data() + j0 + j));
            _mm_storeu_ps (toDryL + j, _mm_loadu_ps (fromDryL + j));
            _mm_storeu_ps (toDryR + j, _mm_loadu_ps (fromDryR + j));
            std::memcpy (wetChain.controlTick.data() + first + (size_t) j, ticks.data() + j0 + j, 4);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (wetChain.sampleIndex.data() + first + (size_t) j),
                              _mm_add_epi32 (_mm_set1_epi32 (i0 + j0 + j), _mm_setr_epi32 (0, 1, 2, 3)));
        }
#endif

        for (; j < m; ++j)
        {
            toWetL[j] = wetL[(size_t) (j0 + j)];
            toWetR[j] = wetR[(size_t) (j0 + j)];
            toDryL[j] = fromDryL[j];
            toDryR[j] = fromDryR[j];
            wetChain.controlTick[first + (size_t) j] = ticks[(size_t) (j0 + j)];
            wetChain.sampleIndex[first + (size_t) j] = i0 + j0 + j;
        }

        if (! block.slowFieldsFixed)
            for (j = 0; j < m; ++j)
                writeSlowFields (block, first + (size_t) j, c, s);

        wetChain.count += m;
        j0 += m;

        if (wetChain.count >= zel::WetChainBlock::capacity)
            processWetChain();
    }

    return n;
}

int zel::DelayEngine::renderSample (RenderBlock& block, int i) noexcept
{
    auto& e = *currentEngine;
    auto& s = block.s;

    // Controls.
    if (! block.steady)
        block.rampingControls = e.controls.next (i, e.feedback, e.voicing);

    const EngineControlValues& c = block.steady ? *block.steadyControls : block.rampingControls;

    // Control tick (the voicing redesigns its filters every 8 samples) and the voicing LFO.
    e.voicing.beginSample (s, c.lfoStep);
    const bool tick = s.tick;

    // Taps: glide weights and the spread ramp's equal-power crossfade of the old and new positions.
    e.taps.beginSample (s);
    const bool spreadActive = std::abs (s.spreadFrom) > 0.01f || std::abs (s.spreadTo) > 0.01f;

    s.depth = c.depth;

    const float dryL = block.inL[i];
    const float dryR = block.inR[i];

    s.delayMs = c.d;

    if (block.steady && ! s.gliding && ! s.spreadRamping)
    {
        // The taps sit still: only the write index moves, so each reads a fixed number of
        // whole samples back with a fixed fraction.
        std::tie (s.readL, s.readR) = e.taps.readFixed (e.memory, e.voicing.getType(), s);
    }
    else
    {
        std::tie (s.readL, s.readR) = e.taps.read (e.memory, e.voicing.getType(), s);
    }

    // Voicing, after the level follower of the reads (fast up, slow down).
    e.voicing.followReadLevel (s);
    s.tone = c.tone;
    s.drive = c.drive;
    s.fbGain = c.fbGain;
    s.over = c.over;
    auto lanes = e.voicing.voiceActive (e.controls.getActiveTables(), s);

    if (e.voicing.isFading())
    {
        // The incoming type reads its own taps (only Slap's differ).
        std::tie (s.readL, s.readR) = e.taps.read (e.memory, e.voicing.getIncomingType(), s);
        const auto incoming = e.voicing.voiceIncoming (e.controls.getIncomingTables(), s);

        if (c.v > 0.0f)
        {
            lanes.wetL += (incoming.wetL - lanes.wetL) * c.v;
            lanes.wetR += (incoming.wetR - lanes.wetR) * c.v;
            lanes.loopL += (incoming.loopL - lanes.loopL) * c.v;
            lanes.loopR += (incoming.loopR - lanes.loopR) * c.v;
        }
    }

    // Tone tilt on the wet lanes only, the tone compensation and the BBD colour.
    float wet[2] { lanes.wetL, lanes.wetR };
    e.toneTilt.processSample (wet, c.tone, e.voicing.getType(), e.voicing.getIncomingType(), c.v, c.wBbd,
                              c.wBbd > 0.0f || (e.voicing.isFading() && e.voicing.getIncomingType() == zel::bbd));

    // Hand-over to the wet chain.
    tickWetChain (block, c);

    const auto k = (size_t) wetChain.count++;
    wetChain.sampleIndex[k] = i;
    wetChain.wetL[k] = wet[0];
    wetChain.wetR[k] = wet[1];
    wetChain.dryL[k] = dryL;
    wetChain.dryR[k] = dryR;
    wetChain.controlTick[k] = tick;

    if (! block.slowFieldsFixed)
        writeSlowFields (block, k, c, s);

    // Feedback write.
    {
        const bool stereoPath = block.stereo && (spreadActive || block.stereoFeed);
        zel::FeedbackWriter::write (e.memory, c.pp, { c.gIn, c.fbGain }, block.stereo, stereoPath, dryL, dryR,
                                    lanes.loopL, lanes.loopR);
    }

    // A type fade that ends hands the sub-block so far to the wet chain.
    if (e.voicing.isFading() && e.voicing.advanceFade())
        processWetChain();

    // Glide, hold and spread ramp move on.
    e.taps.endSample (s.gliding, c.cur, block.syncOn);

    if (wetChain.count >= zel::WetChainBlock::capacity)
        processWetChain();

    return 1;
}
