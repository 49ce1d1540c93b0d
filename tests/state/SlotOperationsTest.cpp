/*
 * Tests the processor's two-slot store: switching, slot numbers outside 0 and 1, empty slots,
 * blobs that are not slot state, copying, per-slot metadata and reset. SetUp sets a 300 ms delay
 * time with sync off, so slot A's value differs from any value set later in slot B. Throughout,
 * each slot keeps its own settings while the bypass stays with the live state.
 */
#include "parameters/ParameterIds.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
using zel::test::ProcessorHarness;

// Plain value in the parameter's own units (300 ms, not a 0..1 fraction), read through the atomic
// that getRawParameterValue returns.
float plain (ZELAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Binary form from copyXmlToBinary, which is the form the slot-loading calls take.
juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    return blob;
}

struct SlotOperationsTest : ::testing::Test
{
    void SetUp() override
    {
        // Runs the message loop for 40 ms so that default is in place before the settings below
        // are made.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (40); // the Spread default lands
        h.set (zel::ids::delayTimeMs, 300.0f);
        h.set (zel::ids::delaySyncOn, 0.0f);
    }

    ProcessorHarness h;
    ZELAudioProcessor& p = h.processor;
};

TEST_F (SlotOperationsTest, SwitchingKeepsEachSlotsSettingsAndTheLiveBypass)
{
    p.selectSlotB();
    ASSERT_FALSE (p.isStateAActive());
    // The first switch to B has already given slot B a baseline.
    EXPECT_TRUE (p.slotHasBaseline (1));
    h.set (zel::ids::delayTimeMs, 900.0f);
    h.set (zel::ids::bypassOn, 1.0f);

    p.selectSlotA();
    EXPECT_TRUE (p.isStateAActive());
    EXPECT_FLOAT_EQ (plain (p, zel::ids::delayTimeMs), 300.0f);
    // Bypass set while B was active is still on in A, because it is not part of a slot.
    EXPECT_FLOAT_EQ (plain (p, zel::ids::bypassOn), 1.0f);

    p.selectSlotB();
    EXPECT_FLOAT_EQ (plain (p, zel::ids::delayTimeMs), 900.0f);
}

TEST_F (SlotOperationsTest, SelectingASlotOutsideTheTwoSelectsTheNearestOne)
{
    p.selectSlotB();
    h.set (zel::ids::delayTimeMs, 900.0f);

    // Negative numbers pick A and numbers above 1 pick B, down to INT_MIN and up to INT_MAX.
    const std::pair<int, bool> cases[] { { -1, true }, { 2, false }, { INT_MIN, true }, { INT_MAX, false } };

    for (const auto& [slot, expectA] : cases)
    {
        p.selectSlot (slot);
        EXPECT_EQ (p.isStateAActive(), expectA) << slot;
        EXPECT_FLOAT_EQ (plain (p, zel::ids::delayTimeMs), expectA ? 300.0f : 900.0f) << slot;
        // After each switch, both stored blobs must still parse as slot state.
        EXPECT_TRUE (p.isValidSlotState (p.slotStore.slots[0].blob) && p.isValidSlotState (p.slotStore.slots[1].blob))
            << slot;
    }
}

TEST_F (SlotOperationsTest, SwitchingToAnEmptySlotKeepsTheOldOneActiveButCapturesIt)
{
    {
        const juce::SpinLock::ScopedLockType scope (p.slotStore.slotStateLock);
        p.slotStore.slots[1].blob.reset();
        p.slotStore.slots[0].blob.reset();
    }

    p.selectSlotB();
    // B has no blob to load, so A stays active, yet slot 0 now holds A's captured state.
    EXPECT_TRUE (p.isStateAActive());
    EXPECT_TRUE (p.isValidSlotState (p.slotStore.slots[0].blob));

    const auto before = p.slotStore.slots[0].blob;
    p.selectSlotA(); // already active: nothing
    EXPECT_EQ (p.slotStore.slots[0].blob, before);
}

TEST_F (SlotOperationsTest, BlobsWithoutDetuneLoadWithDetuneOff)
{
    // Detune is at 40 before capture, so a 0 after loading shows the missing element means off
    // rather than the live value.
    h.set (zel::ids::delayDetune, 40.0f);
    juce::MemoryBlock blob;
    ASSERT_TRUE (p.getSlotState (0, blob));
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    xml->removeChildElement (xml->getChildByAttribute ("id", zel::ids::delayDetune), true);

    ASSERT_TRUE (p.loadSlotState (0, blobOf (*xml)));
    EXPECT_FLOAT_EQ (plain (p, zel::ids::delayDetune), 0.0f);
}

TEST_F (SlotOperationsTest, ForeignBlobsAreRejectedEverywhere)
{
    const juce::MemoryBlock foreign = blobOf (juce::XmlElement ("SomethingElse"));
    const auto before = p.slotStore.slots[1].blob;

    // An empty block is rejected, as is a foreign root.
    EXPECT_FALSE (p.isValidSlotState (foreign));
    EXPECT_FALSE (p.isValidSlotState ({}));
    EXPECT_FALSE (p.loadSlotState (1, foreign));
    EXPECT_FALSE (p.applySlotState (foreign));
    EXPECT_EQ (p.slotStore.slots[1].blob, before);
}

TEST_F (SlotOperationsTest, CopyAndMetadata)
{
    EXPECT_TRUE (p.copySlot (1, 1));
    EXPECT_TRUE (p.copySlot (7, 1)); // 7 addresses B

    {
        const juce::SpinLock::ScopedLockType scope (p.slotStore.slotStateLock);
        p.slotStore.slots[1].blob.reset();
    }

    // With slot B's blob gone, copying from it fails.
    EXPECT_FALSE (p.copySlot (1, 0));

    // Slot -3 means A and a blank path becomes the default key; only ten baseline values of 2.0
    // are given.
    p.setSlotMetadata (-3, "  ", true, true, std::vector<float> (10, 2.0f));
    EXPECT_EQ (p.getSlotPresetPath (0), "Factory/Default");
    EXPECT_TRUE (p.isSlotDirty (0));
    EXPECT_FLOAT_EQ (p.getSlotBaselineValue (0, 9), 1.0f); // clamped
    EXPECT_FLOAT_EQ (p.getSlotBaselineValue (0, 40),
                     p.parameters.getParameter (zel::ids::delayDetune)->getValue()); // from the live value

    // A path with no matching preset becomes the default key, and clearing the dirty flag zeroes
    // dirtyMask.
    p.setSlotMetadata (0, "Factory/No Such Preset", false, true, {});
    EXPECT_EQ (p.getSlotPresetPath (0), "Factory/Default");
    EXPECT_FALSE (p.isSlotDirty (0));
    EXPECT_EQ (p.slotStore.slots[0].dirtyMask.load(), 0u);
}

TEST_F (SlotOperationsTest, ResetRestoresDefaultsButNotTheBypass)
{
    h.set (zel::ids::bypassOn, 1.0f);
    p.setSlotPresetPath (0, "Factory/Bass Pulse");
    ASSERT_TRUE (p.resetSlotToDefaults (0));

    auto* time = p.parameters.getParameter (zel::ids::delayTimeMs);
    EXPECT_FLOAT_EQ (time->getValue(), time->getDefaultValue());
    EXPECT_FLOAT_EQ (plain (p, zel::ids::bypassOn), 1.0f);
    EXPECT_TRUE (p.slotHasBaseline (0));
    EXPECT_EQ (p.getSlotPresetPath (0), "Factory/Default");

    // Marks B as dirty with a baseline first, so that resetting the inactive slot visibly clears
    // both.
    p.setSlotMetadata (1, "Factory/Default", true, true, {});
    ASSERT_TRUE (p.resetSlotToDefaults (1));
    EXPECT_FALSE (p.slotHasBaseline (1));
    EXPECT_FALSE (p.isSlotDirty (1));
}
} // namespace
