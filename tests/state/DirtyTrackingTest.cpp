/*
 * Tests that a slot turns dirty only when a parameter differs from its captured baseline at that
 * parameter's own rounding. The fixture builds a baseline in one store and restores it into
 * another from a chunk, so slot 0 starts clean. In each test, h.set changes a value, and h.update
 * runs the check and counts change notifications. Further cases cover the dirty mask's bit per
 * parameter, bypass, slots with no baseline, the ignore window and its millisecond wrap, the
 * default Spread and the rounding helpers.
 */
#include "parameters/ParameterIds.h"
#include "state/DirtyCompare.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"
#include "support/SlotStoreHost.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::ProcessorHarness;

// Runs the message loop for up to ms milliseconds, 80 by default, so asynchronous work lands
// before the next check.
void pump (int ms = 80)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** A store restored from a chunk whose active slot has Rate 1 Hz, Decay 4 s and Level 0 dB in
    its baseline. */
struct DirtyTrackingTest : ::testing::Test
{
    void SetUp() override
    {
        zel::test::SlotStoreHost source;
        source.set (zel::ids::delayRateHz, 1.0f);
        source.set (zel::ids::reverbDecay, 4.0f);
        source.set (zel::ids::outputGain, 0.0f);
        source.store.captureBaseline (0);
        juce::MemoryBlock chunk;
        source.store.writeChunk (chunk);
        h.store.readChunk (chunk.getData(), (int) chunk.getSize());
        // Updates and then zeroes the count, so each test counts only the notifications it causes.
        h.update();
        h.changes = 0;
    }

    void set (const char* id, float plain) { h.set (id, plain); }

    zel::test::SlotStoreHost h;
    zel::SlotStore& processor = h.store;
};

TEST_F (DirtyTrackingTest, ParametersDifferAtTheirOwnResolution)
{
    struct Case
    {
        const char* id;
        int bit;
        float baseline, clean, dirty;
    };

    // Rate and Decay compare in whole units: 1.4 and 0.6 round to the baseline 1, and 1.6 rounds
    // to 2; 3.6 rounds to 4, and 4.6 to 5. Output gain compares in hundredths: 0.004 rounds to
    // 0.00, and 0.006 to 0.01.
    const Case cases[] {
        { zel::ids::delayRateHz, 19, 1.0f, 1.4f, 1.6f },
        { zel::ids::delayRateHz, 19, 1.0f, 0.6f, 1.6f },
        { zel::ids::reverbDecay, 22, 4.0f, 3.6f, 4.6f },
        { zel::ids::outputGain, 1, 0.0f, 0.004f, 0.006f },
    };

    for (const auto& c : cases)
    {
        set (c.id, c.clean);
        EXPECT_FALSE (processor.isSlotDirty (0)) << c.id << " " << c.clean;
        set (c.id, c.dirty);
        EXPECT_TRUE (processor.isSlotDirty (0)) << c.id << " " << c.dirty;
        // A single parameter off its baseline sets only its own bit in the mask.
        EXPECT_EQ (processor.slots[0].dirtyMask.load(), 1u << c.bit) << c.id;
        set (c.id, c.baseline);
        EXPECT_FALSE (processor.isSlotDirty (0)) << c.id;
    }
}

TEST_F (DirtyTrackingTest, ReturningToTheBaselineSendsExactlyOneChange)
{
    set (zel::ids::delayRateHz, 1.6f);
    h.update();
    ASSERT_TRUE (processor.isSlotDirty (0));
    h.changes = 0;

    // 1.3 already rounds back to the baseline, and the two updates that follow must between them
    // send one notification, not one per update.
    set (zel::ids::delayRateHz, 1.3f);
    set (zel::ids::delayRateHz, 1.0f);
    h.update();
    h.update();

    EXPECT_FALSE (processor.isSlotDirty (0));
    EXPECT_EQ (processor.slots[0].dirtyMask.load(), 0u);
    EXPECT_EQ (h.changes, 1);
}

TEST_F (DirtyTrackingTest, BypassNeverMakesASlotDirty)
{
    // Turning bypass on leaves the mask at zero.
    set (zel::ids::bypassOn, 1.0f);
    h.update();
    EXPECT_FALSE (processor.isSlotDirty (0));
    EXPECT_EQ (processor.slots[0].dirtyMask.load(), 0u);
}

TEST_F (DirtyTrackingTest, ChangesInsideAnIgnoreWindowAreCaughtUpOnTheNextTick)
{
    // Opens a window of 10000 ms, and the change made inside it is not counted yet.
    processor.extendIgnoreWindow (10000);
    set (zel::ids::delayMix, 77.0f);
    EXPECT_FALSE (processor.isSlotDirty (0));

    // Zero means no window, as the wrap test's first case shows, so the next update picks up the
    // missed change.
    processor.ignoreChangesUntilMs.store (0);
    h.update();
    EXPECT_TRUE (processor.isSlotDirty (0));
}

TEST (DirtyTracking, ASlotWithoutBaselineNeverBecomesDirty)
{
    zel::test::SlotStoreHost h;
    // Without a captured baseline there is nothing for the values to differ from.
    ASSERT_FALSE (h.store.slotHasBaseline (0));
    h.host.parameters.getParameter (zel::ids::delayFeedback)->setValueNotifyingHost (0.9f);
    h.update();
    EXPECT_FALSE (h.store.isSlotDirty (0));
}

TEST (DirtyTracking, SpreadDefaultFollowsTheOutputsUnlessAStateWasRestored)
{
    // One output expects a Spread of 0 ms, and two outputs expect 10 ms.
    for (const auto& [outputs, expected] : { std::pair { 1, 0.0f }, std::pair { 2, 10.0f } })
    {
        ProcessorHarness h (48000.0, 512, outputs, outputs);
        const auto* spread = h.processor.parameters.getRawParameterValue (zel::ids::delaySpreadMs);
        // The default is set asynchronously, so the loop runs until it appears.
        zel::test::runMessageLoopUntil ([&, e = expected] { return spread->load() == e; });
        EXPECT_FLOAT_EQ (spread->load(), expected) << outputs;
    }

    // A state restored between the first prepare and the first tick keeps its own Spread.
    ProcessorHarness source;
    source.set (zel::ids::delaySpreadMs, 33.0f);
    juce::MemoryBlock chunk;
    source.processor.getStateInformation (chunk);

    ProcessorHarness restored;
    // The state is restored before prepareToPlay, with the loop pumped on either side, and the
    // restored 33 ms must survive the default.
    restored.processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    pump();
    restored.processor.prepareToPlay (48000.0, 512);
    pump();
    EXPECT_FLOAT_EQ (restored.processor.parameters.getRawParameterValue (zel::ids::delaySpreadMs)->load(), 33.0f);
}

TEST (DirtyTracking, ComparisonRoundsToWholeUnitsExceptTheGains)
{
    // Halves round to even, so 2.5 goes to 2 but 3.5 goes to 4; input gain rounds to hundredths,
    // so 0.126 goes to 0.13.
    EXPECT_EQ (zel::dirtyCompare::quantiseForCompare (zel::ids::delayMix, 2.5), 2.0); // halves to even
    EXPECT_EQ (zel::dirtyCompare::quantiseForCompare (zel::ids::clipMode, 1.4), 1.0);
    EXPECT_EQ (zel::dirtyCompare::quantiseForCompare (zel::ids::tubeMix, 3.5), 4.0);
    EXPECT_DOUBLE_EQ (zel::dirtyCompare::quantiseForCompare (zel::ids::inputGain, 0.126), 0.13);
    // For an id with no parameter, normalised values are compared within a tolerance that lies
    // between 5e-7 and 1e-5.
    EXPECT_TRUE (zel::dirtyCompare::normalisedValuesEqual (nullptr, "unknown", 0.5f, 0.5000005f));
    EXPECT_FALSE (zel::dirtyCompare::normalisedValuesEqual (nullptr, "unknown", 0.5f, 0.50001f));
}
} // namespace

// The cases agree with comparing the signed 32-bit difference until − now. For until 40 and now
// 0xFFFFFFF0 the difference is +56, so it is inside; for until 0xFFFFFFF0 and now 5 it is −21, so
// it is outside.
TEST (DirtyTrackingIgnoreWindow, HoldsAcrossTheMillisecondCounterWrap)
{
    const struct
    {
        uint32_t until, now;
        bool inside;
    } cases[] {
        { 0, 5, false }, // no window
        { 1000, 900, true },
        { 1000, 1000, false },
        { 1000, 1100, false },
        { 0xFFFFFFF0u, 5, false }, // the window ended just before the counter wrapped
        { 40, 0xFFFFFFF0u, true }, // a window set just before the wrap ends after it
        { 0xFFFFFFF0u, 0xFFFFFF00u, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zel::SlotStore::isInsideIgnoreWindow (c.until, c.now), c.inside) << c.until << " " << c.now;
}
