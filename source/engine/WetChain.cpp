// The wet chain: per sub-block of up to 16 samples, the modulation, the drift and the Diffused
// type's ensemble, the reverb send and return, the wet gains and filters, the width, a safety
// clamp, the engine's level follower and the equal-power dry/wet gains.

#include "engine/DelayEngine.h"

#include "dsp/DspMath.h"

namespace
{
constexpr float diffusedAttenuation = 0.49881279f; // the Diffused type sits 6 dB lower
} // namespace

void zel::DelayEngine::processWetChain() noexcept
{
    auto& e = *currentEngine;
    const int n = wetChain.count;

    if (n <= 0)
        return;

    const bool stereo = wetChain.stereo;
    std::array<float, zel::WetChainBlock::capacity> outL, outR;

    // Chorus or vibrato.
    e.modulation.process (wetChain.wetL.data(), wetChain.wetR.data(), outL.data(), outR.data(), n);

    // Drift over the whole sub-block, then the Diffused type's ensemble over each run of samples
    // where it is active.
    e.drift.processBlock (outL.data(), outR.data(), wetChain.detuneAmount.data(), wetChain.spreadMs.data(), stereo, n);

    std::array<float, zel::WetChainBlock::capacity> ensembleMix, ensembleAmount;

    for (int start = 0; start < n;)
    {
        if (! wetChain.diffusedActive[(size_t) start])
        {
            ++start;
            continue;
        }

        int end = start;

        for (; end < n && wetChain.diffusedActive[(size_t) end]; ++end)
        {
            ensembleMix[(size_t) end] = juce::jlimit (0.0f, 1.0f, wetChain.diffusedWeight[(size_t) end]);
            ensembleAmount[(size_t) end] = juce::jlimit (0.0f, 1.0f, wetChain.modAmount[(size_t) end]);
        }

        e.ensemble.processBlock (outL.data() + start, outR.data() + start, ensembleMix.data() + start,
                                 ensembleAmount.data() + start, end - start);

        for (int j = start; j < end; ++j)
        {
            outL[(size_t) j] = zel::finiteOr (outL[(size_t) j], 0.0f);
            outR[(size_t) j] = zel::finiteOr (outR[(size_t) j], 0.0f);
        }

        start = end;
    }

    e.reverbSend.process (wetChain, outL.data(), outR.data(), n);

    // The Diffused type sits 6 dB lower; fast time changes dip the wet signal by up to 3 dB.
    for (int j = 0; j < n; ++j)
    {
        const float g =
            (1.0f - diffusedAttenuation * wetChain.diffusedWeight[(size_t) j]) * wetChain.speedGain[(size_t) j];
        outL[(size_t) j] = zel::finiteOr (outL[(size_t) j] * g, 0.0f);
        outR[(size_t) j] = zel::finiteOr (outR[(size_t) j] * g, 0.0f);
    }

    e.wetFilters.process (wetChain, outL.data(), outR.data(), n);

    if (stereo)
        e.stereoWidth.process (wetChain.widthPercent.data(), outL.data(), outR.data(), n);

    for (int j = 0; j < n; ++j)
    {
        outL[(size_t) j] = juce::jlimit (-16.0f, 16.0f, zel::finiteOr (outL[(size_t) j], 0.0f));
        outR[(size_t) j] = juce::jlimit (-16.0f, 16.0f, zel::finiteOr (outR[(size_t) j], 0.0f));
    }

    e.level.process (outL.data(), outR.data(), stereo, n);

    // The wet signal out; the dry signal with its gain and the wet gain for addDry.
    float* const dryOutL = mixBuffer.getWritePointer (0);
    float* const dryOutR = mixBuffer.getWritePointer (1);
    float* const wetGainOut = mixBuffer.getWritePointer (2);

    for (int j = 0; j < n; ++j)
    {
        const auto k = (size_t) j;
        const int i = wetChain.sampleIndex[k];
        e.mixGains.setMix (wetChain.mixAmount[k]);

        if (! renderingTail)
        {
            dryOutL[i] = e.mixGains.getDryGain() * wetChain.dryL[k];
            dryOutR[i] = e.mixGains.getDryGain() * wetChain.dryR[k];
            wetGainOut[i] = e.mixGains.getWetGain();
        }

        wetChain.outL[i] = outL[k];

        if (stereo)
            wetChain.outR[i] = outR[k];
    }

    wetChain.count = 0;
}
