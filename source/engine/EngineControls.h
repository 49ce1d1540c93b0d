#pragma once

#include "dsp/DspMath.h"
#include "engine/DelayTypes.h"
#include "engine/FeedbackWriter.h"
#include "engine/TypeVoicing.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <utility>

namespace zel
{
/** The engine's control values of one sample: the smoothed parameters and what follows from them
    and the type blend alone (the voicing LFO's step and depth, the loop gain, the tap position). */
struct EngineControlValues
{
    FeedbackWriter::Blend pp;
    float d, fb, mix, tone, width, drive, mod, modeMix, rate, send, decay, damp, gIn, v, hpHz, lpHz, hpOn, lpOn, wRich,
        wBbd, wDiffused, over, fbEff, chr, spd, lfoStep, depth, cur, fbGain, modShare;
};

/** The controls that units follow once per block, as they stand at the block's start. */
struct EngineBlockStart
{
    float tone, highPassHz, lowPassHz, damp;
    bool toneRamping, highPassRamping, lowPassRamping;
};

/** The engine's parameter smoothers and the per-sample control values worked out from them.

    The DelayEngine gives the smoothers their targets (or snaps them) once per block; beginBlock
    then takes the block's ramps and tells whether every control holds still for the block, in which
    case the values are worked out once. Header-only so that the per-sample step inlines into the
    render loop. Everything but construction runs on the audio thread. */
class EngineControls
{
public:
    using Smoother = juce::SmoothedValue<float>;

    // Parameter smoothers, snapped by a load.
    Smoother wetHighPassHz, wetLowPassHz, wetHighPassOn, wetLowPassOn;
    Smoother delayTimeMs, feedbackGain, mix, tone, width, drive, modAmount, modMode, rate, fdnSelected, send, decay,
        damp;
    Smoother bypassSmoother;
    Smoother timeChangeSpeed;

    /** Sets the smoothers' ramp times for a sample rate; each keeps its value. */
    void prepare (double newSampleRate) noexcept
    {
        const std::pair<Smoother*, double> ramps[] { { &wetHighPassHz, 0.04 },
                                                     { &wetLowPassHz, 0.03 },
                                                     { &wetHighPassOn, 0.04 },
                                                     { &wetLowPassOn, 0.03 },
                                                     { &delayTimeMs, 0.05 },
                                                     { &feedbackGain, 0.03 },
                                                     { &mix, 0.02 },
                                                     { &tone, 0.04 },
                                                     { &width, 0.02 },
                                                     { &drive, 0.02 },
                                                     { &modAmount, 0.05 },
                                                     { &modMode, 0.025 },
                                                     { &rate, 0.03 },
                                                     { &fdnSelected, 0.12 },
                                                     { &send, 0.05 },
                                                     { &decay, 0.08 },
                                                     { &damp, 0.08 },
                                                     { &bypassSmoother, 0.025 },
                                                     { &timeChangeSpeed, 0.08 } };

        for (const auto& [smoother, seconds] : ramps)
        {
            smoother->reset (newSampleRate, seconds);
            smoother->setCurrentAndTargetValue (smoother->getTargetValue());
        }
    }

    /** Moves every smoother on by a block that is not rendered. */
    void skip (int numSamples) noexcept
    {
        for (auto* smoother : { &delayTimeMs, &feedbackGain, &mix, &tone, &width, &drive, &modAmount, &modMode, &rate,
                                &fdnSelected, &send, &decay, &damp, &bypassSmoother, &timeChangeSpeed, &wetHighPassHz,
                                &wetLowPassHz, &wetHighPassOn, &wetLowPassOn })
            smoother->skip (numSamples);
    }

    /** A block's start: which smoothers ramp, and the values of a steady block. crossfadeGain (may
        be null) scales the input per sample. Returns what the per-block units follow. */
    EngineBlockStart beginBlock (float blockSampleRate, float blockMaxDelay, bool blockSyncOn,
                                 const float* blockCrossfadeGain, FeedbackWriter& feedback,
                                 TypeVoicing& voicing) noexcept
    {
        const EngineBlockStart start { tone.getCurrentValue(),
                                       wetHighPassHz.getCurrentValue(),
                                       wetLowPassHz.getCurrentValue(),
                                       damp.getCurrentValue(),
                                       tone.isSmoothing(),
                                       wetHighPassHz.isSmoothing(),
                                       wetLowPassHz.isSmoothing() };

        sampleRate = blockSampleRate;
        sr1 = juce::jmax (blockSampleRate, 1.0f);
        maxDelay = blockMaxDelay;
        syncOn = blockSyncOn;
        crossfadeGain = blockCrossfadeGain;

        toneRamping = tone.isSmoothing();
        toneStart = tone.getCurrentValue();
        hpRamping = wetHighPassHz.isSmoothing();
        lpRamping = wetLowPassHz.isSmoothing();
        speedRamping = timeChangeSpeed.isSmoothing();
        speedStart = timeChangeSpeed.getCurrentValue();
        speedGainStart = speedGainOf (speedStart);

        bool anyRamping = false;

        for (size_t r = 0; r < numRamps; ++r)
        {
            auto& smoother = this->*rampMembers[r];
            ramping[r] = smoother.isSmoothing();
            held[r] = smoother.getTargetValue();
            anyRamping = anyRamping || ramping[r];
        }

        // When nothing ramps, no crossfade runs and no type fade is under way, every control holds
        // still for the whole block: they are worked out once.
        steady = ! feedback.isRamping() && ! toneRamping && ! hpRamping && ! lpRamping && ! speedRamping
            && crossfadeGain == nullptr && ! voicing.isFading() && ! anyRamping;
        steadyValues = steady ? next (0, feedback, voicing) : EngineControlValues {};
        return start;
    }

    bool isSteady() const noexcept { return steady; }

    /** The values of a steady block. */
    const EngineControlValues& getSteady() const noexcept { return steadyValues; }

    /** The gain that follows how fast the time is being changed. */
    float speedGain (const EngineControlValues& c) const noexcept
    {
        return speedRamping ? speedGainOf (c.spd) : speedGainStart;
    }

    /** The types' tables, as the last values selected them. */
    const DelayTypeTables& getActiveTables() const noexcept { return activeTables; }
    const DelayTypeTables& getIncomingTables() const noexcept { return incomingTables; }

    /** The values of sample i of the block: every smoother steps once, as do the ping-pong blend
        and the type fade. */
    EngineControlValues next (int i, FeedbackWriter& feedback, TypeVoicing& voicing) noexcept
    {
        EngineControlValues c;

        // Smoothers advance one step each.
        c.pp = feedback.nextBlend();
        c.d = step (0);
        c.fb = step (1);
        c.mix = step (2);
        c.tone = toneRamping ? tone.getNextValue() : toneStart;
        c.width = step (3);
        c.drive = step (4);
        c.mod = step (5);
        c.modShare = c.mod / 100.0f;
        c.modeMix = step (6);
        c.rate = step (7);
        c.send = step (8);
        c.decay = step (9);
        c.damp = step (10);
        c.gIn = step (11) * (crossfadeGain != nullptr ? crossfadeGain[i] : 1.0f);
        c.v = voicing.nextFadeWeight();
        c.hpHz = hpRamping ? wetHighPassHz.getNextValue() : wetHighPassHz.getCurrentValue();
        c.lpHz = lpRamping ? wetLowPassHz.getNextValue() : wetLowPassHz.getCurrentValue();
        c.hpOn = step (12);
        c.lpOn = step (13);

        // A crossfade that ends or starts on the previous sample changes the types.
        const int type = voicing.getType(), incoming = voicing.getIncomingType();
        activeTables.select (type);
        incomingTables.select (incoming);
        const auto& activeType = *activeTables.constants;
        const auto& incomingType = *incomingTables.constants;
        const float v = c.v;
        const auto blend = [&] (auto member)
        {
            const float active = activeType.*member;
            return v > 0.0f ? active + (incomingType.*member - active) * v : active;
        };
        const auto weightOf = [&] (int t)
        {
            const float active = type == t ? 1.0f : 0.0f;
            return v > 0.0f ? active + ((incoming == t ? 1.0f : 0.0f) - active) * v : active;
        };

        c.wRich = weightOf (richMod);
        c.wBbd = weightOf (bbd);
        c.wDiffused = weightOf (diffused);

        // Feedback above unity drives the voicing harder.
        c.over = clamp01 ((c.fb - 1.0f) * 2.0f);
        c.fbEff = c.fb >= 1.0f ? juce::jmax (c.fb, 1.002f) : c.fb;
        c.chr = blend (&DelayTypeConstants::typeCharacter) * c.over;

        c.spd = speedRamping ? timeChangeSpeed.getNextValue() : speedStart;

        // Voicing LFO.
        const float chorusRate = blend (&DelayTypeConstants::lfoRateChorus);
        const float lfoHz =
            chorusRate + (blend (&DelayTypeConstants::lfoRateVibrato) - chorusRate) * clamp01 (c.modeMix);
        c.lfoStep = lfoHz * juce::jlimit (0.0333333f, 33.3333f, c.rate / 0.3f) * (c.chr * 0.35f + 1.0f)
            * juce::MathConstants<float>::twoPi / sr1;

        c.depth = (1.0f - c.spd * (syncOn ? 0.65f : 0.85f)) * clamp01 (c.chr * 0.16f + c.mod / 100.0f)
            * (c.chr * 0.55f + 1.0f);

        c.cur = c.d * sampleRate * 0.001f;
        c.cur = c.cur < 1.0f ? 1.0f : juce::jmin (c.cur, maxDelay);

        c.fbGain = juce::jlimit (0.0f, 1.6f,
                                 c.fbEff * (1.0f - c.spd * (syncOn ? 0.35f : 0.65f))
                                     * (blend (&DelayTypeConstants::feedbackBoost) * c.over + 1.0f));
        return c;
    }

private:
    static constexpr size_t numRamps = 14;

    // The smoothers that step alike: a still one gives its target without being asked.
    static constexpr Smoother EngineControls::*rampMembers[numRamps] {
        &EngineControls::delayTimeMs,   &EngineControls::feedbackGain, &EngineControls::mix,
        &EngineControls::width,         &EngineControls::drive,        &EngineControls::modAmount,
        &EngineControls::modMode,       &EngineControls::rate,         &EngineControls::send,
        &EngineControls::decay,         &EngineControls::damp,         &EngineControls::bypassSmoother,
        &EngineControls::wetHighPassOn, &EngineControls::wetLowPassOn
    };

    static float speedGainOf (float speed) noexcept { return gainFromDb (-3.0f * speed); }

    float step (size_t r) noexcept { return ramping[r] ? (this->*rampMembers[r]).getNextValue() : held[r]; }

    float sampleRate = 44100.0f, sr1 = 44100.0f, maxDelay = 1.0f;
    bool syncOn = false;
    const float* crossfadeGain = nullptr;

    bool toneRamping = false, hpRamping = false, lpRamping = false, speedRamping = false, steady = false;
    float toneStart = 0.0f, speedStart = 0.0f, speedGainStart = 1.0f;
    std::array<bool, numRamps> ramping {};
    std::array<float, numRamps> held {};

    EngineControlValues steadyValues {};
    DelayTypeTables activeTables, incomingTables;
};
} // namespace zel
