// Block processing and the output chain of ZELAudioProcessor.

#include "processor/ZELAudioProcessor.h"

#include "dsp/DspMath.h"
#include "dsp/Saturation.h"
#include "parameters/ParameterLayout.h"
#include "processor/CharacterNoiseTable.h"
#include "processor/DelayTiming.h"

namespace
{
using Snapshot = zel::EngineParameterSnapshot;

// -0.01 dBFS: the limiter starts reducing here.
const float limiterThreshold = std::pow (10.0f, -0.0005f);
// -0.003 dBFS: nothing finite leaves the limiter above this.
const float limiterCeiling = std::pow (10.0f, -0.00015f);

/** Where a linear smoother will stand after numSamples steps, without advancing it. */
float valueAfter (const juce::SmoothedValue<float>& smoother, int numSamples)
{
    if (! smoother.isSmoothing())
        return smoother.getTargetValue();

    auto copy = smoother;
    copy.skip (numSamples);
    return copy.getCurrentValue();
}

/** Multiplies the first numCh channels by a ramp from start to end over the block. */
void applyGainRamp (juce::AudioBuffer<float>& buffer, int numCh, int numSamples, float start, float end)
{
    for (int ch = 0; ch < numCh; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        const float step = (end - start) / (float) numSamples;

        for (int k = 0; k < numSamples; ++k)
            data[k] *= start + (float) k * step;
    }
}
} // namespace

float ZELAudioProcessor::readParameter (int rawIndex) const noexcept
{
    // Hosts can send any normalised value, NaN included, and the framework's ranges pass NaN on:
    // a non-finite value becomes the default, anything else is limited to the range.
    const auto bounds = zel::parameterBounds (rawIndex);
    const auto* raw = rawValues[(size_t) rawIndex];
    const float value = raw != nullptr ? raw->load (std::memory_order_relaxed) : bounds.defaultValue;
    return juce::jlimit (bounds.minimum, bounds.maximum, zel::finiteOr (value, bounds.defaultValue));
}

void ZELAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    const int numCh = juce::jmin (2, getTotalNumOutputChannels(), bufferChannels);

    if (blockCapacity <= 0 || numSamples <= 0 || bufferChannels <= 0 || numCh <= 0)
        return;

    if (numSamples <= blockCapacity)
    {
        processPiece (buffer, midi);
        return;
    }

    // Blocks longer than the prepared buffers are processed as consecutive views of the host's data.
    for (int offset = 0; offset < numSamples; offset += blockCapacity)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), bufferChannels, offset,
                                        juce::jmin (numSamples - offset, blockCapacity));
        processBlock (piece, midi);
    }
}

void ZELAudioProcessor::processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = getTotalNumOutputChannels();
    const int numCh = juce::jmin (2, numOutputs, bufferChannels);
    const bool stereo = numCh == 2;
    const bool monoToStereo = numInputs == 1 && numOutputs >= 2 && bufferChannels >= 2;
    const float sampleRate = (float) getSampleRate();

    for (int i = 0; i < Snapshot::numIndices; ++i)
        engineSnapshot[i] = readParameter (zel::ids::firstEngineParameter + i);

    engineSnapshotValid = true;

    const bool bypass = readParameter (zel::ids::rawBypassOn) > 0.5f;
    const int mode = (int) readParameter (zel::ids::rawClipMode);
    const bool characterOn = characterStageOn.load (std::memory_order_relaxed);
    const float characterAmountUsed = characterOn
        ? juce::jlimit (0.0f, 5.0f, zel::finiteOr (characterAmount.load (std::memory_order_relaxed), 0.0f))
        : 0.0f;
    const bool rational = rationalSaturationOn.load (std::memory_order_relaxed);

    updateTransportSnapshot (numSamples, sampleRate);

    if (monoToStereo)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    if (! buffer.hasBeenCleared())
        for (int ch = numCh; ch < bufferChannels; ++ch)
            buffer.clear (ch, 0, numSamples);

    if (dryBuffer.getNumSamples() < numSamples)
    {
        updateOutputMeters (numSamples, numCh, buffer);
        return;
    }

    for (int ch = 0; ch < numCh; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, numSamples);

    setBlockTargets (bypass, mode, sampleRate);

    const bool processing = ! bypass || bypassGain.getCurrentValue() > 0.0f;

    updateLimiterRelease (mode, sampleRate);

    const float gStart = inputGainSmoother.getCurrentValue();
    inputGainSmoother.skip (numSamples);
    const float gEnd = inputGainSmoother.getCurrentValue();

    if (processing)
    {
        applyGainRamp (buffer, numCh, numSamples, gStart, gEnd);
        updateTubeEmphasis (numSamples, sampleRate);
        renderEngines (buffer, numCh, numSamples, sampleRate, bypass, rational, numInputs >= 2);

        if (characterOn)
            runCharacterStage (buffer, numCh, numSamples, characterAmountUsed, rational);

        runOutputFilters (buffer, numCh, numSamples, stereo);

        const float oStart = outputGainSmoother.getCurrentValue();
        outputGainSmoother.skip (numSamples);
        applyGainRamp (buffer, numCh, numSamples, oStart, outputGainSmoother.getCurrentValue());

        runLimiter (buffer, numSamples, stereo);
        runBypassCrossfade (buffer, numCh, numSamples);

        if (bypass && bypassGain.getCurrentValue() <= 1.0e-6f && bypassGain.getTargetValue() <= 1.0e-6f
            && ! bypassGain.isSmoothing() && ! currentEngine->clean)
        {
            resetEngines();
            limiterGain = { 1.0f, 1.0f };
        }
    }
    else
    {
        advanceBypassedState (numSamples);
    }

    updateOutputMeters (numSamples, numCh, buffer);
}

void ZELAudioProcessor::setBlockTargets (bool bypass, int mode, float sampleRate)
{
    inputGainSmoother.setTargetValue (zel::gainFromDb (readParameter (zel::ids::rawInputGain)));
    outputGainSmoother.setTargetValue (zel::gainFromDb (readParameter (zel::ids::rawOutputGain)));
    tubeAmount.setTargetValue (readParameter (zel::ids::rawTubeMix) / 100.0f);

    setEngineSmoothers (computeDelayTimeMs(), sampleRate, bypass, false);

    bypassGain.setTargetValue (bypass ? 0.0f : 1.0f);
    limiterMix.setTargetValue (mode != 0 ? 1.0f : 0.0f);
}

void ZELAudioProcessor::updateLimiterRelease (int mode, float sampleRate)
{
    if (mode == limiterModeCache && std::abs (sampleRate - limiterRateCache) <= 0.5f)
        return;

    const float tau = mode == 2 ? 0.01f : 0.15f;
    limiterReleaseCoefficient = std::exp (-1.0f / (juce::jmax (1.0f, sampleRate) * tau));
    limiterRelease.setTargetValue (limiterReleaseCoefficient); // a change of mode glides over 23 ms
    limiterModeCache = mode;
    limiterRateCache = sampleRate;
}

void ZELAudioProcessor::updateTubeEmphasis (int numSamples, float sampleRate)
{
    const float t = valueAfter (tubeAmount, numSamples);

    if (std::isfinite (tubeAmountCache) && std::isfinite (tubeRateCache) && std::abs (tubeAmountCache - t) <= 0.0005f
        && std::abs (tubeRateCache - sampleRate) <= 0.5f)
        return;

    tubeAmountCache = t;
    tubeRateCache = sampleRate;
    const float a = juce::jlimit (0.0f, 1.0f, t);

    using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;
    *tubePreEmphasisCoefficients = ArrayCoefficients::makePeakFilter (
        (double) sampleRate, juce::jmin (0.45f * sampleRate, 1500.0f), 0.707f, zel::gainFromDb (4.0f * a));
    *tubeDeEmphasisCoefficients = ArrayCoefficients::makePeakFilter (
        (double) sampleRate, juce::jmin (0.45f * sampleRate, 5500.0f), 3.0f, zel::gainFromDb (-2.0f * a));
}

void ZELAudioProcessor::runCharacterStage (juce::AudioBuffer<float>& buffer, int numCh, int numSamples, float amount,
                                           bool rational)
{
    const auto& noise = zel::characterNoiseTable();

    for (int ch = 0; ch < numCh; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        auto& seed = noiseSeeds[(size_t) (ch & 1)];
        const int row = (ch + 1) & 3;

        for (int k = 0; k < numSamples; ++k)
        {
            // The left channel walks row 1 by 709, the right channel row 2 by 858 steps per sample.
            seed += 149u * (uint32_t) ch + 709u;
            const int index = (int) (seed >> 21);
            const float frac = (float) (seed & 0x1FFFFFu) / 2097152.0f;
            const float n = noise.lookup (row, index, frac);
            data[k] = zel::biasedSaturate (data[k], 1.012f + 0.006f * n, 0.0016f * n, 0.014f * amount, rational);
        }
    }
}

void ZELAudioProcessor::runOutputFilters (juce::AudioBuffer<float>& buffer, int numCh, int numSamples, bool stereo)
{
    if (stereo)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (int k = 0; k < numSamples; ++k)
        {
            const float l = left[k], r = right[k];
            left[k] = l + 0.001f * r;
            right[k] = r + 0.001f * l;
        }
    }

    for (int ch = 0; ch < numCh; ++ch)
    {
        float* data = buffer.getWritePointer (ch);
        double* wide = dcScratch.getWritePointer (0);
        auto& lowPass = antiAliasLowPass[(size_t) ch];
        auto& dcBlock = dcBlocker[(size_t) ch];

        // Whole-block runs of the second-order sections; they snap tiny states to zero at the end.
        juce::dsp::AudioBlock<float> narrowBlock (&data, 1, (size_t) numSamples);
        lowPass.process (juce::dsp::ProcessContextReplacing<float> (narrowBlock));

        for (int k = 0; k < numSamples; ++k)
            wide[k] = (double) data[k];

        juce::dsp::AudioBlock<double> wideBlock (&wide, 1, (size_t) numSamples);
        dcBlock.process (juce::dsp::ProcessContextReplacing<double> (wideBlock));

        bool poisoned = false;

        for (int k = 0; k < numSamples; ++k)
        {
            const float y = (float) wide[k];
            poisoned = poisoned || ! std::isfinite (y);
            data[k] = std::isfinite (y) ? y : 0.0f;
        }

        // A non-finite input would otherwise stay in the filter states for good.
        if (poisoned)
        {
            lowPass.reset();
            dcBlock.reset();
        }
    }
}

void ZELAudioProcessor::runLimiter (juce::AudioBuffer<float>& buffer, int numSamples, bool stereo)
{
    if (limiterMix.getCurrentValue() <= 0.0f && limiterMix.getTargetValue() <= 0.0f)
    {
        limiterGain = { 1.0f, 1.0f };
        limiterMix.skip (numSamples);
        limiterRelease.skip (numSamples);
        return;
    }

    const bool mixRamping = limiterMix.isSmoothing();
    const bool releaseRamping = limiterRelease.isSmoothing();
    const int numChannels = stereo ? 2 : 1;
    std::array<float, 2> gain { limiterGain[0], stereo ? limiterGain[1] : 1.0f };

    for (int k = 0; k < numSamples; ++k)
    {
        const float m = mixRamping ? limiterMix.getNextValue() : limiterMix.getCurrentValue();
        const float f = releaseRamping ? limiterRelease.getNextValue() : limiterRelease.getCurrentValue();

        for (int ch = 0; ch < numChannels; ++ch)
        {
            float& sample = buffer.getWritePointer (ch)[k];
            const float x = sample;
            const float magnitude = std::abs (x);
            float g = magnitude > limiterThreshold ? limiterThreshold / magnitude : 1.0f;

            // Instant attack; a smooth one-pole release.
            if (g >= gain[(size_t) ch])
                g = (1.0f - f) * g + f * gain[(size_t) ch];

            const float y = juce::jlimit (-limiterCeiling, limiterCeiling, x * g);
            sample = x + (y - x) * m;
            gain[(size_t) ch] = g;
        }
    }

    limiterGain[0] = gain[0];

    if (stereo)
        limiterGain[1] = gain[1];

    if (! releaseRamping)
        limiterRelease.skip (numSamples);
}

void ZELAudioProcessor::runBypassCrossfade (juce::AudioBuffer<float>& buffer, int numCh, int numSamples)
{
    const bool ramping = bypassGain.isSmoothing();

    if (! ramping && bypassGain.getCurrentValue() >= 1.0f)
    {
        bypassGain.skip (numSamples);
        return;
    }

    for (int k = 0; k < numSamples; ++k)
    {
        const float b = juce::jlimit (0.0f, 1.0f, ramping ? bypassGain.getNextValue() : bypassGain.getCurrentValue());

        for (int ch = 0; ch < numCh; ++ch)
        {
            const float dry = dryBuffer.getSample (ch, k);
            float& y = buffer.getWritePointer (ch)[k];
            y = dry + (y - dry) * b;
        }
    }

    if (! ramping)
        bypassGain.skip (numSamples);
}

void ZELAudioProcessor::advanceBypassedState (int numSamples)
{
    tubeAmount.skip (numSamples);

    duckAmount.setTargetValue (readParameter (zel::ids::firstEngineParameter + Snapshot::duck));
    duckAmount.skip (numSamples);

    auto& e = *currentEngine;

    for (auto* smoother : { &e.delayTimeMs, &e.feedbackGain, &e.mix, &e.tone, &e.width, &e.drive, &e.modAmount,
                            &e.modMode, &e.rate, &e.fdnSelected, &e.send, &e.decay, &e.damp, &e.bypassSmoother,
                            &e.timeChangeSpeed, &e.wetHighPassHz, &e.wetLowPassHz, &e.wetHighPassOn, &e.wetLowPassOn })
        smoother->skip (numSamples);

    e.snapSpread (engineSnapshot[Snapshot::spreadMs]);

    outputGainSmoother.skip (numSamples);
    bypassGain.skip (numSamples);
    limiterMix.skip (numSamples);

    if (! currentEngine->clean)
        resetEngines();

    limiterGain = { 1.0f, 1.0f };
}
