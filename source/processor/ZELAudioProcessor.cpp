#include "processor/ZELAudioProcessor.h"

#include "parameters/ParameterLayout.h"
#include "platform/FileAttributes.h"
#include "state/Randomiser.h"
#include "state/SlotTreeOps.h"

namespace
{
constexpr const char* stateType = "ZELParamsV2";
constexpr const char* filterOffSentinelsVersion = "filterOffSentinelsVersion";
constexpr const char* dampDirectionVersion = "zelDampDirectionVersion";

void stampMigrationMarkers (juce::ValueTree& state)
{
    state.setProperty (filterOffSentinelsVersion, 1, nullptr);
    state.setProperty (dampDirectionVersion, 1, nullptr);
}
} // namespace

ZELAudioProcessor::ZELAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, stateType, zel::createParameterLayout())
    , poller ([this] { handleAsyncUpdate(); })
{
    auto state = parameters.state;
    stampMigrationMarkers (state);

    // The manager installs the factory presets; Default is loaded before any parameter listener is
    // registered, so the slots' dirty tracking never sees it.
    presetManager = std::make_unique<zel::PresetManager> (parameters, "ZEL");
    const auto defaultPreset = presetManager->findPresetFile ("Factory/Default");

    if (Quenor::platform::isExistingFile (defaultPreset))
        presetManager->loadPresetFile (defaultPreset);

    for (auto& slot : slots)
    {
        const juce::ScopedLock stateScope (stateLock);
        const juce::ScopedLock pathScope (presetPathLock);
        slot.presetKey = "Factory/Default";
    }

    for (size_t i = 0; i < rawValues.size(); ++i)
        rawValues[i] = parameters.getRawParameterValue (zel::ids::rawValueOrder[i]);

    for (size_t i = 0; i < slotParameterIds.size(); ++i)
    {
        slotParameterIds[i] = zel::ids::slotParameterIds[i];
        slotParameters[i] = parameters.getParameter (slotParameterIds[i]);

        if (slotParameters[i] != nullptr)
            parameters.addParameterListener (slotParameterIds[i], this);
    }

    for (auto& level : outputMeters.levelDb)
        level.store (-100.0f);

    poller.startTimer (16);
}

ZELAudioProcessor::~ZELAudioProcessor()
{
    poller.stopTimer();
    poller.clearPending();
    cancelPendingUpdate();
    changePending.store (false);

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

    if (! slotsInitialised)
    {
        const auto active = (size_t) activeSlot.load();
        auto& inactive = slots[1 - active];

        if (inactive.blob.isEmpty())
        {
            juce::MemoryBlock live;
            captureLiveState (live);
            const juce::SpinLock::ScopedLockType blobScope (slotStateLock);
            inactive.blob = std::move (live);
        }

        slotsInitialised = true;
    }

    if (! stateRestored && ! spreadDefaultRequested)
    {
        pendingSpreadMs = getTotalNumOutputChannels() >= 2 ? 10.0f : 0.0f;
        spreadDefaultPending.store (true);
        poller.trigger();
        spreadDefaultRequested = true;
    }

    blockCapacity = juce::jmax (maximumExpectedSamplesPerBlock, 32768);

    engine.setHostContext (getSampleRate(), getPlayHead());
    engine.prepare (sampleRate, blockCapacity);
    outputStage.prepare (sampleRate, blockCapacity, readOutputSettings());
}

void ZELAudioProcessor::releaseResources()
{
    transport.publishReset();
    // A pending change notification is kept: the poller still delivers it.
}

void ZELAudioProcessor::captureLiveState (juce::MemoryBlock& out)
{
    const juce::ScopedLock scope (stateLock);
    auto state = parameters.copyState();
    state.setProperty (dampDirectionVersion, 1, nullptr);

    zel::slotTree::stripSlotOnlyEntries (state);

    out.reset();

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, out);
}

// getStateInformation and setStateInformation: state/StateChunk.cpp; handleAsyncUpdate and
// parameterChanged: state/SlotOperations.cpp.

void ZELAudioProcessor::randomiseParameters (juce::Random& rng)
{
    zel::Randomiser::randomise (parameters, presetManager->mixLevelLocked.load(), getTotalNumOutputChannels(), rng);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZELAudioProcessor();
}
