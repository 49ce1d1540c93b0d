#include "processor/ZELAudioProcessor.h"

#include "dsp/DspMath.h"
#include "parameters/ParameterLayout.h"
#include "parameters/StateTreeNames.h"
#include "platform/FileAttributes.h"
#include "processor/CharacterNoiseTable.h"
#include "state/Randomiser.h"

namespace
{
void stampMigrationMarkers (juce::ValueTree& state)
{
    state.setProperty (zel::treeXml::filterOffSentinelsVersion, 1, nullptr);
    state.setProperty (zel::treeXml::dampDirectionVersion, 1, nullptr);
}
} // namespace

ZELAudioProcessor::ZELAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, zel::treeXml::stateType, zel::createParameterLayout())
    , poller ([this] { handleAsyncUpdate(); })
    , slotStore (parameters, [this] { poller.trigger(); })
{
    for (auto& engine : engines)
        engine = std::make_unique<zel::DspState>();

    currentEngine = engines[0].get();

    // Built here so the audio thread never pays for it.
    juce::ignoreUnused (zel::characterNoiseTable());

    auto state = parameters.state;
    stampMigrationMarkers (state);

    // The manager installs the factory presets; Default is loaded before any parameter listener is
    // registered, so the slots' dirty tracking never sees it.
    presetManager = std::make_unique<zel::PresetManager> (parameters, "ZEL");
    slotStore.setPresetManager (presetManager.get());
    const auto defaultPreset = presetManager->findPresetFile ("Factory/Default");

    if (Quenor::platform::isExistingFile (defaultPreset))
        presetManager->loadPresetFile (defaultPreset);

    for (int slot = 0; slot < 2; ++slot)
        setSlotPresetPath (slot, "Factory/Default");

    for (size_t i = 0; i < rawValues.size(); ++i)
        rawValues[i] = parameters.getRawParameterValue (zel::ids::rawValueOrder[i]);

    for (size_t i = 0; i < slotParameterIds.size(); ++i)
        if (slotStore.slotParameters[i] != nullptr)
            parameters.addParameterListener (slotParameterIds[i], this);

    for (auto& level : outputMeters.levelDb)
        level.store (-100.0f);

    poller.startTimer (16);
}

ZELAudioProcessor::~ZELAudioProcessor()
{
    poller.stopTimer();
    poller.clearPending();
    cancelPendingUpdate();
    slotStore.cancelPendingChange();

    for (auto& id : slotParameterIds)
        if (id.isNotEmpty())
            parameters.removeParameterListener (id, this);
}

const juce::String ZELAudioProcessor::getName() const
{
    return "ZEL";
}

double ZELAudioProcessor::getTailLengthSeconds() const
{
    return std::numeric_limits<double>::infinity();
}

bool ZELAudioProcessor::acceptsMidi() const
{
    return false;
}

bool ZELAudioProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* ZELAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool ZELAudioProcessor::hasEditor() const
{
    return true;
}

int ZELAudioProcessor::getNumPrograms()
{
    return 1;
}

int ZELAudioProcessor::getCurrentProgram()
{
    return 0;
}

void ZELAudioProcessor::setCurrentProgram (int) {}

// VST3 hosts list the single program; an unnamed one fails their conformance checks.
const juce::String ZELAudioProcessor::getProgramName (int)
{
    return "Default";
}

void ZELAudioProcessor::changeProgramName (int, const juce::String&) {}

bool ZELAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    return (input == mono && output == mono) || (input == mono && output == stereo)
        || (input == stereo && output == stereo);
}

void ZELAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const juce::ScopedLock scope (stateLock);

    transport.predictedTimeSec = 0.0;
    transport.publishReset();

    slotStore.prepare (getTotalNumOutputChannels());

    blockCapacity = juce::jmax (maximumExpectedSamplesPerBlock, 32768);

    dryBuffer.setSize (2, blockCapacity, false, false, true);
    tailInput.setSize (2, blockCapacity, false, false, true);
    mixBuffer.setSize (4, blockCapacity, false, false, true);
    dcScratch.setSize (1, blockCapacity, false, false, true);
    ducker.prepare (sampleRate);
    duckAmount.reset (sampleRate, 0.02);
    duckAmount.setCurrentAndTargetValue (
        readParameter (zel::ids::firstEngineParameter + zel::EngineParameterSnapshot::duck));
    crossfadeGains.setSize (2, blockCapacity, false, false, true);

    tailEngine = nullptr;

    for (auto& engine : engines)
    {
        currentEngine = engine.get();
        prepareEngine (sampleRate);
    }

    currentEngine = engines[0].get();

    engineFadeIn.reset (sampleRate, 0.1);
    tailFade.reset (sampleRate, 0.3);
    engineFadeIn.setCurrentAndTargetValue (1.0f);
    tailFade.setCurrentAndTargetValue (1.0f);

    const auto resetOutputFilters = [this]
    {
        for (auto* pair : { &tubePreEmphasis, &tubeDeEmphasis, &antiAliasLowPass })
            for (auto& filter : *pair)
                filter.reset();

        for (auto& filter : dcBlocker)
            filter.reset();
    };

    resetOutputFilters();

    using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;
    tubePreEmphasisCoefficients =
        new juce::dsp::IIR::Coefficients<float> (ArrayCoefficients::makePeakFilter (sampleRate, 1500.0, 0.707f, 1.0f));
    tubeDeEmphasisCoefficients =
        new juce::dsp::IIR::Coefficients<float> (ArrayCoefficients::makePeakFilter (sampleRate, 5500.0, 3.0f, 1.0f));
    antiAliasCoefficients =
        juce::dsp::IIR::Coefficients<float>::makeLowPass (sampleRate, juce::jmin (0.49 * sampleRate, 20000.0), 0.707);
    const auto dcCoefficients = juce::dsp::IIR::Coefficients<double>::makeHighPass (sampleRate, 10.0, 0.707);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        tubePreEmphasis[ch].coefficients = tubePreEmphasisCoefficients;
        tubeDeEmphasis[ch].coefficients = tubeDeEmphasisCoefficients;
        antiAliasLowPass[ch].coefficients = antiAliasCoefficients;
        dcBlocker[ch].coefficients = dcCoefficients;
    }

    resetOutputFilters();

    limiterGain = { 1.0f, 1.0f };

    inputGainSmoother.reset (sampleRate, 0.02f);
    outputGainSmoother.reset (sampleRate, 0.02f);
    bypassGain.reset (sampleRate, 0.025f);
    tubeAmount.reset (sampleRate, 0.02f);
    limiterMix.reset (sampleRate, 0.023f);
    limiterRelease.reset (sampleRate, 0.023f);

    const int mode = (int) readParameter (zel::ids::rawClipMode);
    inputGainSmoother.setCurrentAndTargetValue (zel::gainFromDb (readParameter (zel::ids::rawInputGain)));
    outputGainSmoother.setCurrentAndTargetValue (zel::gainFromDb (readParameter (zel::ids::rawOutputGain)));
    tubeAmount.setCurrentAndTargetValue (readParameter (zel::ids::rawTubeMix) / 100.0f);
    bypassGain.setCurrentAndTargetValue (readParameter (zel::ids::rawBypassOn) > 0.5f ? 0.0f : 1.0f);
    limiterMix.setCurrentAndTargetValue (mode != 0 ? 1.0f : 0.0f);

    const float tau = mode == 2 ? 0.01f : 0.15f;
    limiterReleaseCoefficient = std::exp (-1.0f / (juce::jmax (1.0f, (float) sampleRate) * tau));
    limiterModeCache = mode;
    limiterRelease.setCurrentAndTargetValue (limiterReleaseCoefficient);

    limiterRateCache = 0.0f;
    tubeAmountCache = std::numeric_limits<float>::quiet_NaN();
}

void ZELAudioProcessor::releaseResources()
{
    transport.publishReset();
    // A pending change notification is kept: the poller still delivers it.
}

void ZELAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    slotStore.writeChunk (destData);
}

void ZELAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    slotStore.readChunk (data, sizeInBytes);
}

void ZELAudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    slotStore.parameterChanged (parameterID);
}

void ZELAudioProcessor::handleAsyncUpdate()
{
    if (slotStore.handleUpdate())
        sendChangeMessage();
}

void ZELAudioProcessor::randomiseParameters (juce::Random& rng)
{
    zel::Randomiser::randomise (parameters, presetManager->mixLevelLocked.load(), getTotalNumOutputChannels(), rng);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZELAudioProcessor();
}
