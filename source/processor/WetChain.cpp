// The wet chain of ZELAudioProcessor: per sub-block of up to 16 samples, the modulation, the
// reverb send and return, the wet filters, the width, a safety clamp, the engine's level
// follower and the equal-power dry/wet gains.

#include "processor/ZELAudioProcessor.h"

#include "processor/DspMath.h"

namespace
{
// -90 dBFS: below this the engine counts as quiet.
const float silenceThreshold = std::pow (10.0f, -4.5f);
constexpr float reverbReturnGain = 1.5848932f;   // +4 dB
constexpr float diffusedAttenuation = 0.49881279f; // the Diffused type sits 6 dB lower
constexpr float maxWidthBoost = 0.07324243f;
} // namespace

void ZELAudioProcessor::selectModulationUnit (bool vibrato) noexcept
{
    auto& e = *currentEngine;
    const int selected = vibrato ? 1 : 0;

    if (! e.unitReady)
    {
        e.unitCrossfade.reset (getSampleRate(), 0.03);
        e.unitCrossfade.setCurrentAndTargetValue ((float) selected);
        e.unitSelected = selected;
        e.unitActive = { ! vibrato, vibrato };
        e.unitReady = true;
        return;
    }

    if (selected == e.unitSelected)
        return;

    e.unitSelected = selected;
    e.unitWarmup = 0;
    e.unitActive[(size_t) selected] = true;
    e.unitCrossfade.setTargetValue ((float) selected);
}

void ZELAudioProcessor::processWetChain() noexcept
{
    auto& e = *currentEngine;
    const int n = wetChain.count;

    if (n <= 0)
        return;

    const bool stereo = wetChain.stereo;

    for (int j = 0; j < n; ++j)
    {
        const auto& sample = wetChain.samples[(size_t) j];
        float left = zel::finiteOr (sample.wetL, 0.0f);
        float right = zel::finiteOr (sample.wetR, 0.0f);

        // The Diffused type sits 6 dB lower; fast time changes dip the wet signal by up to 3 dB.
        const float g = (1.0f - diffusedAttenuation * sample.diffusedWeight) * sample.speedGain;
        left *= g;
        right *= g;

        // Wet filter cut-offs follow their ramps on control ticks.
        if (sample.controlTick)
        {
            if (wetChain.hpRamping && std::abs (sample.hpHz - e.hpCutoffCache) > 0.0001f)
            {
                for (auto& filter : e.wetHighPass)
                    filter.setCutoffFrequency (sample.hpHz);

                e.hpCutoffCache = sample.hpHz;
            }

            if (wetChain.lpRamping && std::abs (sample.lpHz - e.lpCutoffCache) > 0.0001f)
            {
                for (auto& filter : e.wetLowPass)
                    filter.setCutoffFrequency (sample.lpHz);

                e.lpCutoffCache = sample.lpHz;
            }
        }

        // The on smoothers crossfade each filter in and out; the filters keep running while off.
        float out[2] { left, right };

        for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
        {
            float u = zel::finiteOr (out[ch], 0.0f);
            u += (e.wetHighPass[(size_t) ch].processSample (0, u) - u) * sample.hpOn;
            u += (e.wetLowPass[(size_t) ch].processSample (0, u) - u) * sample.lpOn;
            out[ch] = u;
        }

        if (stereo)
        {
            const float w = juce::jlimit (0.0f, 200.0f, sample.widthPercent);
            const float mid = (out[0] + out[1]) * 0.5f;
            const float side = (out[0] - out[1]) * 0.5f;

            if (w > 100.0f)
            {
                const float k = 1.0f + maxWidthBoost * std::sqrt ((w - 100.0f) / 100.0f);
                out[0] = mid + k * side;
                out[1] = mid - k * side;
            }
            else
            {
                // Narrowing keeps the loudness: up to +3 dB at width 0.
                const float q = w / 100.0f;
                const float makeUp = zel::gainFromDb (3.0f * (1.0f - q));
                out[0] = (mid + q * side) * makeUp;
                out[1] = (mid - q * side) * makeUp;
            }
        }

        for (auto& x : out)
            x = juce::jlimit (-16.0f, 16.0f, zel::finiteOr (x, 0.0f));

        // Level follower: the engine counts as sounding until tailLength quiet samples.
        const float level = stereo ? (std::abs (out[0]) + std::abs (out[1])) * 0.5f : std::abs (out[0]);
        e.envelope = level > e.envelope ? level : e.envelope * 0.9995f;
        e.quietCount = e.envelope <= silenceThreshold ? juce::jmin (e.quietCount + 1, e.tailLength) : 0;
        e.sounding = e.quietCount < e.tailLength;

        if (sample.mixAmount != e.mixCache)
        {
            const float a = juce::jlimit (0.0f, 1.0f, sample.mixAmount) * juce::MathConstants<float>::halfPi;
            e.mixSin = std::sin (a);
            e.mixCos = std::cos (a);
            e.mixCache = sample.mixAmount;
        }

        if (! renderingTail)
        {
            mixBuffer.setSample (0, sample.sampleIndex, e.mixCos * sample.dryL);
            mixBuffer.setSample (1, sample.sampleIndex, e.mixCos * sample.dryR);
            mixBuffer.setSample (2, sample.sampleIndex, e.mixSin);
        }

        wetChain.outL[sample.sampleIndex] = out[0];

        if (stereo)
            wetChain.outR[sample.sampleIndex] = out[1];
    }

    wetChain.count = 0;
}
