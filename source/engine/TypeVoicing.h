#pragma once

#include "dsp/DspMath.h"
#include "engine/DelayTypes.h"
#include "engine/EngineBlock.h"
#include "engine/VoicingState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace zel
{
/** The delay-type voicing inside the feedback loop (filters, compander, warmth, phaser,
    saturation, bit and rate reduction, the Quartz shaper and the loop's level normaliser), with
    the crossfade from one type to another: the incoming type warms up unheard on its own state,
    then fades in over 30 ms. Also the voicing's clocks: the LFO of the phaser, the control tick
    that redesigns its filters every 8 samples, and the level follower of the reads.

    Per sample: beginSample, then voiceActive (and voiceIncoming while a type fade runs), then
    advanceFade. A run of samples with no fade: processRun.

    prepare allocates (filter coefficients); everything else runs on the audio thread. */
class TypeVoicing
{
public:
    void prepare (double sampleRate);

    /** Clears both states and the clocks; ends any type fade. The types stay. */
    void reset() noexcept;

    /** A load: the type jumps to type with no fade; snapFade also puts the fade's smoother at its
        end. */
    void load (int type, bool snapFade) noexcept;

    /** This block's type: a fade starts, retargets or (back to the active type while the new one
        still warms up) is called off. */
    void requestType (int type) noexcept;

    /** The phaser's left state carries over to the right one when the channel count changes. */
    void copyLeftPhaserToRight() noexcept;

    int getType() const noexcept { return delayType; }
    int getIncomingType() const noexcept { return newDelayType; }
    bool isFading() const noexcept { return typeFadeActive; }

    /** Keeps the voicing to registers of at most this many float lanes (4: SSE, 8: AVX, 16:
        AVX-512), as far as the CPU has them; prepare allows the widest it has. Every width gives
        the same bits: this is for the tests that compare them. */
    void limitLanes (int widest) noexcept
    {
        eightLanes = eightLanes && widest >= 8;
        sixteenLanes = sixteenLanes && widest >= 16;
    }

    /** The incoming type's weight for the next sample (0 while it warms up); steps the fade. */
    float nextFadeWeight() noexcept
    {
        return typeFadeActive && typeFadeCount == 0 ? smoothstep (clamp01 (typeFadeSmoother.getNextValue())) : 0.0f;
    }

    /** The control tick and the LFO of a sample, into s; the LFO steps by lfoStep radians. */
    void beginSample (LoopSample& s, float lfoStep) noexcept
    {
        s.tick = stepControlTick (controlTickCountdown);
        s.lfoPhase = stepLfo (lfoPhase, lfoStep);
    }

    /** Follows the level of the sample's reads (fast up, slow down) into s.level. */
    void followReadLevel (LoopSample& s) noexcept { s.level = stepReadLevel (readLevel, s.stereo, s.readL, s.readR); }

    /** The active type's voicing of the sample's reads. */
    VoicedLanes voiceActive (const DelayTypeTables& tables, const LoopSample& s) noexcept
    {
        return voiceReads (voicing[(size_t) activeIndex], tables, s);
    }

    /** The incoming type's voicing of its own reads of the sample. */
    VoicedLanes voiceIncoming (const DelayTypeTables& tables, const LoopSample& s) noexcept
    {
        return voiceReads (voicing[(size_t) (1 - activeIndex)], tables, s);
    }

    /** Moves a type fade on by a sample. True when it ended: the incoming type is now the active
        one (and a newer request may have started the next fade). */
    bool advanceFade() noexcept;

    /** A run of n samples of the active type with no fade: the level follower, the control ticks
        (out to ticks) and the LFO, then the voicing of the reads into the wet and loop lanes. With
        a tilt, true when the wet lanes took it too. */
    bool processRun (const DelayTypeTables& tables, const LoopSample& s, float lfoStep, const float* readL,
                     const float* readR, bool* ticks, float* wetL, float* wetR, float* loopL, float* loopR, int n,
                     const TiltRun* tilt = nullptr) noexcept;

private:
    // The voicing's clocks and level follower, one sample on; on their states by reference so that
    // a run can keep those in registers.
    static bool stepControlTick (int& countdown) noexcept
    {
        const bool tick = --countdown <= 0;

        if (tick)
            countdown = 8;

        return tick;
    }

    static float stepLfo (float& phase, float step) noexcept
    {
        phase += step;

        if (phase >= juce::MathConstants<float>::twoPi)
            phase -= juce::MathConstants<float>::twoPi;

        return phase;
    }

    static float stepReadLevel (float& followed, bool stereo, float readL, float readR) noexcept
    {
        const float level = stereo ? (std::abs (readL) + std::abs (readR)) * 0.5f : std::abs (readL);
        followed = level > followed ? 0.015f * level + 0.985f * followed : 0.0008f * level + 0.9992f * followed;
        return clamp01 (followed);
    }

    /** processRun's steps; processRunVex has them compiled for AVX (the same arithmetic), chosen
        by eightLanes. */
    bool runClocksAndVoice (const DelayTypeTables& tables, const LoopSample& s, float lfoStep, const float* readL,
                            const float* readR, bool* ticks, float* wetL, float* wetR, float* loopL, float* loopR,
                            int n, const TiltRun* tilt) noexcept;
    bool processRunVex (const DelayTypeTables& tables, const LoopSample& s, float lfoStep, const float* readL,
                        const float* readR, bool* ticks, float* wetL, float* wetR, float* loopL, float* loopR, int n,
                        const TiltRun* tilt) noexcept;

    void startFade (int type) noexcept;
    VoicedLanes voiceReads (VoicingState& state, const DelayTypeTables& tables, const LoopSample& s) noexcept;

    /** The voicing of a run of one type (s holds the run's settings; its per-sample fields are
        ignored) into the run's lanes; true when they took the run's tilt. Defined in
        TypeVoicingStages.cpp. */
    bool voiceRun (VoicingState& state, const DelayTypeTables& tables, const LoopSample& s,
                   const VoicingRun& run) noexcept;

    double sampleRate = 44100.0;

    /** The passes that take four samples at a time take eight in AVX lanes: the CPU has them
        (checked at prepare). */
    bool eightLanes = false;

    /** The runs' voicing takes AVX-512 (sixteen float lanes, eight doubles) where it pays: the CPU
        has it (checked at prepare). */
    bool sixteenLanes = false;

    // 20 ms and 1 ms one-pole coefficients of the loop normaliser.
    float c20 = 0.0f, c1 = 0.0f;

    /** Two states: the active type's and the incoming one's. */
    std::array<VoicingState, 2> voicing;
    int activeIndex = 0;

    int delayType = 4;
    int newDelayType = 4;
    int requestedDelayType = -1;
    int typeFadeCount = 0;
    bool typeFadeActive = false;
    juce::SmoothedValue<float> typeFadeSmoother;

    float lfoPhase = 0.0f; // radians
    int controlTickCountdown = 0;
    float readLevel = 0.0f;

    /** Drawn from by the Lo-Fi voicing; seeded once, deterministically. */
    juce::Random random { 1 };
};
} // namespace zel
