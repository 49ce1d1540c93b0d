#pragma once

#include "dsp/FractionalDelayLine.h"
#include "dsp/InlineFilters.h"
#include "dsp/ModulationVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

namespace zel
{
/** A stereo chorus or vibrato: one modulated delay voice per channel, a high-shelf tone filter, a
    sub-millisecond Haas delay on the right, a width stage, an optional soft-clip drive and a
    dry/wet mix (equal-power for the chorus, linear in vibrato mode).

    Settings are stored as given (callers clamp them) and ramp; the voices and the shelf follow them
    every 32 samples. Everything runs on the owner's audio thread; `prepare` (which allocates) never
    runs concurrently with processing. Until the first `prepare` only the dry part is heard. */
class ModulationUnit
{
public:
    ModulationUnit();

    /** Sizes every line for the sample rate (at least 1000 Hz) and ends with `reset`. The block
        path uses SIMD registers up to widestLaneBits wide (128, 256 or 512) where the CPU has
        them; every width gives the same bits. */
    void prepare (double newSampleRate, int widestLaneBits = 512);

    /** Clears the signal state and jumps every setting to its value; does nothing before `prepare`.
        The delay lines forget their samples rather than being cleared, so this costs the same at
        any rate. */
    void reset() noexcept;

    /** Processes a block sample by sample; the outputs may be the inputs. */
    void processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                       int numSamples) noexcept;

    /** Processes one stereo sample. */
    void processSample (float inLeft, float inRight, float& outLeft, float& outRight) noexcept;

    /** How long the unit keeps sounding after its input stops, from its current feedback and delays. */
    int getTailLengthSamples() const noexcept;

    /** Ramped settings. A non-finite value is ignored; any finite value is stored as given. */
    void setRateHz (float hz) noexcept;
    /** 0..1 */
    void setDepth (float newDepth) noexcept;
    /** 0 dry .. 1 wet */
    void setMix (float newMix) noexcept;
    /** 0 mono .. 1 unchanged */
    void setWidth (float newWidth) noexcept;
    /** 0 dark (-8 dB shelf) .. 0.55 (-3 dB) .. 1 bright (+1.5 dB) */
    void setTone (float newTone) noexcept;
    void setDelayMs (float ms) noexcept;
    void setFeedback (float newFeedback) noexcept;
    /** 0..1: spreads the voices' rates and delays and adds a slow secondary modulation. */
    void setDetune (float newDetune) noexcept;

    // Plain settings, used from the next sample or voice update on.

    /** Voicing mode 0..3 (rate and depth factors); 1 leaves both unscaled. */
    int modeIndex = 1;
    /** Folds a (nearly) mono input to exact mono before the voices. */
    bool monoDetect = true;
    /** Linear mix law, feedback within +-0.2 and a 15 % faster LFO. */
    bool vibratoMode = false;
    float wetGain = 1.0f;
    float dryGain = 1.0f;
    /** Raises the depth by the factor 1 + 0.25 * depthBoost. */
    float depthBoost = 0.0f;
    /** Enlarges the right voice's difference in rate, depth and delay. */
    float voiceSpread = 0.0f;
    /** Soft-clip amount on the wet output; 0.0001 or less is off. */
    float drive = 0.0f;

private:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** The tone shelf: a biquad with the arithmetic of juce::dsp::IIR::Filter, inlined. */
    struct Shelf
    {
        float process (float x) noexcept { return state.process (coefficients.data(), x); }
        void snapToZero() noexcept { state.snapToZero(); }

        std::array<float, 5> coefficients { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }; // b0 b1 b2 a1 a2, over a0
        BiquadState state;
    };

    void processOne (float inLeft, float inRight, float& outLeft, float& outRight) noexcept;
    void processWet (float inLeft, float inRight, float& wetLeft, float& wetRight) noexcept;

    // The steps of processWet around the voices, and the mix after it.

    /** Ticks the settings and folds a (nearly) mono input; the voices' inputs, and whether it folded. */
    bool prepareVoiceInputs (float inLeft, float inRight, float& voiceInLeft, float& voiceInRight) noexcept;
    /** prepareVoiceInputs on samples first .. end - 1 of a run, while the smoothers stand still
        and no refresh falls among them (the caller counts the refresh countdown down). */
    void prepareSteadyInputs (const float* inLeft, const float* inRight, float* voiceInLeft, float* voiceInRight,
                              bool* monos, int first, int end) const noexcept;
    /** prepareSteadyInputs compiled for AVX (vexEncoded): the same arithmetic, VEX-encoded. */
    void prepareSteadyInputsVex (const float* inLeft, const float* inRight, float* voiceInLeft, float* voiceInRight,
                                 bool* monos, int first, int end) const noexcept;
    /** The voices' outputs through the shelves, the Haas blend, the width and the drive. */
    void finishWet (float leftVoiced, float rightVoiced, float smoothedWidth, bool mono, float& wetLeft,
                    float& wetRight) noexcept;
    void mixOut (float inLeft, float inRight, float wetLeft, float wetRight, float smoothedMix, float& outLeft,
                 float& outRight) noexcept;

    /** finishWet and mixOut over a run of voiced samples, loop by loop, while the settings they use
        stand still; false, with nothing done, when they do not. The outputs may be the inputs.
        The shelves snap to zero before sample snapAt and every refresh interval after it, as the
        refreshes there would snap them. */
    bool finishSteadyRun (const float* voicedLeft, const float* voicedRight, const float* widths, const bool* monos,
                          const float* mixes, const float* inLeft, const float* inRight, float* outLeft,
                          float* outRight, int n, int snapAt) noexcept;
    /** finishSteadyRun compiled for AVX (vexEncoded): the same arithmetic, VEX-encoded. */
    bool finishSteadyRunVex (const float* voicedLeft, const float* voicedRight, const float* widths, const bool* monos,
                             const float* mixes, const float* inLeft, const float* inRight, float* outLeft,
                             float* outRight, int n, int snapAt) noexcept;
    /** The tone shelves over a run of voiced samples, each limited by clampSample first; the
        states snap to zero before sample snapAt and every refresh interval after it (none when
        snapAt lies outside the run). */
    void runShelves (const float* voicedLeft, const float* voicedRight, float* left, float* right, int n,
                     int snapAt) noexcept;
    /** The tone shelves over samples with no snap among them. */
    void runShelfSegment (const float* voicedLeft, const float* voicedRight, float* left, float* right, int n) noexcept;
    void snapShelves() noexcept
    {
        leftShelf.snapToZero();
        rightShelf.snapToZero();
    }
    void tickSmoothers() noexcept;
    void tickMovingSmoothers() noexcept;

    /** Jumps every smoother to its setting, with no ramp. */
    void snapSmoothers() noexcept;

    /** Stores a finite setting unchanged and makes it its smoother's target; a non-finite one is
        ignored, so it never reaches the smoothers or the voices. */
    template <typename Smoother> void storeSetting (Smoother& smoother, float& stored, float value) noexcept
    {
        if (std::isfinite (value))
        {
            smoother.setTargetValue (stored = value);
            smoothersMoving = true;
        }
    }
    void updateVoices (float newRateHz, float newDepth, float newDelayMs, float newFeedback) noexcept;
    void updateShelf() noexcept;
    float shelfGainDb() const noexcept;
    /** True when the next refresh would only snap the shelves: the smoothers stand still and the
        voices and the shelf already have what it would hand them. */
    bool refreshOnlySnaps() const noexcept;
    void updateMixFactors (float m) noexcept;
    int haasDelaySamples() const noexcept;

    double sampleRate = 44100.0;
    bool prepared = false;
    /** The steady runs are finished by code compiled for AVX: the CPU has it (checked at prepare). */
    bool vexEncoded = false;

    ModulationVoice leftVoice, rightVoice;
    Shelf leftShelf, rightShelf;
    FractionalDelayLine haasLine;
    FractionalDelayLine::LinearTap haasTap; // the fixed Haas delay

    Smoother rateSmoother, depthSmoother, mixSmoother, widthSmoother, toneSmoother, delaySmoother, feedbackSmoother,
        haasBlendSmoother, detuneSmoother;

    float rateHz = 0.25f;
    float depth = 1.0f;
    float mix = 0.0f;
    float width = 1.0f;
    float tone = 0.55f;
    float delayMs = 25.0f;
    float feedback = 0.25f;
    float detune = 0.0f;

    float lastShelfGainDb = 999.0f;

    // The values last handed to the left [0] and right [1] voice.
    struct VoiceValues
    {
        std::array<float, 2> rateHz { -1.0f, -1.0f }, depth { -1.0f, -1.0f }, delayMs { -1.0f, -1.0f },
            feedback { 999.0f, 999.0f };
    };
    VoiceValues handed;

    // The inputs of the last voice update.
    struct VoiceInputs
    {
        float rateHz, depth, delayMs, feedback, detune, depthBoost, voiceSpread;
        int modeIndex;
        bool vibratoMode;

        bool operator== (const VoiceInputs& other) const noexcept;
    };
    VoiceInputs lastVoiceInputs {};
    VoiceInputs voiceInputs (float newRateHz, float newDepth, float newDelayMs, float newFeedback) const noexcept;
    bool voiceInputsValid = false;

    float mixCache = -1.0f, dryFactor = 1.0f, wetFactor = 0.0f;
    bool mixCacheLinear = false;

    int refreshCountdown = 0;

    /** False once every setting smoother has settled and the current values hold their targets. */
    bool smoothersMoving = true;

    // The smoothers' values at the current sample.
    struct SmoothedSettings
    {
        float rateHz, depth, mix, width, tone, delayMs, feedback, detune;
    };
    SmoothedSettings current { rateHz, depth, mix, width, tone, delayMs, feedback, detune };
};
} // namespace zel
