/*
 * Runs the processor through ProcessorHarness on blocks of noise and sines and checks whole-block
 * behaviour. A block longer than the capacity must give the same result as capacity-sized pieces.
 * The tests also cover the limiter modes and ceiling, bit-exact bypass once its ramp ends, and
 * finite output despite non-finite parameters or input. Further checks are no allocation inside
 * processBlock, a mono input reaching both outputs, empty or unprepared calls changing nothing,
 * and the dry level of the equal-power mix. Each test builds its own harness.
 */
#include "parameters/ParameterIds.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::ProcessorHarness;

// Compares by exact float equality over a's channels and samples, so b must be at least that
// large; used where results must match bit for bit.
bool buffersEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;

    return true;
}

TEST (BlockProcessing, OverlongBlocksEqualTheirPieces)
{
    ProcessorHarness whole;
    ProcessorHarness pieces;
    // 70000 = 32768 + 32768 + 4464, the same split that the pieces loop below makes by hand.
    auto input = ProcessorHarness::makeNoise (2, 70000, 0.5f);
    auto wholeOut = input;
    auto piecesOut = input;

    const int countBefore = whole.processor.outputMeters.updateCount.load();
    whole.processor.processBlock (wholeOut, whole.midi);
    // Three meter updates show the long block was handled as three pieces.
    EXPECT_EQ (whole.processor.outputMeters.updateCount.load() - countBefore, 3);

    int start = 0;

    for (const int length : { 32768, 32768, 4464 })
    {
        // The view shares piecesOut's memory, so each piece is processed in place and piecesOut
        // ends up holding the whole result.
        juce::AudioBuffer<float> view (piecesOut.getArrayOfWritePointers(), 2, start, length);
        pieces.processor.processBlock (view, pieces.midi);
        start += length;
    }

    EXPECT_TRUE (buffersEqual (wholeOut, piecesOut));
}

TEST (BlockProcessing, BlockCapacityCoversTheAnnouncedMaximum)
{
    // The capacity is 32768 for a 512-sample maximum and grows to 65536 when 65536 is announced.
    EXPECT_EQ (ProcessorHarness (48000.0, 512).processor.getBlockCapacity(), 32768);
    EXPECT_EQ (ProcessorHarness (48000.0, 65536).processor.getBlockCapacity(), 65536);
}

TEST (BlockProcessing, SafeLimiterHoldsTheCeilingUpToPlus12dBFS)
{
    // 3.98 is about +12 dBFS (20 log10 3.98 ≈ 12.0); even then every output sample must stay at or
    // below 0.99965.
    for (const float amplitude : { 1.0f, 2.0f, 3.98f })
    {
        ProcessorHarness h;
        // With delayMix at 0 the equal-power mix passes the dry signal at full level.
        h.set (zel::ids::delayMix, 0.0f);
        auto signal = ProcessorHarness::makeSignal (
            2, 48000, [amplitude] (int, int i) { return amplitude * std::sin (0.05f * (float) i); });
        h.process (signal);

        EXPECT_LE (signal.getMagnitude (0, signal.getNumSamples()), 0.99965f) << amplitude;
    }
}

TEST (BlockProcessing, LimiterModesPeakAtTheThresholdOrPassThrough)
{
    const std::pair<float, std::pair<float, float>> cases[] {
        { 0.0f, { 1.9f, 2.1f } }, // OFF: the overload passes
        { 1.0f, { 0.9985f, 0.99966f } }, // SAFE: peaks sit at the -0.01 dBFS threshold
        { 2.0f, { 0.9985f, 0.99966f } }, // AGGRO
    };

    for (const auto& [mode, range] : cases)
    {
        ProcessorHarness h;
        h.set (zel::ids::delayMix, 0.0f);
        h.set (zel::ids::clipMode, mode);
        auto signal = ProcessorHarness::makeSignal (
            2, 48000,
            [] (int, int i) { return 2.0f * std::sin (2.0f * 3.14159265f * 1000.0f * (float) i / 48000.0f); });
        h.process (signal);

        // Only the second half, samples 24000 to 48000, is measured, leaving out the limiter's
        // onset.
        const float peak = signal.getMagnitude (0, 24000, 24000);
        EXPECT_GE (peak, range.first) << mode;
        EXPECT_LE (peak, range.second) << mode;
    }
}

TEST (BlockProcessing, BypassReturnsTheInputBitExactlyOnceItsRampEnds)
{
    ProcessorHarness h;
    h.set (zel::ids::inputGain, 12.0f);
    h.set (zel::ids::outputGain, -6.0f);
    h.set (zel::ids::tubeMix, 80.0f);
    // A warm-up with gain, output and tube settings changed, so the bypassed block starts from a
    // sounding state; the buffer is a temporary.
    h.process (*std::make_unique<juce::AudioBuffer<float>> (ProcessorHarness::makeNoise (2, 4800, 0.3f)));

    h.set (zel::ids::bypassOn, 1.0f);
    const auto input = ProcessorHarness::makeNoise (2, 9600, 0.3f, 7);
    auto output = input;
    h.process (output);

    // 25 ms at 48 kHz is 1200 samples; from there on the output is the input itself, also in the
    // rest of the block in which the ramp ends.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 1200; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i)) << ch << " " << i;

    // Inside the ramp the output still differs from the input, so the bit-exact check above is not
    // trivially met.
    EXPECT_NE (output.getSample (0, 10), input.getSample (0, 10));
}

TEST (BlockProcessing, NonFiniteParametersNeverReachTheAudio)
{
    ProcessorHarness h;

    // Every id in rawValueOrder gets NaN, then infinity, as its normalised value; the output must
    // stay finite in both passes.
    for (const auto* id : zel::ids::rawValueOrder)
        h.setNormalised (id, std::numeric_limits<float>::quiet_NaN());

    auto signal = ProcessorHarness::makeNoise (2, 4096, 0.5f);
    h.process (signal);
    EXPECT_TRUE (ProcessorHarness::allFinite (signal));

    for (const auto* id : zel::ids::rawValueOrder)
        h.setNormalised (id, std::numeric_limits<float>::infinity());

    signal = ProcessorHarness::makeNoise (2, 4096, 0.5f);
    h.process (signal);
    EXPECT_TRUE (ProcessorHarness::allFinite (signal));
}

TEST (BlockProcessing, OneNonFiniteInputSampleDoesNotPoisonLaterBlocks)
{
    for (const float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        ProcessorHarness h;
        auto first = ProcessorHarness::makeNoise (2, 512, 0.5f);
        first.setSample (0, 100, poison);
        // For infinity this puts a negative infinity on the right channel; for NaN it stays NaN.
        first.setSample (1, 200, -poison);
        h.process (first);

        auto next = ProcessorHarness::makeNoise (2, 48000, 0.5f, 3);
        h.process (next);
        EXPECT_TRUE (ProcessorHarness::allFinite (next));
        // A magnitude above 0.1 shows the later block was not simply silenced to get rid of the
        // bad sample.
        EXPECT_GT (next.getMagnitude (0, 0, next.getNumSamples()), 0.1f);
    }
}

TEST (BlockProcessing, ProcessingAllocatesNothing)
{
    ProcessorHarness h;
    auto signal = ProcessorHarness::makeNoise (2, 24000, 0.5f);
    auto longBlock = ProcessorHarness::makeNoise (2, 70000, 0.5f);
    size_t allocations = 0;

    const auto countWhileProcessing = [&] (juce::AudioBuffer<float>& buffer)
    {
        // Only allocations made while this counter is alive, that is during processBlock, are
        // added to the total.
        const zel::test::ScopedAllocationCounter counter;
        h.processor.processBlock (buffer, h.midi);
        allocations += counter.allocations();
    };

    // Every path: the character stage, tube, ducking, bypass in and out, limiter modes, a style
    // change, and a block longer than the capacity.
    h.processor.characterStageOn = true;
    h.set (zel::ids::tubeMix, 50.0f);
    h.set (zel::ids::clipMode, 2.0f);
    h.set (zel::ids::delayDuck, 100.0f);
    countWhileProcessing (signal);
    h.set (zel::ids::bypassOn, 1.0f);
    countWhileProcessing (signal);
    countWhileProcessing (signal);
    h.set (zel::ids::bypassOn, 0.0f);
    h.set (zel::ids::reverbMode, 4.0f);
    h.set (zel::ids::clipMode, 0.0f);
    countWhileProcessing (signal);
    // 70000 samples exceeds the capacity, so the internal split is covered as well.
    countWhileProcessing (longBlock);

    EXPECT_EQ (allocations, 0u);
}

TEST (BlockProcessing, MonoInputFeedsBothOutputChannels)
{
    // One input and two output channels; the signal's right channel is zero, so the right output
    // can only come from the left input.
    ProcessorHarness h (48000.0, 512, 1, 2);
    auto signal = ProcessorHarness::makeSignal (
        2, 4800, [] (int ch, int i) { return ch == 0 ? 0.3f * std::sin (0.01f * (float) i) : 0.0f; });
    h.process (signal);

    // Starts at 2000 to leave out the onset and samples every 97th point, allowing 1e-3 between
    // the two sides.
    for (int i = 2000; i < 4800; i += 97)
        EXPECT_NEAR (signal.getSample (1, i), signal.getSample (0, i), 1.0e-3f);
}

TEST (BlockProcessing, EmptyBlocksAndUnpreparedProcessorsTouchNothing)
{
    ProcessorHarness h;
    const int count = h.processor.outputMeters.updateCount.load();
    const auto sequence = h.processor.transport.sequence.load();

    // Zero samples: neither the meter count nor the transport sequence may change.
    juce::AudioBuffer<float> empty (2, 0);
    h.processor.processBlock (empty, h.midi);
    EXPECT_EQ (h.processor.outputMeters.updateCount.load(), count);
    EXPECT_EQ (h.processor.transport.sequence.load(), sequence);

    // Never prepared, so processBlock must leave the buffer bit-identical to its copy.
    ZELAudioProcessor unprepared;
    auto signal = ProcessorHarness::makeNoise (2, 512, 0.5f);
    const auto copy = signal;
    unprepared.processBlock (signal, h.midi);
    EXPECT_TRUE (buffersEqual (signal, copy));
}

TEST (BlockProcessing, DryLevelFollowsTheEqualPowerMix)
{
    ProcessorHarness h;
    h.set (zel::ids::delayMix, 25.0f);
    h.set (zel::ids::clipMode, 0.0f);
    auto signal = ProcessorHarness::makeSignal (
        2, 48000, [] (int, int i) { return 0.25f * std::sin (2.0f * 3.14159265f * 1000.0f * (float) i / 48000.0f); });
    // Clip mode 0 lets the 0.25 sine through unlimited, so only the dry gain of the 25 % mix sets
    // the measured level.
    h.process (signal);

    // cos (25 % of a quarter turn) = 0.92388, measured before the first repeat arrives.
    EXPECT_NEAR (signal.getMagnitude (0, 4000, 7000), 0.25f * 0.92388f, 0.004f);
}
} // namespace
