// The host state chunk: the slot store's writer and reader, and the guards that keep hostile chunk
// data from throwing, allocating without bound or nesting deeply.

#include "state/StateChunk.h"

#include "state/ParameterTreeXml.h"
#include "state/PresetManager.h"
#include "state/PresetPathLookup.h"
#include "state/SlotStore.h"
#include "state/SlotTreeOps.h"
#include "state/UntrustedXml.h"

#include <cstring>
#include <vector>

namespace zel::stateChunk
{
namespace
{
constexpr const char* blobAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
} // namespace

bool decodeBlobText (const juce::String& text, juce::MemoryBlock& out)
{
    const auto trimmed = text.trim();
    const int dot = trimmed.indexOfChar ('.');

    // A dot at index 0 leaves no size, and -1 means there is no dot. At most nine digits keeps the
    // size below 10^9, so the conversion below cannot overflow.
    if (dot <= 0 || dot > 9)
        return false;

    const auto sizeText = trimmed.substring (0, dot);

    if (! sizeText.containsOnly ("0123456789"))
        return false;

    const auto size = (size_t) sizeText.getLargeIntValue();
    // For example, "4.xxxxx" claims 4 bytes, or 32 bits: its five data characters hold only 30
    // bits, so it is refused, while six would hold 36 and pass.
    size_t dataCharacters = 0;

    // Counts only the alphabet's characters after the dot.
    for (auto p = trimmed.getCharPointer() + dot + 1; ! p.isEmpty(); ++p)
        if (std::strchr (blobAlphabet, (int) *p) != nullptr && *p != 0)
            ++dataCharacters;

    // Six bits per character: a size the characters cannot fill is not a blob this writer made.
    if (size > maxBlobBytes || size * 8 > dataCharacters * 6)
        return false;

    juce::MemoryBlock decoded;

    // The framework's decoder gets the whole text, prefix included; the decoded size must equal
    // the declared one exactly.
    if (! decoded.fromBase64Encoding (trimmed) || decoded.getSize() != size)
        return false;

    // out is written only on success, so a failed call leaves it as it was.
    out = std::move (decoded);
    return true;
}

std::unique_ptr<juce::XmlElement> xmlFromUntrustedBinary (const void* data, size_t sizeInBytes)
{
    // Four magic bytes and a 32-bit little-endian length come before the text, so a chunk of only
    // those eight bytes holds no text.
    constexpr size_t headerBytes = 8;

    if (data == nullptr || sizeInBytes <= headerBytes || sizeInBytes > maxChunkBytes)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);

    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return nullptr;

    const auto claimed = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (claimed == 0 || claimed > (size_t) std::numeric_limits<int>::max())
        return nullptr;

    zel::untrustedXml::Limits limits;
    limits.maxDepth = maxXmlDepth;
    // The parse reads the smaller of the claimed length and the bytes actually present, so a claim
    // longer than the data cannot read past it.
    return zel::untrustedXml::parse (bytes + headerBytes, juce::jmin (claimed, sizeInBytes - headerBytes), limits);
}
} // namespace zel::stateChunk

namespace
{
namespace chunk = zel::stateChunk;

// The key a slot gets when the chunk has none, or has one that isSafePresetKey refuses.
constexpr const char* defaultKey = "Factory/Default";

/** One slot read from a chunk, complete before anything of it is committed. */
struct RestoredSlot
{
    // Holds the slot's binary XML as rebuilt from the sanitised, stripped tree, not the bytes
    // found in the chunk.
    juce::MemoryBlock state;
    juce::ValueTree tree;
    juce::String presetKey { defaultKey };
    // One normalised value per slot parameter, once the slot has loaded.
    std::vector<float> baseline;
    // Set only after every check in readSlot has passed; readChunk commits a slot only when this
    // is set.
    bool loaded = false;
    bool dirty = false;
};

// For example, ("STATE_", 'A') gives "STATE_A".
juce::String attributeName (const char* stem, char letter)
{
    return juce::String (stem) + juce::String::charToString ((juce::juce_wchar) letter);
}

/** A stored key comes back as it was written, even when it names a preset this machine lacks
    (a project from another computer): loading it later simply fails. Only a key that could
    never have been a preset key (one that would leave the presets folder) becomes the default. */
juce::String restoredKey (const juce::String& key)
{
    return zel::isSafePresetKey (key) ? key : juce::String (defaultKey);
}

/** Splits at every ',' keeping empty tokens. */
juce::StringArray splitAtCommas (const juce::String& text)
{
    // For example, "0.5,,1" gives the three tokens "0.5", "" and "1", and an empty text gives one
    // empty token.
    juce::StringArray tokens;
    int start = 0;

    for (;;)
    {
        const int comma = text.indexOfChar (start, ',');

        if (comma < 0)
        {
            tokens.add (text.substring (start));
            return tokens;
        }

        tokens.add (text.substring (start, comma));
        start = comma + 1;
    }
}

void readSlot (const zel::SlotStore& store, juce::AudioProcessorValueTreeState& parameters,
               const juce::XmlElement& root, const juce::XmlElement* ui, char letter, RestoredSlot& slot)
{
    const auto* element = root.getChildByName (attributeName ("STATE_", letter));

    // Each early return leaves loaded false, and readChunk then falls back to the other slot.
    if (element == nullptr || ! chunk::decodeBlobText (element->getAllSubText(), slot.state))
        return;

    // The inner blob is parsed under the same size, UTF-8 and depth limits as the outer chunk.
    const auto xml = chunk::xmlFromUntrustedBinary (slot.state.getData(), slot.state.getSize());

    if (xml == nullptr || ! zel::validateStateXml (*xml, parameters, {}))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return;

    // Both migrations run before sanitiseState, so the sanitiser sees the migrated tree.
    zel::migrateDampDirection (tree);
    zel::migrateFilterOffSentinels (tree);

    if (! zel::sanitiseState (tree, parameters, { zel::ids::bypassOn }))
        return;

    zel::slotTree::stripSlotOnlyEntries (tree);

    // The blob is rebuilt from the cleaned tree, so only the checked form is ever committed.
    if (! zel::slotTree::toBinaryState (tree, slot.state))
        return;

    slot.tree = tree;
    slot.loaded = true;
    // Zero-filled first, so the baseline has one entry per slot parameter whatever the text below
    // holds.
    slot.baseline.assign ((size_t) zel::ids::numSlotParameters, 0.0f);

    const bool hasBaseline = ui != nullptr && ui->getBoolAttribute (attributeName ("hasBaseline", letter), false);

    if (ui != nullptr)
    {
        const auto pathName = attributeName ("preset", letter) + "Path";
        const auto keyName = attributeName ("preset", letter);

        // presetAPath is preferred over presetA; writeChunk writes the same key under both names.
        if (ui->hasAttribute (pathName))
            slot.presetKey = ui->getStringAttribute (pathName);
        else if (ui->hasAttribute (keyName))
            slot.presetKey = ui->getStringAttribute (keyName);
    }

    slot.presetKey = restoredKey (slot.presetKey);

    const auto tokens = splitAtCommas (
        ui != nullptr ? ui->getStringAttribute (attributeName ("baseline", letter) + "01") : juce::String());
    // The text counts only when hasBaseline is set and there is exactly one token per slot
    // parameter; the loop stops at the first token that is not a strict number.
    bool tokensUsable = hasBaseline && tokens.size() == zel::ids::numSlotParameters;

    for (int i = 0; tokensUsable && i < tokens.size(); ++i)
    {
        double value = 0.0;
        tokensUsable = zel::parseStrictNumber (tokens[i], value);
        // Clamped to 0..1, so 1.7 is stored as 1; on a failed token the value written here is
        // later replaced by the fallback below.
        slot.baseline[(size_t) i] = (float) juce::jlimit (0.0, 1.0, value);
    }

    if (tokensUsable)
    {
        // A chunk with no dampDirectionVersion of 1 or more gets its reverbDamp baseline mirrored,
        // so 0.3 becomes 0.7; writeChunk always writes version 1.
        if (root.getIntAttribute (zel::treeXml::dampDirectionVersion, 0) < 1)
            for (size_t i = 0; i < slot.baseline.size(); ++i)
                if (store.slotParameterIds[i] == zel::ids::reverbDamp)
                    slot.baseline[i] = 1.0f - slot.baseline[i];

        // ui cannot be null here: tokensUsable needs hasBaseline, and hasBaseline needs ui.
        slot.dirty = ui->getBoolAttribute (attributeName ("dirty", letter), false);
        return;
    }

    // No usable baseline text: the slot's own settings are its baseline.
    for (size_t i = 0; i < slot.baseline.size(); ++i)
    {
        // A missing PARAM is read as plain 0 and then converted; a parameter pointer that is not
        // set gives a baseline of 0.
        auto* p = store.slotParameters[i];
        const auto param = tree.getChildWithProperty (zel::treeXml::id, store.slotParameterIds[i]);
        const auto value = param.isValid() ? (double) param.getProperty (zel::treeXml::value, 0.0) : 0.0;
        slot.baseline[i] = p != nullptr ? p->convertTo0to1 ((float) value) : 0.0f;
    }

    // A slot whose baseline is its own settings has nothing changed, so it is clean.
    slot.dirty = false;
}

juce::String flag (bool on)
{
    return on ? "1" : "0";
}

/** The live plain value of the bypass; 0 when the tree lacks it. */
float liveBypass (juce::AudioProcessorValueTreeState& parameters)
{
    const auto* value = parameters.getRawParameterValue (zel::ids::bypassOn);
    return value != nullptr ? value->load() : 0.0f;
}
} // namespace

void zel::SlotStore::writeChunk (juce::MemoryBlock& destData)
{
    // stateLock keeps the slots, keys and flags consistent with one another while they are
    // written.
    const juce::ScopedLock scope (stateLock);

    juce::XmlElement root (chunk::rootTag);
    root.setAttribute ("isStateA", flag (isStateAActive()));
    root.setAttribute ("uiShortcutsEnabled", flag ((ShortcutsFlag.load() & 1) != 0));
    // The bypass is written at the root because slot blobs never carry it.
    root.setAttribute ("globalBypassOn", flag (liveBypass (parameters) > 0.5f));

    juce::MemoryBlock blobA, blobB;
    {
        const juce::SpinLock::ScopedLockType blobScope (slotStateLock);
        // The active slot's blob is first refreshed from the live parameters, so edits not yet
        // stored in it are kept. Both copies are taken under the spin lock, and the slower
        // encoding happens outside it.
        captureLiveState (slots[(size_t) activeSlot.load()].blob);
        zel::slotTree::assignBlob (blobA, slots[0].blob);
        zel::slotTree::assignBlob (blobB, slots[1].blob);
    }

    // This is the "size.data" text form that decodeBlobText reads back.
    root.createNewChildElement ("STATE_A")->addTextElement (blobA.toBase64Encoding());
    root.createNewChildElement ("STATE_B")->addTextElement (blobB.toBase64Encoding());
    root.setAttribute ("pluginVersion", chunk::pluginVersion);
    root.setAttribute (zel::treeXml::dampDirectionVersion, "1");

    auto* ui = root.createNewChildElement ("UI");
    const auto keyA = getSlotPresetPath (0);
    const auto keyB = getSlotPresetPath (1);
    ui->setAttribute ("presetAPath", keyA);
    ui->setAttribute ("presetBPath", keyB);
    ui->setAttribute ("presetA", keyA);
    ui->setAttribute ("presetB", keyB);
    ui->setAttribute ("lowerPanelOpen", flag (lowerPanelOpen.load()));
    // With no preset manager the mix level is written as locked, which matches readChunk's
    // default.
    ui->setAttribute ("mixLevelLocked", flag (presetManager == nullptr || presetManager->mixLevelLocked.load()));
    ui->setAttribute ("dirtyA", flag (isSlotDirty (0)));
    ui->setAttribute ("dirtyB", flag (isSlotDirty (1)));
    ui->setAttribute ("hasBaselineA", flag (slotHasBaseline (0)));
    ui->setAttribute ("hasBaselineB", flag (slotHasBaseline (1)));
    ui->setAttribute ("baselineA01", baselineToString (0));
    ui->setAttribute ("baselineB01", baselineToString (1));

    juce::AudioProcessor::copyXmlToBinary (root, destData);
}

void zel::SlotStore::readChunk (const void* data, int sizeInBytes)
{
    const juce::ScopedLock scope (stateLock);

    if (sizeInBytes <= 0)
        return;

    const auto root = chunk::xmlFromUntrustedBinary (data, (size_t) sizeInBytes);

    // A chunk that cannot be read, or that has another root tag, leaves every setting as it was.
    if (root == nullptr || root->getTagName() != chunk::rootTag)
        return;

    const auto* ui = root->getChildByName ("UI");

    // Everything is read and checked before the first change, so a bad chunk changes nothing.
    std::array<RestoredSlot, 2> restored;
    readSlot (*this, parameters, *root, ui, 'A', restored[0]);
    readSlot (*this, parameters, *root, ui, 'B', restored[1]);

    // The chunk is dropped only when neither slot could be read.
    if (! restored[0].loaded && ! restored[1].loaded)
        return;

    // For example, isStateA="0" with only STATE_A usable: active starts at 1 and moves to 0, and B
    // becomes a copy of A, with A's settings, key and baseline.
    int active = root->getBoolAttribute ("isStateA", true) ? 0 : 1;

    if (! restored[(size_t) active].loaded)
        active = 1 - active;

    if (! restored[(size_t) (1 - active)].loaded)
        restored[(size_t) (1 - active)] = restored[(size_t) active];

    // With no globalBypassOn attribute, the current bypass is kept.
    const bool globalBypass = root->getBoolAttribute ("globalBypassOn", liveBypass (parameters) >= 0.5f);

    {
        const juce::SpinLock::ScopedLockType blobScope (slotStateLock);
        slots[0].blob = restored[0].state;
        slots[1].blob = restored[1].state;
    }

    // The window covers the parameter changes set off by applying the slot and the bypass, so they
    // are not marked dirty; it is closed again once the dirty state has been rebuilt.
    extendIgnoreWindow (300);
    activeSlot.store (active);

    // Any nonzero value turns shortcuts on; the value is written only while bit 1 of ShortcutsFlag
    // is clear.
    const int shortcuts = root->getIntAttribute ("uiShortcutsEnabled", 1);
    auto currentFlag = ShortcutsFlag.load();

    // Bit 1 means the per-user shortcuts file has fixed the setting; the chunk then leaves it.
    while ((currentFlag & 2) == 0 && ! ShortcutsFlag.compare_exchange_weak (currentFlag, shortcuts != 0 ? 1 : 0))
    {
    }

    // A chunk with no UI element leaves the mix level locked.
    if (presetManager != nullptr)
        presetManager->mixLevelLocked.store (ui == nullptr || ui->getBoolAttribute ("mixLevelLocked", true));

    if (ui != nullptr)
        lowerPanelOpen.store (ui->getBoolAttribute ("lowerPanelOpen", false));

    // applySlotState keeps the live bypass, so the chunk's bypass is set explicitly right after
    // it.
    applySlotState (restored[(size_t) active].state);

    if (auto* bypass = parameters.getParameter (zel::ids::bypassOn))
        bypass->setValueNotifyingHost (globalBypass ? 1.0f : 0.0f);

    for (size_t i = 0; i < 2; ++i)
    {
        auto& slot = slots[i];
        setSlotPresetPath ((int) i, restored[i].presetKey);

        // A clean slot loses its mask. A dirty inactive slot keeps its old mask; only the active
        // slot's mask is rebuilt below.
        if (! restored[i].dirty)
            slot.dirtyMask.store (0);

        slot.dirty.store (restored[i].dirty);
        // Every committed slot has a baseline, because readSlot always fills one.
        slot.hasBaseline.store (true);

        for (size_t k = 0; k < slot.baseline.size(); ++k)
            slot.baseline[k].store (restored[i].baseline[k]);
    }

    // With stateRestored set, the first prepare neither fills the slots nor requests the Spread
    // default, and any Spread default already waiting is dropped.
    stateRestored = true;
    spreadDefaultPending.store (false);
    spreadDefaultRequested = true;
    slotsInitialised = true;

    // Rebuilt only now, once the active slot's baseline is in place. The ignore window then closes
    // so that later edits count again.
    recomputeDirty (active);
    ignoreChangesUntilMs.store (0);
    // The editor gets one change message for the whole restored state.
    raiseChange();
}
