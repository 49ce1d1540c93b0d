/*
 * Tests the whole-instance chunk that getStateInformation writes and setStateInformation reads.
 * The chunk uses the framework's binary XML form (four magic bytes, a 32-bit length,
 * NUL-terminated UTF-8) around a ZELStateV2 root. That root holds two base64 slot blobs, STATE_A
 * and STATE_B, and a UI element of per-slot metadata. The helpers turn processors, XML and raw
 * bytes into chunks, and the raw ones let tests insert text that no framework string would carry.
 * TwoSlotSource builds a source worth restoring, and Snapshot records everything a restore may
 * change. The corrupt, hostile and fuzz tests restore damaged chunks into a target and compare
 * snapshots, checking that each chunk is either applied wholly or leaves the target exactly as it
 * was.
 */
#include "state/StateChunk.h"
#include "parameters/ParameterIds.h"
#include "state/PresetPathLookup.h"
#include "support/HostileXml.h"
#include "support/ProcessorHarness.h"
#include "support/SmallStackThread.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace
{
using zel::test::ProcessorHarness;

juce::MemoryBlock chunkOf (ZELAudioProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

// getXmlFromBinary gives null for bytes it cannot read, and the fuzz test checks for that before
// editing a blob.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& chunk)
{
    return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
}

juce::MemoryBlock chunkFrom (const juce::XmlElement& xml)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (xml, chunk);
    return chunk;
}

void restore (ZELAudioProcessor& processor, const juce::MemoryBlock& chunk)
{
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

/** The framework's binary XML form around any bytes, valid text or not. */
juce::MemoryBlock rawChunk (const std::string& text)
{
    // Writes the header by hand: the length is copied in the machine's byte order and counts the
    // text without its NUL, which is appended after it (size + 1 bytes).
    juce::MemoryBlock chunk ("VC2!", 4);
    const auto length = (juce::uint32) text.size();
    chunk.append (&length, 4);
    chunk.append (text.c_str(), text.size() + 1);
    return chunk;
}

std::string textOf (const juce::MemoryBlock& chunk)
{
    // Skips the 8 header bytes and drops the final NUL, so a 20-byte chunk gives 11 bytes of text;
    // the chunk needs at least 9 bytes.
    return std::string (static_cast<const char*> (chunk.getData()) + 8, chunk.getSize() - 9);
}

/** The chunk with the first occurrence of a text changed byte for byte, so invalid UTF-8 can be
    put where no framework string would carry it. */
juce::MemoryBlock withBytesReplaced (const juce::MemoryBlock& chunk, const std::string& from, const std::string& to)
{
    // The header is rebuilt by rawChunk, so the length field matches the text even when the
    // replacement changes its size.
    auto text = textOf (chunk);
    const auto at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    return rawChunk (text.replace (at, from.size(), to));
}

/** Everything a chunk can change, to tell "all applied" from "nothing changed". */
struct Snapshot
{
    // Normalised 0..1 values in rawValueOrder, so two snapshots compare entry by entry.
    std::vector<float> values;
    int active = 0;
    std::array<juce::MemoryBlock, 2> blobs;
    std::array<juce::String, 2> keys, baselines;
    std::array<bool, 2> dirty {}, hasBaseline {};
    bool lowerPanel = false, mixLock = false;
    int shortcuts = 0;

    static Snapshot of (ZELAudioProcessor& p)
    {
        Snapshot s;

        for (const auto* id : zel::ids::rawValueOrder)
            s.values.push_back (p.parameters.getParameter (id)->getValue());

        s.active = p.activeSlot.load();

        for (int i = 0; i < 2; ++i)
        {
            s.blobs[(size_t) i] =
                juce::MemoryBlock (p.slotStore.slots[(size_t) i].blob); // no copy assignment of empty blocks
            s.keys[(size_t) i] = p.getSlotPresetPath (i);
            // Baselines are kept in their nine-decimal text form, so they compare as exact
            // strings.
            s.baselines[(size_t) i] = p.baselineToString (i);
            s.dirty[(size_t) i] = p.isSlotDirty (i);
            s.hasBaseline[(size_t) i] = p.slotHasBaseline (i);
        }

        s.lowerPanel = p.lowerPanelOpen.load();
        s.mixLock = p.getPresetManager()->mixLevelLocked.load();
        s.shortcuts = p.ShortcutsFlag.load();
        return s;
    }

    // Equal only when every recorded part matches, so any partial apply shows as a difference.
    bool operator== (const Snapshot& o) const
    {
        return values == o.values && active == o.active && blobs == o.blobs && keys == o.keys
            && baselines == o.baselines && dirty == o.dirty && hasBaseline == o.hasBaseline
            && lowerPanel == o.lowerPanel && mixLock == o.mixLock && shortcuts == o.shortcuts;
    }
};

/** A prepared instance with distinct settings in both slots, B active, bypass on, both slots with
    baselines and B dirty. */
struct TwoSlotSource
{
    // Order matters: each baseline is captured before one more change is made, so both slots end
    // dirty, and bypass is set last, while B is active.
    TwoSlotSource()
    {
        h.set (zel::ids::delayTimeMs, 640.0f);
        h.set (zel::ids::delaySyncOn, 0.0f);
        h.set (zel::ids::reverbDamp, 20.0f);
        h.processor.captureBaseline (0);
        h.set (zel::ids::delayFeedback, 85.0f); // A dirty
        h.processor.setSlotPresetPath (0, "Factory/Bass Pulse");
        h.processor.selectSlotB();
        h.set (zel::ids::delayType, 2.0f);
        h.set (zel::ids::outputGain, -3.25f);
        h.processor.captureBaseline (1);
        h.set (zel::ids::delayMix, 12.0f); // B dirty
        h.processor.setSlotPresetPath (1, "Factory/Drum Room Echo");
        h.set (zel::ids::bypassOn, 1.0f);
        h.processor.lowerPanelOpen.store (true);
        // Mix lock off differs from the default of on that a fresh instance writes, so restoring
        // it is visible.
        h.processor.getPresetManager()->mixLevelLocked.store (false);
    }

    ProcessorHarness h;
};

TEST (StateChunk, FreshInstanceWritesTheBinaryXmlLayout)
{
    ZELAudioProcessor fresh;
    const auto chunk = chunkOf (fresh);
    const auto* bytes = static_cast<const char*> (chunk.getData());

    // At least the 8 header bytes plus the NUL.
    ASSERT_GT (chunk.getSize(), 9u);
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // The length field counts everything except the 8 header bytes and the NUL.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) chunk.getSize() - 9u);
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);
    EXPECT_TRUE (juce::String::fromUTF8 (bytes + 8).startsWith (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZELStateV2 isStateA=\"1\""));

    const auto root = xmlOf (chunk);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "ZELStateV2");

    const juce::StringArray rootAttributes { "isStateA", "uiShortcutsEnabled", "globalBypassOn", "pluginVersion",
                                             "zelDampDirectionVersion" };
    // Attribute count and order are checked exactly, not just their presence.
    ASSERT_EQ (root->getNumAttributes(), rootAttributes.size());

    for (int i = 0; i < rootAttributes.size(); ++i)
        EXPECT_EQ (root->getAttributeName (i), rootAttributes[i]);

    EXPECT_EQ (root->getStringAttribute ("uiShortcutsEnabled"), "1");
    EXPECT_EQ (root->getStringAttribute ("globalBypassOn"), "0");
    EXPECT_EQ (root->getStringAttribute ("pluginVersion"), "1.5.4");

    ASSERT_EQ (root->getNumChildElements(), 3);
    EXPECT_EQ (root->getChildElement (0)->getTagName(), "STATE_A");
    EXPECT_EQ (root->getChildElement (1)->getTagName(), "STATE_B");
    EXPECT_EQ (root->getChildElement (2)->getTagName(), "UI");
    // Slot B was never captured, so its blob is empty and its text is only a zero size and the
    // separating dot.
    EXPECT_EQ (root->getChildElement (1)->getAllSubText(), "0.");

    juce::MemoryBlock slotA;
    ASSERT_TRUE (slotA.fromBase64Encoding (root->getChildElement (0)->getAllSubText()));
    const auto tree = xmlOf (slotA);
    ASSERT_NE (tree, nullptr);
    EXPECT_EQ (tree->getTagName(), "ZELParamsV2");
    // 26 parameters are stored per slot, and the bypass is not among them.
    EXPECT_EQ (tree->getNumChildElements(), 26);

    for (auto* param : tree->getChildIterator())
        EXPECT_NE (param->getStringAttribute ("id"), "bypassOn");

    const auto* ui = root->getChildByName ("UI");
    const juce::StringArray uiAttributes { "presetAPath",    "presetBPath",    "presetA",     "presetB",
                                           "lowerPanelOpen", "mixLevelLocked", "dirtyA",      "dirtyB",
                                           "hasBaselineA",   "hasBaselineB",   "baselineA01", "baselineB01" };
    ASSERT_EQ (ui->getNumAttributes(), uiAttributes.size());

    for (int i = 0; i < uiAttributes.size(); ++i)
        EXPECT_EQ (ui->getAttributeName (i), uiAttributes[i]);

    for (const auto* key : { "presetAPath", "presetBPath", "presetA", "presetB" })
        EXPECT_EQ (ui->getStringAttribute (key), "Factory/Default") << key;

    EXPECT_EQ (ui->getStringAttribute ("mixLevelLocked"), "1");
    EXPECT_EQ (ui->getStringAttribute ("hasBaselineA"), "0");

    // Without baselines, both lists are 26 zeros with nine decimals.
    juce::StringArray zeros;

    for (int i = 0; i < 26; ++i)
        zeros.add ("0.000000000");

    EXPECT_EQ (ui->getStringAttribute ("baselineA01"), zeros.joinIntoString (","));
    EXPECT_EQ (ui->getStringAttribute ("baselineB01"), zeros.joinIntoString (","));
}

TEST (StateChunk, BaselinesAreWrittenWithNineDecimals)
{
    ZELAudioProcessor p;
    p.setSlotMetadata (0, "Factory/Default", false, true, std::vector<float> (26, 0.25f));
    EXPECT_TRUE (p.baselineToString (0).startsWith ("0.250000000,0.250000000,"));
}

TEST (StateChunk, RoundTripsBothSlotsBetweenInstances)
{
    TwoSlotSource source;
    auto& from = source.h.processor;
    ASSERT_FALSE (from.isStateAActive());
    ASSERT_TRUE (from.isSlotDirty (0));
    ASSERT_TRUE (from.isSlotDirty (1));

    ZELAudioProcessor copy;
    // The flags differ on each side, so a 0 after restoring shows the chunk's value was taken.
    copy.ShortcutsFlag.store (1);
    from.ShortcutsFlag.store (0);
    restore (copy, chunkOf (from));

    // Compared as normalised values with a 1e-6 tolerance, since they pass through text.
    for (const auto* id : zel::ids::rawValueOrder)
        EXPECT_NEAR (copy.parameters.getParameter (id)->getValue(), from.parameters.getParameter (id)->getValue(),
                     1.0e-6f)
            << id;

    EXPECT_FALSE (copy.isStateAActive());
    // Bypass is not in any slot blob, so it is carried separately in the chunk.
    EXPECT_GT (copy.parameters.getRawParameterValue (zel::ids::bypassOn)->load(), 0.5f);
    EXPECT_TRUE (copy.lowerPanelOpen.load());
    EXPECT_FALSE (copy.getPresetManager()->mixLevelLocked.load());
    EXPECT_EQ (copy.ShortcutsFlag.load(), 0);

    for (int slot = 0; slot < 2; ++slot)
    {
        EXPECT_EQ (copy.getSlotPresetPath (slot), from.getSlotPresetPath (slot)) << slot;
        EXPECT_EQ (copy.isSlotDirty (slot), from.isSlotDirty (slot)) << slot;
        EXPECT_EQ (copy.baselineToString (slot), from.baselineToString (slot)) << slot;
        EXPECT_TRUE (copy.slotHasBaseline (slot));
    }

    // Slot A's settings come back when switching to it.
    copy.selectSlotA();
    EXPECT_FLOAT_EQ (copy.parameters.getRawParameterValue (zel::ids::delayFeedback)->load(), 85.0f);
    EXPECT_GT (copy.parameters.getRawParameterValue (zel::ids::bypassOn)->load(), 0.5f);
}

// Restores a good chunk into the target first, so the snapshot holds a real two-slot state rather
// than defaults that a failed restore might happen to equal.
TEST (StateChunk, CorruptChunksChangeNothing)
{
    TwoSlotSource source;
    const auto good = chunkOf (source.h.processor);
    const auto root = xmlOf (good);

    ZELAudioProcessor target;
    restore (target, good);
    const auto before = Snapshot::of (target);

    // Rewrites each slot's text as a new size prefix followed by the original dot and base64 data,
    // so only the declared size is wrong.
    const auto withSizes = [&] (const char* sizeA, const char* sizeB)
    {
        auto xml = std::make_unique<juce::XmlElement> (*root);

        for (auto [tag, size] : { std::pair { "STATE_A", sizeA }, std::pair { "STATE_B", sizeB } })
        {
            auto* e = xml->getChildByName (tag);
            const auto text = e->getAllSubText();
            e->deleteAllChildElements();
            e->addTextElement (juce::String (size) + text.fromFirstOccurrenceOf (".", true, false));
        }

        return chunkFrom (*xml);
    };

    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto zeroLength = good;
    // Zeroes the 32-bit length field, which is bytes 4 to 7.
    juce::zeromem (static_cast<char*> (zeroLength.getData()) + 4, 4);
    auto wrongCase = std::make_unique<juce::XmlElement> (*root);
    wrongCase->setTagName ("zelStateV2");
    // Built by hand because an XmlElement cannot hold an unclosed tag.
    const juce::String unterminated ("<?xml version=\"1.0\"?> <ZELStateV2 isStateA=\"1\"><STATE_A>");
    juce::MemoryBlock unterminatedChunk ("VC2!", 4);
    const auto length = (juce::uint32) unterminated.getNumBytesAsUTF8();
    unterminatedChunk.append (&length, 4);
    unterminatedChunk.append (unterminated.toRawUTF8(), length + 1);

    juce::String deep;

    // 20000 opening tags with no closing ones.
    for (int i = 0; i < 20000; ++i)
        deep << "<a>";

    juce::MemoryBlock deepChunk ("VC2!", 4);
    const auto deepLength = (juce::uint32) deep.length();
    deepChunk.append (&deepLength, 4);
    deepChunk.append (deep.toRawUTF8(), deepLength + 1);

    // 99999999999 exceeds a 32-bit int, while 60000 fits but is more than the base64 text holds.
    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "0 bytes", {} },
        { "8 bytes", { good.getData(), 8 } },
        { "zero length", zeroLength },
        { "wrong magic", wrongMagic },
        { "unterminated XML", unterminatedChunk },
        { "wrong-case root", chunkFrom (*wrongCase) },
        { "negative blob sizes", withSizes ("-1", "-1") },
        { "huge blob sizes", withSizes ("99999999999", "99999999999") },
        { "sizes the text cannot hold", withSizes ("60000", "60000") },
        { "deeply nested XML", deepChunk },
    };

    for (const auto& [what, chunk] : cases)
    {
        restore (target, chunk);
        EXPECT_TRUE (Snapshot::of (target) == before) << what;
    }
}

/** A chunk from the two-slot source with its XML edited. */
struct EditedChunkTest : ::testing::Test
{
    // Re-reads the source chunk, so calling SetUp again inside a test brings back the unedited
    // XML.
    void SetUp() override { root = xmlOf (chunkOf (source.h.processor)); }

    // Assumes the chunk has a UI element; the test that removes it does not call this afterwards.
    juce::XmlElement& ui() { return *root->getChildByName ("UI"); }

    void restoreEdited() { restore (target, chunkFrom (*root)); }

    TwoSlotSource source;
    std::unique_ptr<juce::XmlElement> root;
    ZELAudioProcessor target;
};

TEST_F (EditedChunkTest, AnUnreadableSlotBecomesACopyOfTheOther)
{
    for (const auto* text : { "", "0.", "-1.AAAA", "nonsense" })
    {
        // Starts each case from the unedited chunk, because the previous case changed root.
        SetUp();
        auto* b = root->getChildByName ("STATE_B");

        // The empty case removes STATE_B entirely; the others replace its text with an empty blob,
        // a negative size, or text with no size at all.
        if (juce::String (text).isEmpty())
            root->removeChildElement (b, true);
        else
        {
            b->deleteAllChildElements();
            b->addTextElement (text);
        }

        restoreEdited();
        EXPECT_TRUE (target.isStateAActive()) << text; // "isStateA" named B, which failed
        EXPECT_EQ (target.getSlotPresetPath (1), target.getSlotPresetPath (0)) << text;
        EXPECT_EQ (target.isSlotDirty (1), target.isSlotDirty (0)) << text;
        EXPECT_EQ (target.baselineToString (1), target.baselineToString (0)) << text;
        // Slot B ends as a copy of A in every part, blob included.
        EXPECT_EQ (target.slotStore.slots[1].blob, target.slotStore.slots[0].blob) << text;
    }
}

TEST_F (EditedChunkTest, BaselineTextThatDoesNotParseComesFromTheSlotSettings)
{
    // Drops the 26th value, so only 25 remain.
    auto tokens = juce::StringArray::fromTokens (ui().getStringAttribute ("baselineB01"), ",", "");
    tokens.remove (25);
    ui().setAttribute ("baselineB01", tokens.joinIntoString (","));
    restoreEdited();

    // The baseline now comes from slot B's own settings, so B, which was dirty in the source, is
    // clean.
    EXPECT_FALSE (target.isSlotDirty (1));
    auto* mix = target.parameters.getParameter (zel::ids::delayMix);
    // Index 7 is compared with delayMix's live value, since B is active.
    EXPECT_FLOAT_EQ (target.getSlotBaselineValue (1, 7), mix->getValue());
}

TEST_F (EditedChunkTest, OldDampDirectionInvertsTheDampBaseline)
{
    // Without the version attribute, the chunk counts as old.
    root->removeAttribute ("zelDampDirectionVersion");
    auto tokens = juce::StringArray::fromTokens (ui().getStringAttribute ("baselineA01"), ",", "");
    // Index 23 is the value inverted: a stored 0.2 reads back as 1 - 0.2 = 0.8.
    tokens.set (23, "0.2");
    ui().setAttribute ("baselineA01", tokens.joinIntoString (","));
    restoreEdited();
    EXPECT_NEAR (target.getSlotBaselineValue (0, 23), 0.8f, 1.0e-6f);
}

TEST_F (EditedChunkTest, KeysAreKeptAsStoredUnlessTheyCouldLeaveThePresetsFolder)
{
    // Five characters longer than zel::maxPresetKeyLength once the prefix is counted.
    const juce::String tooLong = "User/" + juce::String::repeatedString ("x", zel::maxPresetKeyLength);

    // Keys pass unchanged even when empty, spaced, non-ASCII or naming a missing preset; parent
    // steps, absolute or backslash paths, drive letters, control characters and over-long keys
    // become the default key.
    const std::pair<juce::String, juce::String> cases[] {
        { "Factory/Bass Pulse", "Factory/Bass Pulse" },
        { "User/Not Here", "User/Not Here" }, // a project from another computer
        { "", "" },
        { " User/Spaced ", " User/Spaced " },
        { "User/M\xc3\xbcnchen", "User/M\xc3\xbcnchen" },
        { "../x", "Factory/Default" },
        { "../../../etc/passwd", "Factory/Default" },
        { "/etc/passwd", "Factory/Default" },
        { "\\server\\share", "Factory/Default" },
        { "C:/x", "Factory/Default" },
        { "User/a\x01b", "Factory/Default" },
        { tooLong, "Factory/Default" },
    };

    for (const auto& [key, expected] : cases)
    {
        // fromUTF8 turns the literal's raw bytes into characters, so the multi-byte case goes in
        // as text rather than as separate bytes.
        ui().setAttribute ("presetAPath", juce::String::fromUTF8 (key.toRawUTF8()));
        restoreEdited();
        EXPECT_EQ (target.getSlotPresetPath (0), juce::String::fromUTF8 (expected.toRawUTF8())) << key;
    }

    // A key kept as stored and written again is the same key.
    ui().setAttribute ("presetAPath", "User/Not Here");
    restoreEdited();
    const auto again = xmlOf (chunkOf (target));
    EXPECT_EQ (again->getChildByName ("UI")->getStringAttribute ("presetAPath"), "User/Not Here");
}

TEST (StateChunk, HostileChunksChangeNothingEvenOnASmallStack)
{
    // Each restore runs through runOnSmallStack, so handling deeply nested input must fit in a
    // small stack as well as leave the target unchanged.
    TwoSlotSource source;
    const auto good = chunkOf (source.h.processor);
    ZELAudioProcessor target;
    restore (target, good);
    const auto before = Snapshot::of (target);

    // Each edit replaces the first occurrence of slot A's key in the chunk text.
    std::vector<std::pair<std::string, juce::MemoryBlock>> cases {
        { "a key with one flipped byte", withBytesReplaced (good, "Factory/Bass Pulse", "Factory/B\xe1ss Pulse") },
        { "a key with an overlong slash",
          withBytesReplaced (good, "Factory/Bass Pulse",
                             "Factory\xc0\xaf"
                             "Bass Pulse") },
        { "a surrogate in a key", withBytesReplaced (good, "Factory/Bass Pulse", "Factory/&#xD800;") },
    };

    const std::string root ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZELStateV2 isStateA=\"1\">");

    for (const auto& [what, text] : zel::test::deeplyNestedDocuments (root))
        cases.emplace_back (std::string ("deep nesting: ") + what, rawChunk (text));

    // The same nesting inside a slot blob, where the outer chunk is well-formed.
    for (const auto& [what, text] : zel::test::deeplyNestedDocuments ("<ZELParamsV2>"))
    {
        auto xml = xmlOf (good);
        auto* slot = xml->getChildByName ("STATE_A");
        slot->deleteAllChildElements();
        // The nested text goes in as a complete binary XML blob, base64-encoded like a real slot.
        slot->addTextElement (rawChunk (text).toBase64Encoding());
        // With STATE_B gone, slot B would be copied from A, so the nested blob is the only slot
        // data read.
        xml->removeChildElement (xml->getChildByName ("STATE_B"), true);
        cases.emplace_back (std::string ("deep nesting in a slot: ") + what, chunkFrom (*xml));
    }

    for (const auto& [what, chunk] : cases)
    {
        // A structured binding cannot be captured by reference before C++20, so chunk is bound to
        // c.
        zel::test::runOnSmallStack ([&, &c = chunk] { restore (target, c); });
        EXPECT_TRUE (Snapshot::of (target) == before) << what;
    }
}

TEST_F (EditedChunkTest, WithoutUiKeysAreDefaultAndTheMixLockIsOn)
{
    // Set beforehand, so that it still being true shows a missing UI element leaves the panel flag
    // as it was.
    target.lowerPanelOpen.store (true);
    root->removeChildElement (root->getChildByName ("UI"), true);
    restoreEdited();

    EXPECT_TRUE (target.lowerPanelOpen.load());
    EXPECT_TRUE (target.getPresetManager()->mixLevelLocked.load());

    for (int slot = 0; slot < 2; ++slot)
    {
        EXPECT_EQ (target.getSlotPresetPath (slot), "Factory/Default");
        EXPECT_FALSE (target.isSlotDirty (slot));
    }
}

TEST_F (EditedChunkTest, TheShortcutsFileOutranksTheChunk)
{
    // Each case gives the flag before, the uiShortcutsEnabled text in the chunk, and the flag
    // expected after: 3 stays 3, 1 with "true" becomes 0, and 0 with "2" becomes 1.
    const std::tuple<int, const char*, int> cases[] { { 3, "0", 3 }, { 1, "true", 0 }, { 0, "2", 1 } };

    for (const auto& [flag, text, expected] : cases)
    {
        target.ShortcutsFlag.store (flag);
        root->setAttribute ("uiShortcutsEnabled", text);
        restoreEdited();
        EXPECT_EQ (target.ShortcutsFlag.load(), expected) << text;
    }
}

TEST (StateChunk, BlobTextSizesAreParsedStrictly)
{
    // Eight bytes encode as size 8, a dot and the base64 data; data is the part after the dot.
    juce::MemoryBlock blob ("abcdefgh", 8);
    const auto valid = blob.toBase64Encoding();
    const auto data = valid.fromFirstOccurrenceOf (".", false, false);

    // Only an exact decimal size equal to the decoded length passes. A negative, out-of-range,
    // wrong (9), signed, dotless, hexadecimal or empty size fails, as does a 70000 size over
    // 100000 characters of data.
    const std::pair<juce::String, bool> cases[] {
        { valid, true },         { "0.", true },
        { "-1." + data, false }, { "99999999999." + data, false },
        { "9." + data, false },  { "+8." + data, false },
        { "8" + data, false },   { "0x8." + data, false },
        { ".", false },          { "70000." + juce::String::repeatedString ("A", 100000), false },
    };

    for (const auto& [text, accepted] : cases)
    {
        juce::MemoryBlock out;
        EXPECT_EQ (zel::stateChunk::decodeBlobText (text, out), accepted) << text.substring (0, 20);

        // Only the first case is compared byte for byte.
        if (accepted && text == valid)
        {
            EXPECT_EQ (out, blob);
        }
    }
}

// Every trial restores a mutated chunk into a target holding a reference state, a 1234 ms delay
// with sync off. The target is then either found unchanged or checked for a complete, valid state
// before being reset.
TEST (StateChunk, FuzzedChunksApplyWhollyOrNotAtAll)
{
    TwoSlotSource source;
    const auto stored = chunkOf (source.h.processor);
    ZELAudioProcessor fresh;
    const auto freshChunk = chunkOf (fresh);
    const auto storedXml = xmlOf (stored), freshXml = xmlOf (freshChunk);

    ZELAudioProcessor target;
    ProcessorHarness other;
    other.set (zel::ids::delayTimeMs, 1234.0f);
    other.set (zel::ids::delaySyncOn, 0.0f);
    const auto reference = chunkOf (other.processor);
    restore (target, reference);
    const auto start = Snapshot::of (target);

    // A fixed seed makes every run produce the same 3000 chunks.
    juce::Random random (20261214);

    // Byte sequences that are not UTF-8, and markup that nests deeply.
    const std::string invalidText[] { "\xff", "\x80", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe1" };
    // Inserts at any position from the start to just past the end.
    const auto insertedAt = [&] (std::string text, const std::string& insert)
    { return text.insert ((size_t) random.nextInt ((int) text.size() + 1), insert); };
    const auto nesting = [&]
    {
        const char* forms[] { "<a>", "<a x=\"/>\">", "<a>/>", "<!--</a>--><a>", "<![CDATA[</a>]]><a>" };
        // One of five opening forms repeated 1 to 20000 times; the later forms hide closing-tag
        // text in an attribute, a comment or CDATA.
        return zel::test::repeated (forms[random.nextInt (5)], 1 + random.nextInt (20000));
    };

    const auto mutate = [&]() -> juce::MemoryBlock
    {
        // Each mutation starts from either the fresh chunk or the two-slot chunk, chosen at
        // random.
        const bool fromFresh = random.nextBool();
        const auto& good = fromFresh ? freshChunk : stored;
        const auto& goodXml = fromFresh ? freshXml : storedXml;

        // Eight mutation kinds, 0 to 7, chosen evenly; kind 4 falls to the default.
        switch (random.nextInt (8))
        {
            case 5: // invalid UTF-8 anywhere in the text
                return rawChunk (insertedAt (textOf (good), invalidText[random.nextInt (6)]));

            case 6: // deep nesting anywhere in the text
                return rawChunk (insertedAt (textOf (good), nesting()));

            case 7: // invalid UTF-8 or deep nesting inside a slot blob
            {
                juce::XmlElement xml (*goodXml);
                auto* slot = xml.getChildElement (random.nextInt (2));
                juce::MemoryBlock blob;
                blob.fromBase64Encoding (slot->getAllSubText());

                // A blob of 9 bytes or fewer holds no text to edit, as with an empty slot, so the
                // chunk is returned intact.
                if (blob.getSize() <= 9)
                    return good;

                const auto text = textOf (blob);
                const auto changed = insertedAt (text, random.nextBool() ? invalidText[random.nextInt (6)] : nesting());
                slot->deleteAllChildElements();
                slot->addTextElement (rawChunk (changed).toBase64Encoding());
                return chunkFrom (xml);
            }

            case 0: // truncated
                // Keeps a random length from 0 up to one byte short of the whole.
                return { good.getData(), (size_t) random.nextInt ((int) good.getSize()) };

            case 1: // bytes flipped
            {
                auto chunk = good;

                // Flips 1 to 8 bytes, each XORed with a nonzero value so that a flipped byte
                // always changes, unless it is picked twice.
                for (int n = 1 + random.nextInt (8); --n >= 0;)
                    static_cast<char*> (chunk.getData())[random.nextInt ((int) chunk.getSize())] ^=
                        (char) (1 + random.nextInt (255));

                return chunk;
            }

            case 2: // a slot's size changed
            {
                juce::XmlElement xml (*goodXml);
                auto* e = xml.getChildElement (random.nextInt (2));
                const auto text = e->getAllSubText();
                // The sizes are negative, zero, too large for 32 bits, random under 4000, and
                // missing.
                const juce::String sizes[] { "-1", "0", "1", "99999999999", juce::String (random.nextInt (4000)), "" };
                e->deleteAllChildElements();
                e->addTextElement (sizes[random.nextInt (6)] + text.fromFirstOccurrenceOf (".", true, false));
                return chunkFrom (xml);
            }

            case 3: // elements duplicated or removed, in the chunk or inside a slot blob
            {
                juce::XmlElement xml (*goodXml);
                auto* slot = xml.getChildElement (random.nextInt (2));
                juce::MemoryBlock blob;
                blob.fromBase64Encoding (slot->getAllSubText());
                auto inner = xmlOf (blob);
                // Edits the slot blob's own XML half the time when it parses, and otherwise the
                // chunk's top level.
                auto* parent = inner != nullptr && random.nextBool() ? inner.get() : &xml;
                const int n = parent->getNumChildElements();

                if (n > 0)
                {
                    auto* child = parent->getChildElement (random.nextInt (n));

                    if (random.nextBool())
                        parent->addChildElement (new juce::XmlElement (*child));
                    else
                        parent->removeChildElement (child, true);
                }

                // An edited inner tree is re-encoded into the slot so the change reaches the
                // chunk.
                if (parent == inner.get())
                {
                    slot->deleteAllChildElements();
                    slot->addTextElement (chunkFrom (*inner).toBase64Encoding());
                }

                return chunkFrom (xml);
            }

            default: // bytes flipped inside a slot blob
            {
                juce::XmlElement xml (*goodXml);
                auto* slot = xml.getChildElement (random.nextInt (2));
                juce::MemoryBlock blob;
                blob.fromBase64Encoding (slot->getAllSubText());

                if (! blob.isEmpty())
                    static_cast<char*> (blob.getData())[random.nextInt ((int) blob.getSize())] ^=
                        (char) (1 + random.nextInt (255));

                slot->deleteAllChildElements();
                slot->addTextElement (blob.toBase64Encoding());
                return chunkFrom (xml);
            }
        }
    };

    int applied = 0;

    for (int trial = 0; trial < 3000; ++trial)
    {
        const auto chunk = mutate();
        zel::test::runOnSmallStack ([&] { restore (target, chunk); });
        const auto after = Snapshot::of (target);

        // Unchanged means rejected whole, which needs no further checks.
        if (after == start)
            continue;

        ++applied;

        // Applied: a whole state, both slots usable, the live settings those of the active slot.
        juce::MemoryBlock active;
        ASSERT_TRUE (target.getSlotState (target.activeSlot.load(), active)) << trial;
        EXPECT_EQ (active, target.slotStore.slots[(size_t) target.activeSlot.load()].blob) << trial;
        EXPECT_TRUE (target.isValidSlotState (target.slotStore.slots[0].blob)) << trial;
        EXPECT_TRUE (target.isValidSlotState (target.slotStore.slots[1].blob)) << trial;

        // Every parameter stays in the normalised range 0..1.
        for (auto v : after.values)
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << trial;

        for (int slot = 0; slot < 2; ++slot)
        {
            EXPECT_TRUE (target.slotHasBaseline (slot));
            // Each slot's key must pass zel::isSafePresetKey, and each of its 26 baseline values
            // must lie in 0..1.
            EXPECT_TRUE (zel::isSafePresetKey (target.getSlotPresetPath (slot)));

            for (int i = 0; i < 26; ++i)
                ASSERT_TRUE (target.getSlotBaselineValue (slot, i) >= 0.0f
                             && target.getSlotBaselineValue (slot, i) <= 1.0f);
        }

        // Puts the reference state back so the next trial is judged against start again.
        restore (target, reference);
        ASSERT_TRUE (Snapshot::of (target) == start);
    }

    EXPECT_GT (applied, 100); // the mutations also produce chunks that are still usable
}
} // namespace
