// The wet chain: per sub-block of up to 16 samples, the modulation, the
// reverb send and return, the wet filters, the width, a safety clamp, the engine's level
// follower and the equal-power dry/wet gains.

#include "engine/DelayEngine.h"

#include "dsp/DspMath.h"

namespace
{
// -90 dBFS: below this the engine counts as quiet.
const float silenceThreshold = std::pow (10.0f, -4.5f);
constexpr float reverbReturnGain = 1.5848932f; // +4 dB
constexpr float fdnReturnGain = 5.0118718f; // +14 dB more for the FDN
constexpr float sendWakeThreshold = 1.0e-5f;
constexpr float diffusedAttenuation = 0.49881279f; // the Diffused type sits 6 dB lower
constexpr float maxWidthBoost = 0.07324243f;
} // namespace

void zel::DelayEngine::selectModulationUnit (bool vibrato) noexcept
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

    if (! e.unitActive[(size_t) selected])
    {
        // The new unit runs unheard until its delay line holds real signal, then fades in.
        e.unitActive[(size_t) selected] = true;
        e.unitWarmup = (selected == 0 ? e.chorus : e.vibrato).getTailLengthSamples();
    }
    else
    {
        // A quick switch back: that unit is still running, so fade at once.
        e.unitWarmup = 0;
        e.unitCrossfade.setTargetValue ((float) selected);
    }
}

void zel::DelayEngine::updateModulationSettings (float speed, bool syncOn, float mod, float richWeight, bool stereo,
                                                 float rate, float detune) noexcept
{
    auto& e = *currentEngine;
    const std::array<float, 7> inputs {
        speed, syncOn ? 1.0f : 0.0f, mod, richWeight, stereo ? 1.0f : 0.0f, rate, detune
    };

    if (e.unitSettingsValid && inputs == e.unitSettingsCache)
        return;

    e.unitSettingsCache = inputs;
    e.unitSettingsValid = true;

    // The Mod knob sets depth and mix of both units; fast time changes reduce them; Rich Mod
    // makes them denser, shorter and faster, with a minimum depth even at Mod 0.
    const float m = juce::jlimit (0.0f, 1.0f, mod / 100.0f);
    const float a = 1.0f - (syncOn ? 0.3f : 0.55f) * speed;
    const float plain = juce::jlimit (0.0f, 1.0f, a * m);
    const float rich = juce::jlimit (0.0f, 1.0f, (0.18f + 0.82f * m) * a);
    const float t = plain + (rich - plain) * richWeight;

    const float width = stereo ? juce::jlimit (0.0f, 1.0f, 0.75f + 0.25f * richWeight) : 0.0f;
    const float r0 = juce::jlimit (0.01f, 5.0f, rate);
    const float richRate = juce::jlimit (0.01f, 5.0f, 0.18f + 0.75f * rate);
    const float unitRate = juce::jlimit (0.01f, 5.0f, r0 + (richRate - r0) * richWeight);
    const float richFeedback = juce::jlimit (0.02f, 0.35f, 0.08f + 0.22f * m);
    const float richDelayMs = 14.0f - 7.0f * m;
    const float det = juce::jlimit (0.0f, 1.0f, std::sqrt (m) * juce::jlimit (0.0f, 1.0f, detune / 100.0f));

    struct UnitSettings
    {
        zel::ModulationUnit& unit;
        float mix, tone, delayMs, feedback;
    };

    for (const auto& u : { UnitSettings { e.chorus, 0.55f * std::sqrt (t), 0.55f, 25.0f, 0.25f },
                           UnitSettings { e.vibrato, juce::jmin (2.0f * t, 1.0f), 0.5f, 8.0f, 0.02f } })
    {
        u.unit.setRateHz (unitRate);
        u.unit.setMix (juce::jlimit (0.0f, 1.0f, u.mix));
        u.unit.setDepth (juce::jlimit (0.0f, 1.0f, 0.7f * t));
        u.unit.setWidth (width);
        u.unit.setTone (u.tone);
        u.unit.setDelayMs (juce::jlimit (1.0f, 60.0f, u.delayMs + (richDelayMs - u.delayMs) * richWeight));
        u.unit.setFeedback (juce::jlimit (-0.95f, 0.95f, u.feedback + (richFeedback - u.feedback) * richWeight));
        u.unit.setDetune (det);
    }
}

void zel::DelayEngine::runReverbSample (int j, float& left, float& right, bool blockReverb) noexcept
{
    // Reverb send and return; the reverb sleeps after 250 ms of silence in and out.
    auto& e = *currentEngine;
    const float s = juce::jlimit (0.0f, 1.0f, wetChain.sendAmount[(size_t) j] / 100.0f);
    const float sendL = s * left, sendR = s * right;

    if (juce::jmax (std::abs (sendL), std::abs (sendR)) > sendWakeThreshold)
    {
        e.reverbAwake = true;
        e.reverbQuietCount = 0;
    }

    float returnL = 0.0f, returnR = 0.0f;

    if (e.reverbAwake)
    {
        if (wetChain.reverbStyle == 4)
        {
            e.fdn.processSample (sendL, sendR, returnL, returnR);
            returnL *= fdnReturnGain;
            returnR *= fdnReturnGain;
        }
        else
        {
            if (! blockReverb)
            {
                // Near the sleep point, right after waking or during a kind fade: one sample at a time.
                e.wetScratch.setSample (0, j, sendL);
                e.wetScratch.setSample (1, j, sendR);

                // The block and the reverb's chunk already flush denormals.
                if (e.reverb.isPrepared())
                    e.reverb.processChunk (e.wetScratch, j, 1);
            }

            returnL = e.reverbMakeupGain * e.wetScratch.getSample (0, j);
            returnR = 0.96f * e.reverbMakeupGain * e.wetScratch.getSample (1, j);
        }

        const float p = juce::jmax (std::abs (returnL), std::abs (returnR), std::abs (sendL), std::abs (sendR));
        e.reverbQuietCount = p <= sendWakeThreshold ? juce::jmin (e.reverbQuietCount + 1, e.reverbQuietLimit) : 0;

        if (e.reverbQuietCount >= e.reverbQuietLimit)
            e.reverbAwake = false;
    }

    e.reverbSounding = e.reverbSounding || returnL != 0.0f || returnR != 0.0f;

    if (e.reverbSounding)
    {
        returnL = e.dampingPeak.process (0, returnL);
        returnR = e.dampingPeak.process (1, returnR);
    }

    left = zel::finiteOr (left + reverbReturnGain * returnL, 0.0f);
    right = zel::finiteOr (right + reverbReturnGain * returnR, 0.0f);
}

void zel::DelayEngine::runWetFilters (std::array<float, zel::WetChainBlock::capacity>& outL,
                                      std::array<float, zel::WetChainBlock::capacity>& outR, int n) noexcept
{
    auto& e = *currentEngine;
    const int channels = wetChain.stereo ? 2 : 1;

    // Wet filter cut-offs follow their ramps on control ticks.
    if (wetChain.hpRamping || wetChain.lpRamping)
    {
        for (int j = 0; j < n; ++j)
        {

            if (wetChain.controlTick[(size_t) j])
            {
                if (wetChain.hpRamping && std::abs (wetChain.hpHz[(size_t) j] - e.hpCutoffCache) > 0.0001f)
                {
                    for (auto& filter : e.wetHighPass)
                        filter.setCutoffFrequency (wetChain.hpHz[(size_t) j]);

                    e.hpCutoffCache = wetChain.hpHz[(size_t) j];
                }

                if (wetChain.lpRamping && std::abs (wetChain.lpHz[(size_t) j] - e.lpCutoffCache) > 0.0001f)
                {
                    for (auto& filter : e.wetLowPass)
                        filter.setCutoffFrequency (wetChain.lpHz[(size_t) j]);

                    e.lpCutoffCache = wetChain.lpHz[(size_t) j];
                }
            }

            filterWetSample (j, outL[(size_t) j], outR[(size_t) j], channels);
        }

        return;
    }

    // The on smoothers crossfade each filter in and out. A filter that is fully off adds nothing,
    // so it is not run; it restarts from rest as it fades back in.
    if (wetChain.hpOn[0] == 0.0f && wetChain.hpOn[(size_t) n - 1] == 0.0f && wetChain.lpOn[0] == 0.0f
        && wetChain.lpOn[(size_t) n - 1] == 0.0f)
    {
        bool allOff = true;

        for (int j = 0; j < n; ++j)
            allOff = allOff && wetChain.hpOn[(size_t) j] == 0.0f && wetChain.lpOn[(size_t) j] == 0.0f;

        if (allOff)
        {
            e.wetHighPassIdle = e.wetLowPassIdle = true;
            return;
        }
    }

    for (int j = 0; j < n; ++j)
        filterWetSample (j, outL[(size_t) j], outR[(size_t) j], channels);
}

void zel::DelayEngine::filterWetSample (int j, float& left, float& right, int channels) noexcept
{
    auto& e = *currentEngine;
    float out[2] { left, right };

    for (auto [on, filters, idle] : { std::tuple { wetChain.hpOn[(size_t) j], &e.wetHighPass, &e.wetHighPassIdle },
                                      std::tuple { wetChain.lpOn[(size_t) j], &e.wetLowPass, &e.wetLowPassIdle } })
    {
        if (on == 0.0f)
        {
            *idle = true;
            continue;
        }

        if (*idle)
        {
            for (auto& filter : *filters)
                filter.reset();

            *idle = false;
        }

        for (int ch = 0; ch < channels; ++ch)
            out[ch] += ((*filters)[(size_t) ch].processSample (out[ch]) - out[ch]) * on;
    }

    left = out[0];
    right = out[1];
}

void zel::DelayEngine::processWetChain() noexcept
{
    auto& e = *currentEngine;
    const int n = wetChain.count;

    if (n <= 0)
        return;

    const bool stereo = wetChain.stereo;

    // The chorus and vibrato units run on the sub-block; an inactive unit is not processed. At
    // least one is always active, so every sample of these arrays is written before it is read.
    std::array<float, zel::WetChainBlock::capacity> chorusL, chorusR, vibratoL, vibratoR;
    std::array<float, zel::WetChainBlock::capacity> modulatedL, modulatedR;
    jassert (e.unitActive[0] || e.unitActive[1]);

    if (! e.unitActive[0] && ! e.unitActive[1])
        for (auto* unitOut : { &chorusL, &chorusR, &vibratoL, &vibratoR })
            unitOut->fill (0.0f);

    float* const dryOutL = mixBuffer.getWritePointer (0);
    float* const dryOutR = mixBuffer.getWritePointer (1);
    float* const wetGainOut = mixBuffer.getWritePointer (2);

    if (e.unitActive[0])
        e.chorus.processBlock (wetChain.wetL.data(), wetChain.wetR.data(), chorusL.data(), chorusR.data(), n);

    if (e.unitActive[1])
        e.vibrato.processBlock (wetChain.wetL.data(), wetChain.wetR.data(), vibratoL.data(), vibratoR.data(), n);

    // Blend of the two units. With the crossfade at rest and one unit running, the blend is that
    // unit's output.
    const bool unitsSteady = e.unitWarmup == 0 && ! e.unitCrossfade.isSmoothing() && e.unitActive[0] != e.unitActive[1];

    if (unitsSteady)
    {
        const auto& unitL = e.unitActive[0] ? chorusL : vibratoL;
        const auto& unitR = e.unitActive[0] ? chorusR : vibratoR;

        for (int j = 0; j < n; ++j)
        {
            modulatedL[(size_t) j] = zel::finiteOr (unitL[(size_t) j], 0.0f);
            modulatedR[(size_t) j] = zel::finiteOr (unitR[(size_t) j], 0.0f);
        }
    }
    else
    {
        for (int j = 0; j < n; ++j)
        {
            const auto k = (size_t) j;

            if (e.unitWarmup > 0 && --e.unitWarmup == 0
                && ! juce::approximatelyEqual (e.unitCrossfade.getTargetValue(), (float) e.unitSelected))
                e.unitCrossfade.setTargetValue ((float) e.unitSelected);

            const float b = zel::smoothstep (e.unitCrossfade.getNextValue());

            if (! e.unitActive[0])
            {
                chorusL[k] = vibratoL[k];
                chorusR[k] = vibratoR[k];
            }

            if (! e.unitActive[1])
            {
                vibratoL[k] = chorusL[k];
                vibratoR[k] = chorusR[k];
            }

            modulatedL[k] = zel::finiteOr (chorusL[k] + (vibratoL[k] - chorusL[k]) * b, 0.0f);
            modulatedR[k] = zel::finiteOr (chorusR[k] + (vibratoR[k] - chorusR[k]) * b, 0.0f);
        }
    }

    // Drift over the whole sub-block, then the Diffused type's ensemble over each run of samples
    // where it is active.
    e.drift.processBlock (modulatedL.data(), modulatedR.data(), wetChain.detuneAmount.data(), wetChain.spreadMs.data(),
                          stereo, n);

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

        e.ensemble.processBlock (modulatedL.data() + start, modulatedR.data() + start, ensembleMix.data() + start,
                                 ensembleAmount.data() + start, end - start);

        for (int j = start; j < end; ++j)
        {
            modulatedL[(size_t) j] = zel::finiteOr (modulatedL[(size_t) j], 0.0f);
            modulatedR[(size_t) j] = zel::finiteOr (modulatedR[(size_t) j], 0.0f);
        }

        start = end;
    }

    // The reverb engine runs on the sub-block when it is awake and not about to fall asleep.
    const bool blockReverb = wetChain.reverbStyle != 4 && e.reverbAwake && ! e.reverb.kindFadeRunning
        && e.reverbQuietCount + n < e.reverbQuietLimit;

    if (blockReverb)
    {
        for (int j = 0; j < n; ++j)
        {
            const float s = juce::jlimit (0.0f, 1.0f, wetChain.sendAmount[(size_t) j] / 100.0f);
            e.wetScratch.setSample (0, j, s * modulatedL[(size_t) j]);
            e.wetScratch.setSample (1, j, s * modulatedR[(size_t) j]);
        }

        e.reverb.processChunk (e.wetScratch, 0, n);
    }

    using Lane = std::array<float, zel::WetChainBlock::capacity>;
    Lane& outL = modulatedL;
    Lane& outR = modulatedR;

    // A sleeping reverb that no send wakes and that never sounded adds nothing to this sub-block.
    bool reverbSilent = ! e.reverbAwake && ! e.reverbSounding;

    if (reverbSilent)
    {
        for (int j = 0; j < n && reverbSilent; ++j)
        {
            const float s = juce::jlimit (0.0f, 1.0f, wetChain.sendAmount[(size_t) j] / 100.0f);
            reverbSilent =
                juce::jmax (std::abs (s * outL[(size_t) j]), std::abs (s * outR[(size_t) j])) <= sendWakeThreshold;
        }
    }

    if (reverbSilent)
    {
        for (int j = 0; j < n; ++j)
        {
            outL[(size_t) j] = zel::finiteOr (outL[(size_t) j] + reverbReturnGain * 0.0f, 0.0f);
            outR[(size_t) j] = zel::finiteOr (outR[(size_t) j] + reverbReturnGain * 0.0f, 0.0f);
        }
    }
    else
    {
        for (int j = 0; j < n; ++j)
            runReverbSample (j, outL[(size_t) j], outR[(size_t) j], blockReverb);
    }

    // The Diffused type sits 6 dB lower; fast time changes dip the wet signal by up to 3 dB.
    for (int j = 0; j < n; ++j)
    {
        const float g =
            (1.0f - diffusedAttenuation * wetChain.diffusedWeight[(size_t) j]) * wetChain.speedGain[(size_t) j];
        outL[(size_t) j] = zel::finiteOr (outL[(size_t) j] * g, 0.0f);
        outR[(size_t) j] = zel::finiteOr (outR[(size_t) j] * g, 0.0f);
    }

    runWetFilters (outL, outR, n);

    if (stereo)
    {
        for (int j = 0; j < n; ++j)
        {
            const float widthPercent = wetChain.widthPercent[(size_t) j];

            // The side and mid gains change only when the width does.
            if (widthPercent != e.widthCache)
            {
                e.widthCache = widthPercent;
                const float w = juce::jlimit (0.0f, 200.0f, widthPercent);

                if (w > 100.0f)
                {
                    e.widthMidGain = 1.0f;
                    e.widthSideGain = 1.0f + maxWidthBoost * std::sqrt ((w - 100.0f) / 100.0f);
                }
                else
                {
                    // Narrowing keeps the loudness: up to +3 dB at width 0.
                    const float q = w / 100.0f;
                    e.widthMidGain = zel::gainFromDb (3.0f * (1.0f - q));
                    e.widthSideGain = q;
                }
            }

            const float mid = (outL[(size_t) j] + outR[(size_t) j]) * 0.5f;
            const float side = (outL[(size_t) j] - outR[(size_t) j]) * 0.5f;
            const float k = e.widthSideGain;

            outL[(size_t) j] = (mid + k * side) * e.widthMidGain;
            outR[(size_t) j] = (mid - k * side) * e.widthMidGain;
        }
    }

    for (int j = 0; j < n; ++j)
    {
        outL[(size_t) j] = juce::jlimit (-16.0f, 16.0f, zel::finiteOr (outL[(size_t) j], 0.0f));
        outR[(size_t) j] = juce::jlimit (-16.0f, 16.0f, zel::finiteOr (outR[(size_t) j], 0.0f));
    }

    // Level follower: the engine counts as sounding until tailLength quiet samples.
    for (int j = 0; j < n; ++j)
    {
        const float level =
            stereo ? (std::abs (outL[(size_t) j]) + std::abs (outR[(size_t) j])) * 0.5f : std::abs (outL[(size_t) j]);
        e.envelope = level > e.envelope ? level : e.envelope * 0.9995f;
        e.quietCount = e.envelope <= silenceThreshold ? juce::jmin (e.quietCount + 1, e.tailLength) : 0;
    }

    e.sounding = e.quietCount < e.tailLength;

    for (int j = 0; j < n; ++j)
    {

        if (wetChain.mixAmount[(size_t) j] != e.mixCache)
        {
            const float a =
                juce::jlimit (0.0f, 1.0f, wetChain.mixAmount[(size_t) j]) * juce::MathConstants<float>::halfPi;
            e.mixSin = std::sin (a);
            e.mixCos = std::cos (a);
            e.mixCache = wetChain.mixAmount[(size_t) j];
        }

        if (! renderingTail)
        {
            dryOutL[wetChain.sampleIndex[(size_t) j]] = e.mixCos * wetChain.dryL[(size_t) j];
            dryOutR[wetChain.sampleIndex[(size_t) j]] = e.mixCos * wetChain.dryR[(size_t) j];
            wetGainOut[wetChain.sampleIndex[(size_t) j]] = e.mixSin;
        }

        wetChain.outL[wetChain.sampleIndex[(size_t) j]] = outL[(size_t) j];

        if (stereo)
            wetChain.outR[wetChain.sampleIndex[(size_t) j]] = outR[(size_t) j];
    }

    if (e.unitWarmup == 0 && ! e.unitCrossfade.isSmoothing())
        e.unitActive[(size_t) (1 - e.unitSelected)] = false;

    wetChain.count = 0;
}
