/*
 * Builds a ZELAudioProcessor with one input and one output bus of the requested channel counts and
 * prepares it at the given rate and block size. Tests then set parameters in plain or normalised
 * units, build input with makeSignal or makeNoise, push it through process in blocks, and inspect
 * the output with allFinite.
 */
#pragma once

#include "processor/ZELAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace zel::test
{
/** A processor prepared as a host would prepare it, with helpers to set plain parameter values
    and to run audio through it in blocks. */
struct ProcessorHarness
{
    // The processor is constructed before this body runs, so the body only configures an existing
    // processor.
    explicit ProcessorHarness (double sampleRateToUse = 48000.0, int blockSizeToUse = 512, int inputs = 2,
                               int outputs = 2)
        : sampleRate (sampleRateToUse)
        , blockSize (blockSizeToUse)
    {
        // canonicalChannelSet turns a channel count into a set: 1 gives mono and 2 gives stereo.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
        // The layout comes first, then the rate and block size, then prepareToPlay, as a host
        // orders them, so prepare sees the final channel counts.
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void set (const char* id, float plainValue)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    void setNormalised (const char* id, float normalised)
    {
        // The value goes through unconverted, so it must already lie in 0..1.
        processor.parameters.getParameter (id)->setValueNotifyingHost (normalised);
    }

    /** Runs a whole signal through the processor in blocks of the harness's size, in place. */
    void process (juce::AudioBuffer<float>& signal, int blockSizeToUse = 0)
    {
        // A step of zero or less falls back to the prepared block size.
        const int step = blockSizeToUse > 0 ? blockSizeToUse : blockSize;

        for (int start = 0; start < signal.getNumSamples(); start += step)
        {
            // The view points into signal's own channel data from start, so processBlock writes in
            // place. The last block is the remainder: 1000 samples in steps of 512 give blocks of
            // 512 and 488.
            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), signal.getNumChannels(), start,
                                           juce::jmin (step, signal.getNumSamples() - start));
            processor.processBlock (view, midi);
        }
    }

    static juce::AudioBuffer<float> makeSignal (int channels, int numSamples, const std::function<float (int, int)>& f)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, f (ch, i));

        return buffer;
    }

    static juce::AudioBuffer<float> makeNoise (int channels, int numSamples, float amplitude, juce::int64 seed = 1)
    {
        // A fixed seed gives the same noise for the same arguments, and since nextFloat lies in
        // 0..1 the samples lie in -amplitude..amplitude.
        juce::Random random (seed);
        return makeSignal (channels, numSamples,
                           [&] (int, int) { return amplitude * (2.0f * random.nextFloat() - 1.0f); });
    }

    // startSample lets a test skip a warm-up stretch. The scan stops at the first NaN or infinity
    // in any channel.
    static bool allFinite (const juce::AudioBuffer<float>& buffer, int startSample = 0)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = startSample; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return false;

        return true;
    }

    double sampleRate;
    int blockSize;
    ZELAudioProcessor processor;
    juce::MidiBuffer midi;
};
} // namespace zel::test
