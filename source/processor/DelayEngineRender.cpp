// The delay engine's block render of ZELAudioProcessor.

#include "processor/ZELAudioProcessor.h"

void ZELAudioProcessor::renderEngineBlock (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float,
                                           bool, bool, bool)
{
    auto& e = *currentEngine;

    if (numChannels <= 0 || numSamples <= 0)
        return;

    // The delay lines are not rendered yet: the wet signal is silent, and the mix gains follow
    // the equal-power law so the dry level is already what it will be.
    for (int i = 0; i < numSamples; ++i)
    {
        const float mix = juce::jlimit (0.0f, 1.0f, e.mix.getNextValue());

        if (mix != e.mixCache)
        {
            e.mixCache = mix;
            e.mixCos = std::cos (mix * juce::MathConstants<float>::halfPi);
            e.mixSin = std::sin (mix * juce::MathConstants<float>::halfPi);
        }

        if (! renderingTail)
        {
            for (int ch = 0; ch < 2; ++ch)
                mixBuffer.setSample (ch, i, buffer.getSample (juce::jmin (ch, numChannels - 1), i) * e.mixCos);

            mixBuffer.setSample (2, i, e.mixSin);
        }
    }

    for (int ch = 0; ch < numChannels; ++ch)
        buffer.clear (ch, 0, numSamples);

    for (auto* smoother : { &e.delayTimeMs, &e.feedbackGain, &e.tone, &e.width, &e.drive, &e.modAmount, &e.modMode,
                            &e.rate, &e.fdnSelected, &e.send, &e.decay, &e.damp, &e.bypassSmoother, &e.timeChangeSpeed,
                            &e.wetHighPassHz, &e.wetLowPassHz, &e.wetHighPassOn, &e.wetLowPassOn })
        smoother->skip (numSamples);

    e.sounding = false;
    e.clean = false;
}
