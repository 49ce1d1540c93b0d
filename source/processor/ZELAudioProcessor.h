#pragma once

#include "dsp/OutputMeters.h"
#include "engine/DelayEngine.h"
#include "parameters/ParameterIds.h"
#include "parameters/RawParameterValues.h"
#include "processor/MessageThreadPoller.h"
#include "processor/OutputStage.h"
#include "processor/TransportSnapshot.h"
#include "state/PresetManager.h"
#include "state/SlotStore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The plug-in's processor: one per plug-in instance, created by the wrapper.

    Threads: construction, destruction, the poller's callback and the editor's writes to the
    character-stage options run on the message thread; prepareToPlay and releaseResources on a host
    thread, never alongside processBlock; processBlock on the audio thread, lock-free and without
    allocation; parameterChanged on any thread, touching atomics only. */
class ZELAudioProcessor final : public juce::AudioProcessor,
                                public juce::ChangeBroadcaster,
                                public juce::AsyncUpdater,
                                public juce::AudioProcessorValueTreeState::Listener,
                                public zel::OutputMeterSource
{
public:
    ZELAudioProcessor();
    ~ZELAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void handleAsyncUpdate() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // The A/B slots and dirty tracking, under the names the editor and hosts use.
    void captureLiveState (juce::MemoryBlock& out) { slotStore.captureLiveState (out); }
    bool isStateAActive() const noexcept { return slotStore.isStateAActive(); }
    juce::String getSlotPresetPath (int slot) { return slotStore.getSlotPresetPath (slot); }
    void setSlotPresetPath (int slot, const juce::String& key) { slotStore.setSlotPresetPath (slot, key); }
    bool isSlotDirty (int slot) const noexcept { return slotStore.isSlotDirty (slot); }
    bool slotHasBaseline (int slot) const noexcept { return slotStore.slotHasBaseline (slot); }
    float getSlotBaselineValue (int slot, int index) const noexcept
    {
        return slotStore.getSlotBaselineValue (slot, index);
    }
    void getSlotBaseline (int slot, std::vector<float>& out) { slotStore.getSlotBaseline (slot, out); }
    void selectSlotA() { slotStore.selectSlot (0); }
    void selectSlotB() { slotStore.selectSlot (1); }
    void selectSlot (int slot) { slotStore.selectSlot (slot); }
    bool loadSlotState (int slot, const juce::MemoryBlock& blob) { return slotStore.loadSlotState (slot, blob); }
    bool isValidSlotState (const juce::MemoryBlock& blob) const { return slotStore.isValidSlotState (blob); }
    bool getSlotState (int slot, juce::MemoryBlock& out) { return slotStore.getSlotState (slot, out); }
    void setSlotMetadata (int slot, const juce::String& key, bool dirty, bool hasBaseline,
                          const std::vector<float>& baseline)
    {
        slotStore.setSlotMetadata (slot, key, dirty, hasBaseline, baseline);
    }
    bool resetSlotToDefaults (int slot) { return slotStore.resetSlotToDefaults (slot); }
    bool copySlot (int from, int to) { return slotStore.copySlot (from, to); }
    bool applySlotState (const juce::MemoryBlock& blob) { return slotStore.applySlotState (blob); }
    void ensureBaseline (int slot) { slotStore.ensureBaseline (slot); }
    void captureBaseline (int slot) { slotStore.captureBaseline (slot); }
    void recomputeDirty (int slot) { slotStore.recomputeDirty (slot); }
    void extendIgnoreWindow (int ms) { slotStore.extendIgnoreWindow (ms); }
    void raiseChange() noexcept { slotStore.raiseChange(); }
    juce::String baselineToString (int slot) const { return slotStore.baselineToString (slot); }

    bool isCharacterStageOn() const noexcept { return characterStageOn.load (std::memory_order_relaxed); }
    float getCharacterAmount() const noexcept { return characterAmount.load (std::memory_order_relaxed); }

    /** The block capacity: host blocks longer than this are processed in pieces. */
    int getBlockCapacity() const noexcept { return blockCapacity; }

    // Published for the editor and the level meter; read lock-free on the message thread.
    zel::TransportSnapshot transport;
    std::atomic<float> currentDelayMs { 500.0f };

    juce::AudioProcessorValueTreeState parameters;

private:
    Quenor::rt::MessageThreadPoller poller;

public:
    /** The A/B slots, their dirty tracking and the state chunk; the members below forward to it
        under the names the editor and hosts use. */
    zel::SlotStore slotStore;

    juce::CriticalSection& stateLock = slotStore.stateLock;
    juce::CriticalSection& presetPathLock = slotStore.presetPathLock;
    std::atomic<int>& activeSlot = slotStore.activeSlot;
    std::atomic<int>& ShortcutsFlag = slotStore.ShortcutsFlag;
    std::atomic<bool>& lowerPanelOpen = slotStore.lowerPanelOpen;
    const std::array<juce::String, zel::ids::numSlotParameters>& slotParameterIds = slotStore.slotParameterIds;

    /** Preset folders, factory presets and preset loading; created in the constructor, so never null
        once construction has finished. Message thread. */
    zel::PresetManager* getPresetManager() const noexcept { return presetManager.get(); }

    /** Draws new settings for the randomise command; the mix lock and the output layout decide what
        is left alone. Message thread; takes no lock. */
    void randomiseParameters (juce::Random& rng);

    // Character-stage run-time options: written by the editor, read once per block.
    std::atomic<bool> characterStageOn { false };
    std::atomic<float> characterAmount { 1.0f };
    std::atomic<bool> rationalSaturationOn { true };

    zel::OutputMeters outputMeters;

    const zel::OutputMeters& getOutputMeters() const noexcept override { return outputMeters; }
    int getNumMeteredChannels() const noexcept override { return getTotalNumOutputChannels(); }

private:
    void processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    float readParameter (int rawIndex) const noexcept;
    zel::OutputStage::Settings readOutputSettings() const noexcept;

    // Transport and meters.
    void updateTransportSnapshot (int numSamples, double sampleRate);
    void updateOutputMeters (int numSamples, int numChannels, const juce::AudioBuffer<float>& buffer);
    /** The meter update for the block's peak magnitudes, already measured. */
    void publishOutputLevels (int numChannels, const std::array<float, 2>& peaks);

    int blockCapacity = 0;
    /** Raw plain values of the 27 parameters, in the order of zel::ids::rawValueOrder. */
    zel::RawParameterValues rawValues {};
    std::unique_ptr<zel::PresetManager> presetManager;
    zel::DelayEngine engine { rawValues };
    zel::OutputStage outputStage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZELAudioProcessor)
};
