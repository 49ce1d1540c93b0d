/*
 * Construction, host queries, preparation and state of the processor. The slot store owns the
 * saved chunk and the dirty tracking: parameter listeners pass each changed id to it, and its
 * change callback only triggers the poller. The poller runs handleAsyncUpdate, which sends a
 * change message only when the slot store reports one. prepareToPlay sizes the engine and the
 * output stage under stateLock.
 */
#include "processor/ZELAudioProcessor.h"

#include "parameters/ParameterLayout.h"
#include "parameters/StateTreeNames.h"
#include "platform/FileAttributes.h"
#include "state/Randomiser.h"

namespace
{
// Sets both migration markers to version 1 on the root state tree; the null undo manager keeps
// these writes out of any undo history.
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
    auto state = parameters.state;
    stampMigrationMarkers (state);

    // The manager installs the factory presets; Default is loaded before any parameter listener is
    // registered, so the slots' dirty tracking never sees it.
    presetManager = std::make_unique<zel::PresetManager> (parameters, "ZEL");
    slotStore.setPresetManager (presetManager.get());
    const auto defaultPreset = presetManager->findPresetFile ("Factory/Default");

    // When the file is absent, the tree keeps the parameter layout's defaults.
    if (Quenor::platform::isExistingFile (defaultPreset))
        presetManager->loadPresetFile (defaultPreset);

    // Both slots name the default preset even when its file was not found.
    for (int slot = 0; slot < 2; ++slot)
        setSlotPresetPath (slot, "Factory/Default");

    // Index i of rawValues always holds the atomic value of rawValueOrder[i].
    for (size_t i = 0; i < rawValues.size(); ++i)
        rawValues[i] = parameters.getRawParameterValue (zel::ids::rawValueOrder[i]);

    // Only ids whose slot parameter exists get a listener; the destructor removes the non-empty
    // ids.
    for (size_t i = 0; i < slotParameterIds.size(); ++i)
        if (slotStore.slotParameters[i] != nullptr)
            parameters.addParameterListener (slotParameterIds[i], this);

    // -100 dB is what the meters show before the first block.
    for (auto& level : outputMeters.levelDb)
        level.store (-100.0f);

    poller.startTimer (16);
}

ZELAudioProcessor::~ZELAudioProcessor()
{
    // The poller, pending updates and slot changes are cancelled before the listeners go, so no
    // update callback reaches a processor that is being destroyed.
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
    // An infinite tail tells the host that the output may keep sounding after the input stops.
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

    // Stereo in with mono out is refused; mono in with stereo out is accepted.
    return (input == mono && output == mono) || (input == mono && output == stereo)
        || (input == stereo && output == stereo);
}

void ZELAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const juce::ScopedLock scope (stateLock);

    transport.predictedTimeSec = 0.0;
    transport.publishReset();

    slotStore.prepare (getTotalNumOutputChannels());

    // Buffers hold at least 32768 samples: a host maximum of 512 gives 32768, and 65536 stays
    // 65536.
    blockCapacity = juce::jmax (maximumExpectedSamplesPerBlock, 32768);

    engine.setHostContext (getSampleRate(), getPlayHead());
    engine.prepare (sampleRate, blockCapacity);
    // The output stage snaps its smoothers to the current parameter values, so the first block
    // starts without a ramp.
    outputStage.prepare (sampleRate, blockCapacity, readOutputSettings());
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
    // The new value is ignored; the slot store receives only the id.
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
