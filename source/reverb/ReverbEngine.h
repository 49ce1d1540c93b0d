#pragma once

#include "reverb/EarlyLateReverb.h"
#include "reverb/InputDiffuser.h"
#include "reverb/ReverbBank.h"
#include "reverb/ReverbParameters.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace zel
{
/** The reverb behind the delay's send for the reverb styles SMOOTH, DENSE, LARGE and STUDIO: an
    input stage (tilt, mid/side width, multi-tap diffuser), the reverb bank, a per-program blend of
    diffused and undiffused signal, and an output stage (width, equal-power mix, level). A program
    change within the bank is crossfaded by the bank itself.

    Programs 0..18 belong to the early-late algorithm (kind 0), 19..769 to the bank (kind 1); a
    change between the kinds is crossfaded here. With earlyLateAllowed cleared before prepare (as
    the product does), programs 0..18 are raised to 19 and the early-late kind is never prepared.

    An engine that has received only silence since its last reset (or prepare) takes a new program
    at once, without the bank's hold and crossfade: nothing of the old program can be heard, and an
    engine that becomes current with a new reverb style must start on that style.

    Construction and prepare (which allocates) run while audio is stopped; everything else is
    real-time safe and runs on the owner's audio thread. */
class ReverbEngine
{
public:
    /** Sizes everything for the rate and block size (clamped to 8..768 kHz and 1..1048576), then
        resets onto the stored parameters. Allocates. */
    void prepare (double newSampleRate, int newMaxBlockSize);

    /** Clears all audio state and re-applies the stored program. No line or allpass is zeroed:
        what they hold reads as silence from now on, so a reset does the same small work at any
        sample rate. */
    void reset() noexcept;

    /** Sanitises and stores the block; once prepared, applies it with ramps. A new program goes to
        the bank's crossfaded program change, or straight on after a silent reset. */
    void setParameters (const ReverbParameters& block) noexcept;

    /** The sanitised copy of a block. */
    ReverbParameters sanitiseParameters (const ReverbParameters& block) const noexcept;

    /** Processes the first one or two channels in place, in chunks of at most the maximum block size.
        Does nothing before prepare or for an empty buffer. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** Processes samples startSample .. startSample + numSamples - 1 of the first one or two channels
        in place; a range beyond the buffer is cut to it and a long one is split into chunks of the
        maximum block size. */
    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

    /** Whether programs 0..18 may be selected; the product clears it before prepare. */
    bool earlyLateAllowed = true;

    /** The bank's algorithm types to prepare (bit k = type k); written before prepare. */
    void setBankTypeMask (std::uint32_t mask) noexcept { bank.typeMask = mask; }
    /** Whether the bank's pre-block modulation units may run; written before prepare. */
    void setBankModulationUnitsEnabled (bool enabled) noexcept { bank.modulationUnitsEnabled = enabled; }

    /** The kind now playing is the bank. */
    bool kindIsBank = false;
    /** A change between program kinds is being crossfaded. */
    bool kindFadeRunning = false;

    const ReverbParameters& getParameters() const noexcept { return parameters; }
    const ReverbBank& getBank() const noexcept { return bank; }
    const EarlyLateReverb& getEarlyLate() const noexcept { return earlyLate; }
    const InputDiffuser& getDiffuser() const noexcept { return diffuser; }
    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    int getCurrentProgram() const noexcept { return currentProgram; }
    /** Nothing but silence has come in since the last reset. */
    bool isSilentSinceReset() const noexcept { return silentSinceReset; }

    /** Whether a program diffuses by itself, so the engine's diffuser is blended out for it. */
    static bool programUsesDiffusion (int program) noexcept;

    /** The weights (undiffused, diffused) of the diffusion blend at full diffusion for a program. */
    static std::pair<float, float> diffusionBlendWeights (int program) noexcept;

    /** The early-late reverb's record for a program from the engine's block. */
    static ReverbParameters makeEarlyLateParameters (const ReverbParameters& block, int program) noexcept;

    /** The bank's record for a program from the engine's block. */
    static ReverbParameters makeBankParameters (const ReverbParameters& block, int program) noexcept;

private:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void updateSmoothers (bool immediate) noexcept;
    void applyProgram (bool bankKind, const ReverbParameters& block, int program) noexcept;
    void startKindCrossfade (int program) noexcept;
    void processBlock (juce::AudioBuffer<float>& buffer, int start, int count) noexcept;
    void processInputStage (const juce::AudioBuffer<float>& buffer, int start, int count, int channels) noexcept;
    void blendDiffusion (std::pair<float, float> weights, juce::AudioBuffer<float>& out, int count,
                         int channels) noexcept;
    void processKind (bool bankKind, juce::AudioBuffer<float>& io, int count, int channels) noexcept;
    void processOutputStage (const juce::AudioBuffer<float>& wet, juce::AudioBuffer<float>& buffer, int start,
                             int count, int channels) noexcept;
    /** The stereo output stage while width, mix and level hold still. */
    void processSteadyOutput (const juce::AudioBuffer<float>& wet, float* outL, float* outR, int count) noexcept;
    /** Works out the tilt's band gains when the tilt has moved. */
    void updateTiltGains (float tilt) noexcept;
    /** Works out the width's make-up gain when the width has moved. */
    void updateWidthGain (float width) noexcept;
    /** Works out the equal-power dry and wet pair when the mix has moved. */
    void updateMixGains (float mix) noexcept;

    double sampleRate = 44100.0;
    int maxBlockSize = 512;
    bool prepared = false;
    ReverbParameters parameters = ReverbParameters::engineDefaults();

    EarlyLateReverb earlyLate;
    ReverbBank bank;
    InputDiffuser diffuser;

    Smoother mixSmoother, sideSmoother, widthSmoother, tiltSmoother, levelSmoother;
    float tiltCache = -1.0f;
    float tiltLowGain = 1.0f, tiltHighGain = 1.0f;
    float tiltStateL = 0.0f, tiltStateR = 0.0f;
    /** The pole of the tilt's 800 Hz band split at this rate. */
    float tiltPole = 0.0f;

    // The output stage's gains for the width and mix they were last computed for (NaN: none yet).
    float outputWidth = std::numeric_limits<float>::quiet_NaN(), outputWidthGain = 1.0f;
    float outputMix = std::numeric_limits<float>::quiet_NaN(), outputDryGain = 1.0f, outputWetSine = 0.0f;

    bool currentIsBank = false, nextIsBank = false;
    int currentProgram = 0, nextProgram = 0, pendingProgram = 0;
    bool pendingValid = false;
    /** 0 none, 1 hold, 2 crossfade. */
    int fadePhase = 0;
    int holdSamples = 0;
    float fadeRamp = 1.0f, fadeStep = 1.0f;
    bool silentSinceReset = false;

    // Work buffers of maxBlockSize samples; one-channel processing uses channel 0.
    juce::AudioBuffer<float> kindOutput, nextKindOutput, inputCopy, undiffused, diffused;
    std::vector<float> amountPerSample;
};
} // namespace zel
