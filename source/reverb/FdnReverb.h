#pragma once

#include "reverb/DiffuserAllpass.h"
#include "reverb/FdnDelayLine.h"
#include "reverb/FdnLineBank.h"
#include "reverb/FdnReverbTables.h"

#include <array>
#include <cstddef>

namespace zel
{
/** The compact stereo feedback-delay-network reverb of the ZEL reverb style: pre-delays, input
    allpasses, a cascade of 8-line Hadamard diffusion stages, an 8-line feedback network with RT60
    gains, one-pole damping and a soft limiter, early and late taps, width and a decay-dependent
    loudness compensation. Mode 1 feeds the network through a third diffusion stage.

    Construction and `prepare` run off the audio thread; everything else is real-time safe and runs
    on the audio thread. The setters clamp their arguments and ignore non-finite ones. */
class FdnReverb
{
public:
    /** Sizes every line for the sample rate (at least 1000 Hz) and zeroes it, derives all lengths,
        gains and the damping, and resets. Allocates. */
    void prepare (double newSampleRate);

    /** Clears all audio state and completes a running voicing glide and mode blend at once. The
        lines are not zeroed: what they hold reads as silence from now on, so a reset does the same
        small work at any sample rate. */
    void reset() noexcept;

    /** Switches the voicing at once (no glide); a running voicing glide is completed. */
    void setMode (int newMode) noexcept;

    /** RT60 of the feedback network, 0.1..20 s. */
    void setDecay (float seconds) noexcept;

    /** Room size 0..1; every stage and feedback length is scaled by size * 0.95 + 0.65. */
    void setSize (float newSize) noexcept;

    /** 0..1: damping cut-off damping^2 * 14800 + 1200 Hz. */
    void setDamping (float newDamping) noexcept;

    /** Pre-delay 0..250 ms; the right input is delayed 0.65 ms more. */
    void setPreDelay (float ms) noexcept;

    /** Moves to a new voicing without clicks: lengths, gains and input trim glide over 30 ms; a
        rising mode blend waits 360 ms for them to settle, then fades the third stage in over 30 ms. */
    void setVoicing (int newMode, float newSize, float newPreDelayMs, float newInputTrim) noexcept;

    /** One stereo sample; silent until prepared. */
    void processSample (float inL, float inR, float& outL, float& outR) noexcept;

    /** Re-derive the pre-delays, the line lengths or the feedback gains from the current fields. */
    void updatePreDelays() noexcept;
    void updateLineLengths() noexcept;
    void updateFeedbackGains() noexcept;

    /** The loudness compensation in dB for a decay time and mode. */
    static float loudnessCompensationDb (float decaySeconds, int mode) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getSize() const noexcept { return size; }
    float getDamping() const noexcept { return damping; }
    float getDampCoefficient() const noexcept { return dampCoefficient; }
    float getFeedbackGain (int line) const noexcept { return gains[(std::size_t) line]; }
    int getFeedbackDelaySamples (int line) const noexcept { return feedbackLines.getDelay (line); }
    int getStageDelaySamples (int stage, int line) const noexcept
    {
        return stages[(std::size_t) stage].getDelay (line);
    }
    int getPreDelaySamples (int channel) const noexcept { return (channel == 0 ? preDelayL : preDelayR).getDelay(); }

    // Written directly by the engine's preparation and block render.
    int mode = 0;
    float decaySeconds = 2.25f;
    float preDelayMs = 14.0f;
    float width = 1.0f;
    float inputTrim = 1.0f;
    int voicingCountdown = 0;
    float modeBlend = 0.0f, modeBlendFrom = 0.0f, modeBlendTarget = 0.0f;
    int modeBlendHold = 0, modeBlendCountdown = 0, modeBlendLength = 1;

private:
    using Frame = std::array<float, fdn::numLines>;

    int lineSamples (float ms, float scale) const noexcept;
    int preDelaySamples (float ms) const noexcept;
    int rightPreDelayOffset() const noexcept;
    float sizeScale() const noexcept { return size * 0.95f + 0.65f; }
    void completeVoicingGlide() noexcept;
    /** reset's share besides the lines: the damping, the loudness, the glides and the mode blend. */
    void resetNetworkState() noexcept;
    void advanceModeBlend() noexcept;
    /** processSample; filling: some line or allpass may still read what predates the reset. */
    template <bool filling> void processSampleWith (float inL, float inR, float& outL, float& outR) noexcept;
    /** The samples right after a reset, out of the usual path's way. */
    [[gnu::noinline]] void processSampleWhileFilling (float inL, float inR, float& outL, float& outR) noexcept;
    template <int stage, bool filling>
    [[gnu::always_inline]] static inline void processStage (FdnLineBank& lines, Frame& values) noexcept;

    double sampleRate = 0.0;
    float size = 0.62f;
    float damping = 0.42f;
    float dampCoefficient = 0.25f;
    float inputTrimFrom = 1.0f, inputTrimTo = 1.0f;
    int voicingLength = 1;
    Frame gainsFrom {}, gainsTo {};
    std::array<DiffuserAllpass, fdn::numDiffusers> diffuserL, diffuserR;
    /** Samples until no line or allpass reaches back before the last reset (the fourth stage's
        lines, which only the diffused voicing writes, may take longer). */
    int fillingSamples = 0;
    float loudnessKey = -1.0f, loudnessGain = 1.0f;
    float earlyLevel = 0.55f;
    float earlyScale = 0.7f;
    FdnDelayLine preDelayL, preDelayR;
    std::array<FdnLineBank, fdn::numStages> stages;
    FdnLineBank feedbackLines;
    alignas (16) Frame dampStates {};
    Frame gains {};
};
} // namespace zel
