// Block processing of ZELAudioProcessor: the parameters read once, the engines, the output stage
// and the meters.

#include "processor/ZELAudioProcessor.h"

#include "dsp/DspMath.h"

float ZELAudioProcessor::readParameter (int rawIndex) const noexcept
{
    return zel::readRawParameter (rawValues, rawIndex);
}

zel::OutputStage::Settings ZELAudioProcessor::readOutputSettings() const noexcept
{
    // Bypass counts as on above 0.5, and the clip mode is truncated to an int.
    zel::OutputStage::Settings settings;
    settings.bypass = readParameter (zel::ids::rawBypassOn) > 0.5f;
    settings.clipMode = (int) readParameter (zel::ids::rawClipMode);
    settings.inputGainDb = readParameter (zel::ids::rawInputGain);
    settings.outputGainDb = readParameter (zel::ids::rawOutputGain);
    settings.tubeMixPercent = readParameter (zel::ids::rawTubeMix);
    settings.characterOn = characterStageOn.load (std::memory_order_relaxed);
    // The character amount is forced to 0 while the stage is off; otherwise a non-finite value
    // becomes 0 and the result is held to 0..5, so 7 becomes 5.
    settings.characterAmount = settings.characterOn
        ? juce::jlimit (0.0f, 5.0f, zel::finiteOr (characterAmount.load (std::memory_order_relaxed), 0.0f))
        : 0.0f;
    settings.rationalSaturation = rationalSaturationOn.load (std::memory_order_relaxed);
    return settings;
}

// Blocks arriving before prepareToPlay has set a capacity, and empty blocks or buffers, are
// dropped untouched. A block within the capacity goes straight to processPiece. A longer one is
// cut into views of at most blockCapacity samples that share the host's channel pointers, and each
// view goes back through processBlock: with a capacity of 512, a 1200-sample block runs as 512,
// 512 and 176. Every piece gets the same midi buffer.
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

// Runs one piece of at most blockCapacity samples. The parameter snapshot goes to the engine
// before the transport snapshot is worked out, because updateTransportSnapshot reads it back from
// the engine.
void ZELAudioProcessor::processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = getTotalNumOutputChannels();
    const int numCh = juce::jmin (2, numOutputs, bufferChannels);
    // With a mono input on a stereo output, channel 0 is copied into channel 1 before anything
    // runs, so both sides start from the same signal.
    const bool monoToStereo = numInputs == 1 && numOutputs >= 2 && bufferChannels >= 2;
    const float sampleRate = (float) getSampleRate();

    // The parameters, read once.
    zel::EngineParameterSnapshot snapshot;

    // The engine's parameters are a contiguous run of raw indices starting at
    // firstEngineParameter.
    for (int i = 0; i < zel::EngineParameterSnapshot::numIndices; ++i)
        snapshot[i] = readParameter (zel::ids::firstEngineParameter + i);

    const auto settings = readOutputSettings();
    engine.setHostContext (getSampleRate(), getPlayHead());
    engine.setParameterSnapshot (snapshot);

    updateTransportSnapshot (numSamples, sampleRate);

    if (monoToStereo)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    // Channels past the first two are silenced, unless the buffer already reports itself cleared.
    if (! buffer.hasBeenCleared())
        for (int ch = numCh; ch < bufferChannels; ++ch)
            buffer.clear (ch, 0, numSamples);

    // When the output stage was prepared for fewer samples than this piece, the audio passes
    // through unprocessed and only the meters update.
    if (outputStage.getBlockCapacity() < numSamples)
    {
        updateOutputMeters (numSamples, numCh, buffer);
        return;
    }

    outputStage.setTargets (settings, sampleRate);
    engine.setBlockTargets (sampleRate, settings.bypass);

    // Only the bypass crossfade reads the dry copy.
    if (outputStage.readsDryInput())
        outputStage.captureDry (buffer, numCh, numSamples);

    // When the processed signal is not heard, the output stage and the engines are only advanced
    // by numSamples instead of rendered.
    const bool processing = outputStage.isProcessedSignalHeard (settings.bypass);
    outputStage.processInput (buffer, numCh, numSamples, processing, sampleRate);

    if (processing)
    {
        // The tube stage colours the wet signal before the engines add the dry one.
        if (engine.renderEngines (buffer, numCh, numSamples, sampleRate, settings.bypass, settings.rationalSaturation,
                                  numInputs >= 2))
        {
            // The tube stage and the dry add run only when renderEngines reports that it rendered.
            outputStage.processTube (buffer, numCh, numSamples);
            engine.addDry (buffer, numCh, numSamples);
        }

        outputStage.process (buffer, numCh, numSamples);

        // Once bypass has faded out fully, engines still holding state are reset and the limiter
        // is released.
        if (settings.bypass && outputStage.isFullyBypassed() && ! engine.isClean())
        {
            engine.resetEngines();
            outputStage.releaseLimiter();
        }

        // When the output stage has already measured the peaks, they are published directly and
        // the buffer is not scanned a second time.
        if (const auto* peaks = outputStage.getProcessedPeaks())
        {
            publishOutputLevels (numCh, *peaks);
            return;
        }
    }
    else
    {
        outputStage.advanceBypassed (numSamples);
        engine.advanceBypassedState (numSamples);
    }

    updateOutputMeters (numSamples, numCh, buffer);
}
