/*
 * Keeps two slots of plugin state: the active one lives in the parameter tree, the other is stored
 * as a binary blob. For each slot it tracks whether the live parameters have drifted from a
 * captured baseline. Message-thread methods take stateLock, and blob access is also guarded by
 * slotStateLock. parameterChanged, which may run on any thread, only touches atomics and calls
 * requestUpdate; handleUpdate then rebuilds the dirty mask and writes a pending spread default. An
 * ignore window keeps the store's own parameter writes from marking a slot dirty.
 */
#include "state/SlotStore.h"

#include "state/DirtyCompare.h"
#include "state/ParameterTreeXml.h"
#include "state/PresetManager.h"
#include "state/SlotTreeOps.h"
#include "state/StateChunk.h"

namespace zel
{
namespace
{
// Any other number is clamped: -3 becomes slot 0, 7 becomes slot 1.
size_t slotIndex (int slot) noexcept
{
    return (size_t) juce::jlimit (0, 1, slot);
}

/** Raises a millisecond target on the wrapping counter without ever moving it backwards. */
void raiseAtLeast (std::atomic<uint32_t>& target, uint32_t value) noexcept
{
    auto current = target.load();

    // The signed difference copes with wraparound. With current 0xFFFFFF00 and value 0x00000100 it
    // is 0x200, positive, so the target moves on. A current of 0 means no window and is always
    // replaced. A failed compare_exchange_weak reloads current, so the loop ends once another
    // thread has stored a later value.
    while ((current == 0 || (int32_t) (value - current) > 0) && ! target.compare_exchange_weak (current, value))
    {
    }
}
} // namespace

SlotStore::SlotStore (juce::AudioProcessorValueTreeState& parametersToUse, std::function<void()> requestUpdateToUse)
    : parameters (parametersToUse)
    , requestUpdate (std::move (requestUpdateToUse))
{
    // Each parameter is looked up once. A missing id leaves a null pointer, which the baseline,
    // dirty and metadata code checks before use.
    for (size_t i = 0; i < slotParameterIds.size(); ++i)
    {
        slotParameterIds[i] = ids::slotParameterIds[i];
        slotParameters[i] = parameters.getParameter (slotParameterIds[i]);
    }
}

void SlotStore::prepare (int numOutputChannels)
{
    const juce::ScopedLock scope (stateLock);

    // Only the first prepare fills an empty inactive slot with the live state. Without it the
    // first switch would find an empty blob, which selectSlot refuses.
    if (! slotsInitialised)
    {
        auto& inactive = slots[1 - (size_t) activeSlot.load()];

        if (inactive.blob.isEmpty())
        {
            juce::MemoryBlock live;
            captureLiveState (live);
            const juce::SpinLock::ScopedLockType blobScope (slotStateLock);
            inactive.blob = std::move (live);
        }

        slotsInitialised = true;
    }

    // Runs only once and only when no state was restored. The spread default is queued for
    // handleUpdate rather than written here: 10 ms for two or more outputs, 0 for mono.
    if (! stateRestored && ! spreadDefaultRequested)
    {
        pendingSpreadMs = numOutputChannels >= 2 ? 10.0f : 0.0f;
        spreadDefaultPending.store (true);
        requestUpdate();
        spreadDefaultRequested = true;
    }
}

void SlotStore::captureLiveState (juce::MemoryBlock& out)
{
    const juce::ScopedLock scope (stateLock);
    auto state = parameters.copyState();
    state.setProperty (treeXml::dampDirectionVersion, 1, nullptr);

    slotTree::stripSlotOnlyEntries (state);

    out.reset();

    // If createXml fails, out stays empty after the reset, which selectSlot and isValidSlotState
    // treat as no state.
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
}

juce::String SlotStore::getSlotPresetPath (int slot)
{
    const juce::ScopedLock stateScope (stateLock);
    // Locks are taken in the order stateLock, then presetPathLock, here and in setSlotPresetPath.
    const juce::ScopedLock pathScope (presetPathLock);
    return slots[slotIndex (slot)].presetKey;
}

void SlotStore::setSlotPresetPath (int slot, const juce::String& key)
{
    const juce::ScopedLock stateScope (stateLock);
    const juce::ScopedLock pathScope (presetPathLock);
    slots[slotIndex (slot)].presetKey = key;
}

bool SlotStore::isSlotDirty (int slot) const noexcept
{
    return slots[slotIndex (slot)].dirty.load();
}

bool SlotStore::slotHasBaseline (int slot) const noexcept
{
    return slots[slotIndex (slot)].hasBaseline.load();
}

float SlotStore::getSlotBaselineValue (int slot, int index) const noexcept
{
    // The index is clamped, so an out-of-range request reads the first or last baseline entry.
    return slots[slotIndex (slot)].baseline[(size_t) juce::jlimit (0, ids::numSlotParameters - 1, index)].load();
}

void SlotStore::getSlotBaseline (int slot, std::vector<float>& out)
{
    const juce::ScopedLock scope (stateLock);
    const auto& baseline = slots[slotIndex (slot)].baseline;
    out.resize (baseline.size());

    for (size_t i = 0; i < baseline.size(); ++i)
        out[i] = baseline[i].load();
}

bool SlotStore::applySlotState (const juce::MemoryBlock& blob)
{
    const juce::ScopedLock scope (stateLock);
    // If the bytes do not parse to a tree of the live state's type, false is returned and the
    // parameters stay untouched.
    const auto xml = stateChunk::xmlFromUntrustedBinary (blob.getData(), blob.getSize());

    if (xml == nullptr)
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid() || tree.getType() != parameters.state.getType())
        return false;

    if (presetManager != nullptr)
        presetManager->loadGeneration.fetch_add (1);

    // Migrations run before stripping and before the live-only values are merged in, so old blobs
    // are brought up to date first.
    migrateDampDirection (tree);
    migrateFilterOffSentinels (tree);
    slotTree::stripSlotOnlyEntries (tree);

    const auto live = parameters.copyState();
    // A state from before Detune existed loads with Detune off, not with the live Detune.
    slotTree::addMissingParam (live, tree, ids::delayDetune, 0.0f);
    // The bypass belongs to the instance, not to a slot.
    slotTree::copyParamFromLive (live, tree, ids::bypassOn);

    parameters.replaceState (tree);
    raiseChange();
    return true;
}

void SlotStore::ensureBaseline (int slot)
{
    const juce::ScopedLock scope (stateLock);

    if (! slots[slotIndex (slot)].hasBaseline.load())
        captureBaseline (slot);
}

void SlotStore::captureBaseline (int slot)
{
    const juce::ScopedLock scope (stateLock);
    auto& s = slots[slotIndex (slot)];

    // Callbacks from other threads meanwhile must not compare against a half-written baseline.
    extendIgnoreWindow (200);

    // The baseline holds normalised values clamped to 0..1, with 0 for a missing parameter.
    // recomputeDirty and parameterChanged compare against these.
    for (size_t i = 0; i < s.baseline.size(); ++i)
        s.baseline[i].store (slotParameters[i] != nullptr ? juce::jlimit (0.0f, 1.0f, slotParameters[i]->getValue())
                                                          : 0.0f);

    s.hasBaseline.store (true);
    s.dirtyMask.store (0);
    s.dirty.store (false);
    // The window is closed as soon as the baseline is complete rather than after 200 ms, so edits
    // made right afterwards are tracked.
    ignoreChangesUntilMs.store (0);
}

void SlotStore::recomputeDirty (int slot)
{
    auto& s = slots[slotIndex (slot)];

    if (! s.hasBaseline.load())
    {
        s.dirtyMask.store (0);
        s.dirty.store (false);
        return;
    }

    uint32_t bits = 0;

    // One bit per slot parameter: for example, parameters 0 and 3 differing give mask 0b1001,
    // which is 9. The mask is 32 bits wide.
    for (size_t i = 0; i < slotParameters.size(); ++i)
        if (auto* p = slotParameters[i])
            if (! dirtyCompare::matchesBaseline (p, slotParameterIds[i], p->getValue(), s.baseline[i].load()))
                bits |= 1u << i;

    s.dirtyMask.store (bits);

    // raiseChange runs only when the slot flips between clean and dirty, not on every mask change.
    if (s.dirty.load() != (bits != 0))
    {
        s.dirty.store (bits != 0);
        raiseChange();
    }
}

void SlotStore::extendIgnoreWindow (int ms)
{
    // jmax turns a negative duration into none. The sum may wrap with the counter, which
    // raiseAtLeast's signed compare handles.
    raiseAtLeast (ignoreChangesUntilMs, juce::Time::getMillisecondCounter() + (uint32_t) juce::jmax (0, ms));
}

void SlotStore::raiseChange() noexcept
{
    // Only the first change since handleUpdate last cleared the flag calls requestUpdate; later
    // ones ride on that same update.
    if (! changePending.exchange (true))
        requestUpdate();
}

juce::String SlotStore::baselineToString (int slot) const
{
    juce::StringArray values;

    for (const auto& v : slots[slotIndex (slot)].baseline)
        values.add (juce::String ((double) v.load(), 9));

    return values.joinIntoString (",");
}

void SlotStore::parameterChanged (const juce::String& parameterID)
{
    // Runs on whatever thread changed the parameter, the audio thread included: atomics only.
    const auto now = juce::Time::getMillisecondCounter();

    if (! isInsideIgnoreWindow (ignoreChangesUntilMs.load(), now))
    {
        const auto found = std::find (slotParameterIds.begin(), slotParameterIds.end(), parameterID);
        const auto i = (size_t) std::distance (slotParameterIds.begin(), found);

        if (found != slotParameterIds.end() && slotParameters[i] != nullptr)
        {
            auto& s = slots[slotIndex (activeSlot.load())];

            if (s.hasBaseline.load())
            {
                auto* p = slotParameters[i];
                const bool equal = dirtyCompare::matchesBaseline (p, parameterID, p->getValue(), s.baseline[i].load());
                const uint32_t bit = 1u << i;
                auto mask = s.dirtyMask.load();
                auto next = equal ? (mask & ~bit) : (mask | bit);

                // On each failure next is rebuilt from the freshly loaded mask, so a bit set by
                // another thread at the same moment is kept.
                while (! s.dirtyMask.compare_exchange_weak (mask, next))
                    next = equal ? (mask & ~bit) : (mask | bit);

                // exchange returns the old flag, so raiseChange runs only when the flag actually
                // flips.
                if (s.dirty.exchange (next != 0) != (next != 0))
                    raiseChange();
            }
        }
    }

    // Whatever happened above, the message thread rebuilds the mask on its next tick.
    dirtyRecomputeRequested.store (true);
    requestUpdate();
}

bool SlotStore::handleUpdate()
{
    const juce::ScopedLock scope (stateLock);

    // The mask is rebuilt here from every parameter, which restores bits skipped during an ignore
    // window or lost to a race.
    if (dirtyRecomputeRequested.exchange (false))
        recomputeDirty (activeSlot.load());

    if (spreadDefaultPending.exchange (false) && ! stateRestored)
    {
        if (auto* spread = parameters.getParameter (ids::delaySpreadMs))
        {
            const auto target = spread->convertTo0to1 (pendingSpreadMs);

            if (! juce::approximatelyEqual (spread->getValue(), target))
            {
                // The window keeps the store's own spread write from marking the slot dirty, and
                // it is closed right after the write.
                extendIgnoreWindow (200);
                spread->setValueNotifyingHost (target);
                ignoreChangesUntilMs.store (0);
            }
        }
    }

    // Reports whether anything changed since the last call and clears the flag, so the next
    // raiseChange requests a new update.
    return changePending.exchange (false);
}

namespace
{
/** Parses a slot blob into a tree of the given type; invalid when it is anything else. */
juce::ValueTree treeFromBlob (const juce::MemoryBlock& blob, const juce::Identifier& type)
{
    // Blobs also arrive from other instances through the editor's paste: bounded like a chunk.
    const auto xml = stateChunk::xmlFromUntrustedBinary (blob.getData(), blob.getSize());

    if (xml == nullptr)
        return {};

    auto tree = juce::ValueTree::fromXml (*xml);
    return tree.isValid() && tree.getType() == type ? tree : juce::ValueTree();
}
} // namespace

void SlotStore::selectSlot (int requestedSlot)
{
    const juce::ScopedLock scope (stateLock);
    const int slot = (int) slotIndex (requestedSlot);
    const int other = 1 - slot;

    if (activeSlot.load() == slot)
        return;

    juce::MemoryBlock target;
    {
        // Saving the live state and taking the target happen in one spin-lock hold, so blob
        // readers never see one done without the other.
        const juce::SpinLock::ScopedLockType blobScope (slotStateLock);
        captureLiveState (slots[(size_t) other].blob);
        slotTree::assignBlob (target, slots[(size_t) slot].blob);
    }

    // activeSlot is switched before the state is applied, so parameter callbacks during
    // replaceState are counted against the new slot.
    activeSlot.store (slot);

    if (! target.isEmpty() && applySlotState (target))
    {
        ensureBaseline (slot);
        recomputeDirty (slot);
        ignoreChangesUntilMs.store (0);
        raiseChange();
        return;
    }

    // If the target was empty or would not apply, the previous slot becomes active again. The
    // parameters are left as they were, and their copy stays in that slot's blob.
    activeSlot.store (other);
}

bool SlotStore::isValidSlotState (const juce::MemoryBlock& blob) const
{
    return ! blob.isEmpty() && treeFromBlob (blob, parameters.state.getType()).isValid();
}

bool SlotStore::loadSlotState (int slot, const juce::MemoryBlock& blob)
{
    const juce::ScopedLock scope (stateLock);

    if (! isValidSlotState (blob))
        return false;

    auto tree = treeFromBlob (blob, parameters.state.getType());
    migrateDampDirection (tree);
    slotTree::stripSlotOnlyEntries (tree);

    juce::MemoryBlock cleaned;

    // The slot stores the migrated, stripped tree re-encoded, not the bytes as given.
    if (! slotTree::toBinaryState (tree, cleaned))
        return false;

    {
        const juce::SpinLock::ScopedLockType blobScope (slotStateLock);
        slots[slotIndex (slot)].blob = cleaned;
    }

    // Loading into the active slot also changes the live parameters at once. The inactive slot
    // only changes its blob.
    if ((int) slotIndex (slot) == activeSlot.load())
        applySlotState (cleaned);

    return true;
}

bool SlotStore::getSlotState (int slot, juce::MemoryBlock& out)
{
    const juce::ScopedLock scope (stateLock);

    // The inactive slot returns its stored blob. The active slot serialises the live tree, since
    // its blob is not kept up to date.
    if ((int) slotIndex (slot) != activeSlot.load())
    {
        {
            const juce::SpinLock::ScopedLockType blobScope (slotStateLock);
            slotTree::assignBlob (out, slots[slotIndex (slot)].blob);
        }

        return isValidSlotState (out);
    }

    auto state = parameters.copyState();
    slotTree::stripSlotOnlyEntries (state);
    return slotTree::toBinaryState (state, out) && isValidSlotState (out);
}

void SlotStore::setSlotMetadata (int slot, const juce::String& key, bool dirty, bool hasBaseline,
                                 const std::vector<float>& baseline)
{
    const juce::ScopedLock scope (stateLock);
    auto checked = key.trim();

    // An empty key, or one whose file cannot be found, falls back to "Factory/Default".
    if (checked.isEmpty())
        checked = "Factory/Default";

    if (presetManager != nullptr)
    {
        const auto file = presetManager->findPresetFile (checked);

        if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
            checked = "Factory/Default";
    }

    setSlotPresetPath (slot, checked);
    auto& s = slots[slotIndex (slot)];

    // A clean slot clears its mask. A dirty one keeps the mask it had.
    if (! dirty)
        s.dirtyMask.store (0);

    s.dirty.store (dirty);
    s.hasBaseline.store (hasBaseline);

    for (size_t i = 0; i < s.baseline.size(); ++i)
    {
        // Supplied values are clamped to 0..1. Entries past the vector's end take the live
        // normalised value instead.
        if (baseline.size() > i)
            s.baseline[i].store (juce::jlimit (0.0f, 1.0f, baseline[i]));
        else
            s.baseline[i].store (slotParameters[i] != nullptr ? slotParameters[i]->getValue() : 0.0f);
    }

    raiseChange();
}

bool SlotStore::resetSlotToDefaults (int slot)
{
    const juce::ScopedLock scope (stateLock);
    auto state = parameters.copyState();
    slotTree::setParamsToDefaults (state, parameters);
    slotTree::stripSlotOnlyEntries (state);

    juce::MemoryBlock block;

    if (! slotTree::toBinaryState (state, block) || ! loadSlotState (slot, block))
        return false;

    auto& s = slots[slotIndex (slot)];

    // Only the active slot's parameters now hold the defaults, so only it can capture a baseline
    // at once. The other slot gets one through ensureBaseline when selected.
    if ((int) slotIndex (slot) == activeSlot.load())
        captureBaseline (slot);
    else
        s.hasBaseline.store (false);

    setSlotPresetPath (slot, "Factory/Default");
    s.dirtyMask.store (0);
    s.dirty.store (false);
    raiseChange();
    return true;
}

bool SlotStore::copySlot (int from, int to)
{
    const juce::ScopedLock scope (stateLock);
    const auto source = (int) slotIndex (from);
    const auto target = (int) slotIndex (to);

    // Copying a slot onto itself changes nothing and counts as success.
    if (source == target)
        return true;

    juce::MemoryBlock block;

    if (! getSlotState (source, block))
        return false;

    std::vector<float> baseline;
    // The source baseline is read before the target is loaded, because loading the active slot
    // replaces the live parameters.
    getSlotBaseline (source, baseline);

    if (! loadSlotState (target, block))
        return false;

    // Copied after the state, so the target takes the source's key, dirty flag and baseline. The
    // key still falls back to "Factory/Default" if its file is gone.
    setSlotMetadata (target, getSlotPresetPath (source), isSlotDirty (source), slotHasBaseline (source), baseline);
    return true;
}
} // namespace zel
