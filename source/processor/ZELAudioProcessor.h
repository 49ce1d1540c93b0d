#pragma once

#include "dsp/OutputMeters.h"
#include "engine/DelayEngine.h"
#include "parameters/ParameterIds.h"
#include "parameters/RawParameterValues.h"
#include "processor/MessageThreadPoller.h"
#include "processor/OutputStage.h"
#include "processor/TransportSnapshot.h"
#include "state/PresetManager.h"
#include "state/StateSlot.h"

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

    /** Writes the live parameter tree without the entries that don't belong to a slot, in the
        framework's binary XML form. Takes the state lock. */
    void captureLiveState (juce::MemoryBlock& out);

    // A/B slots and dirty tracking (state/SlotOperations.cpp). Slot indices are clamped to 0..1.
    bool isStateAActive() const noexcept { return activeSlot.load() == 0; }
    juce::String getSlotPresetPath (int slot);
    void setSlotPresetPath (int slot, const juce::String& key);
    bool isSlotDirty (int slot) const noexcept;
    bool slotHasBaseline (int slot) const noexcept;
    float getSlotBaselineValue (int slot, int index) const noexcept;
    void getSlotBaseline (int slot, std::vector<float>& out);
    /** Make a slot active; a slot whose blob is empty or unusable is not switched to. Message thread. */
    void selectSlotA();
    void selectSlotB();
    /** Stores a blob in a slot and, for the active slot, applies it. False for an unusable blob. */
    bool loadSlotState (int slot, const juce::MemoryBlock& blob);
    bool isValidSlotState (const juce::MemoryBlock& blob) const;
    /** A slot's blob; for the active slot a fresh capture of the live parameters. */
    bool getSlotState (int slot, juce::MemoryBlock& out);
    /** Stores everything of a slot but its blob; the key must name an existing preset file. */
    void setSlotMetadata (int slot, const juce::String& key, bool dirty, bool hasBaseline,
                          const std::vector<float>& baseline);
    bool resetSlotToDefaults (int slot);
    bool copySlot (int from, int to);
    /** Applies a slot blob to the live parameters, keeping the live bypass. Message or host thread. */
    bool applySlotState (const juce::MemoryBlock& blob);
    /** Switches to a slot (0 or 1), keeping the other if the slot's blob cannot be applied. */
    void selectSlot (int slot);
    void ensureBaseline (int slot);
    /** Takes the live values as the slot's baseline and clears its dirty state. */
    void captureBaseline (int slot);
    /** Rebuilds a slot's dirty mask and flag from the live values; callers hold the state lock. */
    void recomputeDirty (int slot);
    /** Moves the ignore window forward to now + ms; never backwards. */
    void extendIgnoreWindow (int ms);
    /** Marks a change for the editor; the next poller tick sends one change message. Any thread. */
    void raiseChange() noexcept;
    /** The slot's 26 baseline values with nine decimals, comma-separated (state chunk). */
    juce::String baselineToString (int slot) const;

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
    std::atomic<bool> dirtyRecomputeRequested { false };

    /** Raw plain values of the 27 parameters, in the order of zel::ids::rawValueOrder. */
    zel::RawParameterValues rawValues {};

    juce::SpinLock slotStateLock;
    juce::CriticalSection stateLock;
    std::atomic<int> activeSlot { 0 };

    /** Bit 0: keyboard shortcuts enabled; bit 1: the value came from or went to the per-user file. */
    std::atomic<int> ShortcutsFlag { 1 };

    bool slotsInitialised = false;
    bool stateRestored = false;
    bool spreadDefaultRequested = false;
    std::atomic<bool> spreadDefaultPending { false };
    float pendingSpreadMs = 0.0f;

    /** Preset folders, factory presets and preset loading; created in the constructor, so never null
        once construction has finished. Message thread. */
    std::unique_ptr<zel::PresetManager> presetManager;
    zel::PresetManager* getPresetManager() const noexcept { return presetManager.get(); }

    /** Draws new settings for the randomise command; the mix lock and the output layout decide what
        is left alone. Message thread; takes no lock. */
    void randomiseParameters (juce::Random& rng);

    std::array<zel::StateSlot, 2> slots;
    std::array<juce::String, zel::ids::numSlotParameters> slotParameterIds;
    std::array<juce::RangedAudioParameter*, zel::ids::numSlotParameters> slotParameters {};

    std::atomic<uint32_t> ignoreChangesUntilMs { 0 };
    std::atomic<bool> changePending { false };
    std::atomic<bool> lowerPanelOpen { false };
    juce::CriticalSection presetPathLock;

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

    int blockCapacity = 0;
    zel::DelayEngine engine { rawValues };
    zel::OutputStage outputStage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZELAudioProcessor)
};
