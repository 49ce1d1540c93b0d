#pragma once

#include "dsp/InlineFilters.h"
#include "engine/EngineBlock.h"
#include "reverb/FdnReverb.h"
#include "reverb/ReverbEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace zel
{
/** The wet chain's reverb send and return: the FDN of the ZEL style (voiced by the delay type) or
    the multi-program reverb of the SMOOTH, DENSE, LARGE and STUDIO styles, fed with the Send share
    of the wet signal and added back through the Damp control's 7 kHz cut. The reverb sleeps after
    250 ms of silence in and out, and a sleeping reverb that never sounded costs nothing.

    prepare allocates; everything else runs on the audio thread. */
class ReverbSend
{
public:
    void prepare (double sampleRate, int blockCapacity);

    /** Clears both reverbs and the return; the settings stay. */
    void reset() noexcept;

    /** The next block sets the damping afresh. */
    void invalidateDamping() noexcept { dampCacheDb = 999.0f; }

    /** The Damp control (0..100 %): 0 to -24 dB at 7 kHz on the return. */
    void setDampPercent (float damp, float sampleRate) noexcept;

    /** The reverb's settings for a style (4 the FDN) from the Decay and Damp controls; the FDN
        takes the Diffused type's larger voicing. Each setting is sent only when it moved. */
    void updateSettings (float decay, float damp, int reverbStyle, bool diffusedVoicing) noexcept;

    /** True when updateSettings with these values would change nothing: it was last called with
        them (a second call sends nothing the first did not). */
    bool holdsSettings (float decay, float damp, int reverbStyle, bool diffusedVoicing) const noexcept
    {
        return settingsKnown && decay == lastSettings.decay && damp == lastSettings.damp
            && reverbStyle == lastSettings.reverbStyle && diffusedVoicing == lastSettings.diffusedVoicing;
    }

    /** Sends a sub-block (with its send amounts and style) and adds the return, in place. */
    void process (const WetChainBlock& block, float* left, float* right, int n) noexcept;

    /** The FDN, for tests that look at its state. */
    const FdnReverb& getFdn() const noexcept { return fdn; }

private:
    void processSample (const WetChainBlock& block, int j, float& left, float& right, bool blockReverb) noexcept;

    FdnReverb fdn;
    ReverbEngine reverb;
    juce::AudioBuffer<float> wetScratch;

    // What the reverbs were last sent.
    float fdnDecayCache = -1.0f, fdnDampingCache = -1.0f;
    int fdnModeCache = -1;
    float fdnSizeCache = -1.0f, fdnPreDelayCache = -1.0f, fdnGainCache = -1.0f;
    int reverbStyleCache = -1;
    float reverbDecayCache = -1.0f;

    // The values updateSettings was last called with.
    struct Settings
    {
        float decay, damp;
        int reverbStyle;
        bool diffusedVoicing;
    };
    Settings lastSettings {};
    bool settingsKnown = false;
    float reverbMakeupGain = 1.0f;

    bool reverbSounding = false;
    bool reverbAwake = false;
    int reverbQuietCount = 0;
    int reverbQuietLimit = 1;

    /** The return's damping: a broad 7 kHz cut set by the Damp control. */
    BiquadPair dampingPeak;
    float dampCacheDb = 999.0f;
};
} // namespace zel
