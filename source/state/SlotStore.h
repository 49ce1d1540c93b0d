#pragma once

#include "parameters/ParameterIds.h"
#include "state/StateSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace zel
{
class PresetManager;

/** The two A/B settings slots of one plug-in instance and everything kept with them: each slot's
    stored settings, preset key, baseline and dirty mask, the active slot, the ignore window of the
    dirty tracking, the editor-facing flags the state chunk carries, and the locks that guard it
    all. It works on the instance's parameter tree: the live parameters are the active slot's
    settings.

    Threads: the slot operations, the chunk reader and writer and handleUpdate run on the message
    thread or a host thread, each under stateLock (re-entrant); parameterChanged runs on whatever
    thread changed a parameter, the audio thread included, and touches atomics only. Work for the
    message thread is announced through the requestUpdate callback, which must be lock-free (the
    processor's poller flag). */
class SlotStore
{
public:
    SlotStore (juce::AudioProcessorValueTreeState& parameters, std::function<void()> requestUpdate);

    /** The instance's preset manager: keys are looked up in it, and it counts every application of
        a slot to the live parameters. May be null (no preset files). */
    void setPresetManager (PresetManager* manager) noexcept { presetManager = manager; }

    // Accessors. Slot indices are clamped to 0..1.
    bool isStateAActive() const noexcept { return activeSlot.load() == 0; }
    juce::String getSlotPresetPath (int slot);
    void setSlotPresetPath (int slot, const juce::String& key);
    bool isSlotDirty (int slot) const noexcept;
    bool slotHasBaseline (int slot) const noexcept;
    float getSlotBaselineValue (int slot, int index) const noexcept;
    void getSlotBaseline (int slot, std::vector<float>& out);
    /** The slot's 26 baseline values with nine decimals, comma-separated (state chunk). */
    juce::String baselineToString (int slot) const;

    // Slot operations: message thread, each under stateLock.
    /** Makes a slot active; a slot whose blob is empty or unusable is not switched to. */
    void selectSlot (int slot);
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
    /** Applies a slot blob to the live parameters, keeping the live bypass. */
    bool applySlotState (const juce::MemoryBlock& blob);
    /** Writes the live parameter tree without the entries that don't belong to a slot. */
    void captureLiveState (juce::MemoryBlock& out);
    void ensureBaseline (int slot);
    /** Takes the live values as the slot's baseline and clears its dirty state. */
    void captureBaseline (int slot);
    /** Rebuilds a slot's dirty mask and flag from the live values; callers hold stateLock. */
    void recomputeDirty (int slot);
    /** Moves the ignore window forward to now + ms; never backwards. */
    void extendIgnoreWindow (int ms);

    /** Whether a millisecond counter reading lies before an ignore window's end (0: no window). The
        counter wraps every 49.7 days, so the two are compared by their signed difference. */
    static bool isInsideIgnoreWindow (uint32_t untilMs, uint32_t nowMs) noexcept
    {
        return untilMs != 0 && (int32_t) (untilMs - nowMs) > 0;
    }
    /** Marks a change for the editor; the next update sends one change message. Any thread. */
    void raiseChange() noexcept;

    // The instance's life.
    /** The first prepare fills the inactive slot from the live settings and asks for the one-time
        Spread default (10 ms with two outputs, else 0), unless a state was restored. Under stateLock. */
    void prepare (int numOutputChannels);
    /** A slot parameter changed: updates the active slot's dirty bit. Any thread; lock-free. */
    void parameterChanged (const juce::String& parameterID);
    /** The message thread's share of the work: the dirty mask rebuild and the Spread default.
        True when a change message is due. */
    bool handleUpdate();
    /** Drops a change that was raised but not yet announced. */
    void cancelPendingChange() noexcept { changePending.store (false); }

    // The host state chunk.
    void writeChunk (juce::MemoryBlock& destData);
    /** Restores a chunk whole, or changes nothing when it cannot be read. */
    void readChunk (const void* data, int sizeInBytes);

    // What the slots hold. Blobs are guarded by slotStateLock and keys by presetPathLock, both
    // always taken inside stateLock; the rest are atomics for the parameter callbacks.
    std::array<StateSlot, 2> slots;
    juce::SpinLock slotStateLock;
    juce::CriticalSection stateLock;
    juce::CriticalSection presetPathLock;
    std::atomic<int> activeSlot { 0 };

    /** Bit 0: keyboard shortcuts enabled; bit 1: the value came from or went to the per-user file. */
    std::atomic<int> ShortcutsFlag { 1 };
    std::atomic<bool> lowerPanelOpen { false };

    std::array<juce::String, ids::numSlotParameters> slotParameterIds;
    std::array<juce::RangedAudioParameter*, ids::numSlotParameters> slotParameters {};

    std::atomic<uint32_t> ignoreChangesUntilMs { 0 };
    std::atomic<bool> changePending { false };
    std::atomic<bool> dirtyRecomputeRequested { false };

    bool slotsInitialised = false;
    bool stateRestored = false;
    bool spreadDefaultRequested = false;
    std::atomic<bool> spreadDefaultPending { false };
    float pendingSpreadMs = 0.0f;

private:
    juce::AudioProcessorValueTreeState& parameters;
    std::function<void()> requestUpdate;
    PresetManager* presetManager = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlotStore)
};
} // namespace zel
