#include "engine/ModulationStage.h"

#include "dsp/DspMath.h"

#include <cmath>
#include <tuple>

void zel::ModulationStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    chorus.prepare (newSampleRate);
    vibrato.prepare (newSampleRate);

    // The chorus and the vibrato start silent (mix 0) with their own delays and tones.
    for (auto [unit, tone, delayMs, feedback, isVibrato] :
         { std::tuple { &chorus, 0.55f, 25.0f, 0.25f, false }, std::tuple { &vibrato, 0.5f, 8.0f, 0.02f, true } })
    {
        unit->monoDetect = true;
        unit->wetGain = 1.0f;
        unit->dryGain = 1.0f;
        unit->setMix (0.0f);
        unit->setRateHz (0.25f);
        unit->setDepth (1.0f);
        unit->setWidth (1.0f);
        unit->setTone (tone);
        unit->setDelayMs (delayMs);
        unit->setFeedback (feedback);
        unit->vibratoMode = isVibrato;
        unit->setDetune (0.0f);
    }

    reset();
}

void zel::ModulationStage::reset() noexcept
{
    chorus.reset();
    vibrato.reset();
    resetSelection();
}

void zel::ModulationStage::resetSelection() noexcept
{
    unitWarmup = 0;
    unitReady = false;
    settingsValid = false;
}

void zel::ModulationStage::select (bool useVibrato) noexcept
{
    const int selected = useVibrato ? 1 : 0;

    if (! unitReady)
    {
        unitCrossfade.reset (sampleRate, 0.03);
        unitCrossfade.setCurrentAndTargetValue ((float) selected);
        unitSelected = selected;
        unitActive = { ! useVibrato, useVibrato };
        unitReady = true;
        return;
    }

    if (selected == unitSelected)
        return;

    unitSelected = selected;

    if (! unitActive[(size_t) selected])
    {
        // The new unit runs unheard until its delay line holds real signal, then fades in.
        unitActive[(size_t) selected] = true;
        unitWarmup = (selected == 0 ? chorus : vibrato).getTailLengthSamples();
    }
    else
    {
        // A quick switch back: that unit is still running, so fade at once.
        unitWarmup = 0;
        unitCrossfade.setTargetValue ((float) selected);
    }
}

void zel::ModulationStage::updateSettings (float speed, bool syncOn, float mod, float richWeight, bool stereo,
                                           float rate, float detune) noexcept
{
    const auto inputs = settingsInputs (speed, syncOn, mod, richWeight, stereo, rate, detune);

    if (settingsValid && inputs == settingsCache)
        return;

    settingsCache = inputs;
    settingsValid = true;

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
        ModulationUnit& unit;
        float mix, tone, delayMs, feedback;
    };

    for (const auto& u : { UnitSettings { chorus, 0.55f * std::sqrt (t), 0.55f, 25.0f, 0.25f },
                           UnitSettings { vibrato, juce::jmin (2.0f * t, 1.0f), 0.5f, 8.0f, 0.02f } })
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

void zel::ModulationStage::process (const float* inL, const float* inR, float* modulatedL, float* modulatedR,
                                    int n) noexcept
{
    jassert (unitActive[0] || unitActive[1]);

    // With the crossfade at rest and one unit running, the blend is that unit's output, which its
    // own limiter already keeps finite: it goes straight out.
    if (unitWarmup == 0 && ! unitCrossfade.isSmoothing() && unitActive[0] != unitActive[1])
    {
        (unitActive[0] ? chorus : vibrato).processBlock (inL, inR, modulatedL, modulatedR, n);
        unitActive[(size_t) (1 - unitSelected)] = false;
        return;
    }

    // At least one unit is always active, so every sample of these arrays is written before it
    // is read.
    std::array<float, WetChainBlock::capacity> chorusL, chorusR, vibratoL, vibratoR;

    if (! unitActive[0] && ! unitActive[1])
        for (auto* unitOut : { &chorusL, &chorusR, &vibratoL, &vibratoR })
            unitOut->fill (0.0f);

    if (unitActive[0])
        chorus.processBlock (inL, inR, chorusL.data(), chorusR.data(), n);

    if (unitActive[1])
        vibrato.processBlock (inL, inR, vibratoL.data(), vibratoR.data(), n);

    // Blend of the two units.
    for (int j = 0; j < n; ++j)
    {
        const auto k = (size_t) j;

        if (unitWarmup > 0 && --unitWarmup == 0
            && ! juce::approximatelyEqual (unitCrossfade.getTargetValue(), (float) unitSelected))
            unitCrossfade.setTargetValue ((float) unitSelected);

        const float b = smoothstep (unitCrossfade.getNextValue());

        if (! unitActive[0])
        {
            chorusL[k] = vibratoL[k];
            chorusR[k] = vibratoR[k];
        }

        if (! unitActive[1])
        {
            vibratoL[k] = chorusL[k];
            vibratoR[k] = chorusR[k];
        }

        modulatedL[j] = finiteOr (chorusL[k] + (vibratoL[k] - chorusL[k]) * b, 0.0f);
        modulatedR[j] = finiteOr (chorusR[k] + (vibratoR[k] - chorusR[k]) * b, 0.0f);
    }

    // A unit faded out stops running.
    if (unitWarmup == 0 && ! unitCrossfade.isSmoothing())
        unitActive[(size_t) (1 - unitSelected)] = false;
}
