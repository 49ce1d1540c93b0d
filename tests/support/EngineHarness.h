#pragma once

#include "parameters/ParameterIds.h"
#include "support/ProcessorHarness.h"

#include <vector>

namespace zel::test
{
/** A processor set to a plain, measurable delay: Clean, Normal, sync off, no modulation, detune,
    drive or filters, Tone 50, Mix 100, Send 0, Spread 0 and the limiter off. */
struct EngineHarness : ProcessorHarness
{
    explicit EngineHarness (double rate = 48000.0, int block = 512, int inputs = 2, int outputs = 2)
        : ProcessorHarness (rate, block, inputs, outputs)
    {
        const std::pair<const char*, float> plain[] {
            { ids::delayType, 0.0f },       { ids::delayStyle, 0.0f },    { ids::delaySyncOn, 0.0f },
            { ids::delayMod, 0.0f },        { ids::delayDetune, 0.0f },   { ids::delayDrive, 0.0f },
            { ids::delayTone, 50.0f },      { ids::delayMix, 100.0f },    { ids::delayWetHpf, 0.0f },
            { ids::delayWetLpf, 20001.0f }, { ids::reverbSend, 0.0f },    { ids::delaySpreadMs, 0.0f },
            { ids::clipMode, 0.0f },        { ids::delayFeedback, 0.0f },
        };

        for (const auto& [id, value] : plain)
            set (id, value);

        // Start from rest with these settings, as after loading a preset before playback.
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** Renders a signal given by f(channel, sample) for numSamples, in the harness's blocks. */
    juce::AudioBuffer<float> render (int numSamples, const std::function<float (int, int)>& f, int block = 0)
    {
        auto signal = makeSignal (2, numSamples, f);
        process (signal, block);
        return signal;
    }

    /** One unit impulse at sample 0 on both channels (or only the given channel). */
    juce::AudioBuffer<float> impulseResponse (int numSamples, int channel = -1)
    {
        return render (numSamples,
                       [channel] (int ch, int i) { return i == 0 && (channel < 0 || ch == channel) ? 1.0f : 0.0f; });
    }

    static int peakIndex (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
    {
        int best = start;

        for (int i = start; i < end; ++i)
            if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
                best = i;

        return best;
    }

    static float rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
    {
        return buffer.getRMSLevel (channel, start, length);
    }

    static float toDb (float gain) { return 20.0f * std::log10 (gain); }
};
} // namespace zel::test
