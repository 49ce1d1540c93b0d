/*
 * Checks what the processor publishes after each block for the display: a transport snapshot (play
 * state, delay period, phase within that period, stale-after time) read through a sequence
 * counter, and output meters that hold each channel's peak in decibels. A fake play head reports a
 * chosen tempo, ppq, sample time and play state. The harness processes a block, and the test then
 * reads the snapshot or the meter atomics.
 */
#include "dsp/DspMath.h"
#include "parameters/ParameterIds.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::ProcessorHarness;

// Returns the info the test filled in, or no position at all once reportsPosition is cleared.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        return reportsPosition ? juce::Optional<PositionInfo> (info) : juce::nullopt;
    }

    PositionInfo info;
    bool reportsPosition = true;
};

struct Expected
{
    const char* what;
    bool sync;
    float timeMs;
    int note;
    int type;
    std::optional<double> bpm;
    std::optional<double> ppq;
    std::optional<juce::int64> samples;
    bool playing;
    double period;
    double phase;
};

TEST (TransportSnapshot, PublishesPeriodAndPhase)
{
    // Worked rows: at 120 bpm a beat is 500 ms, so ppq 2.25 lies 0.25 into it. The 60000 samples
    // are 1.25 s, which is 2.5 periods of 500 ms and so phase 0.5. Ppq -0.3 wraps to 0.7. Type 2
    // holds the time within 30..250 ms. With no bpm reported, 120 is used. At 90 bpm a dotted
    // eighth is 0.75 x 666.7 = 500 ms, and ppq 3.0 is exactly four of them.
    const Expected cases[] {
        { "sync 1/4 at 120 bpm, ppq 2.25", true, 250, 5, 4, 120.0, 2.25, {}, true, 500.0, 0.25 },
        { "free 500 ms at 1.25 s", false, 500, 5, 4, 120.0, {}, 60000, true, 500.0, 0.5 },
        { "negative ppq in pre-roll", true, 250, 5, 4, 120.0, -0.3, {}, true, 500.0, 0.7 },
        { "Slap limits a long time", false, 400, 5, 2, {}, {}, {}, false, 250.0, 0.0 },
        { "Slap limits a short time", false, 10, 5, 2, {}, {}, {}, false, 30.0, 0.0 },
        { "no tempo reported: 120 bpm", true, 250, 14, 4, {}, {}, {}, false, 4000.0, 0.0 },
        { "90 bpm dotted eighth", true, 250, 7, 4, 90.0, 3.0, {}, true, 500.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        ProcessorHarness h;
        FakePlayHead playHead;
        playHead.info.setBpm (c.bpm);
        playHead.info.setPpqPosition (c.ppq);
        playHead.info.setTimeInSamples (c.samples);
        playHead.info.setIsPlaying (c.playing);
        h.processor.setPlayHead (&playHead);

        h.set (zel::ids::delaySyncOn, c.sync ? 1.0f : 0.0f);
        h.set (zel::ids::delayTimeMs, c.timeMs);
        h.set (zel::ids::delayNote, (float) c.note);
        h.set (zel::ids::delayType, (float) c.type);

        auto block = ProcessorHarness::makeNoise (2, 512, 0.1f);
        h.process (block);

        const auto values = h.processor.transport.read();
        ASSERT_TRUE (values.has_value()) << c.what;
        EXPECT_EQ (values->isPlaying, c.playing) << c.what;
        EXPECT_NEAR (values->delayPeriodMs, c.period, 1.0e-6) << c.what;
        EXPECT_NEAR (values->phase, c.phase, 1.0e-9) << c.what;
        EXPECT_GE (values->phase, 0.0) << c.what;
        EXPECT_LT (values->phase, 1.0) << c.what;
        // playHead is declared after h and is destroyed first, so the processor must stop pointing
        // at it before the iteration ends.
        h.processor.setPlayHead (nullptr);
    }
}

TEST (TransportSnapshot, StaleTimeCoversThreeBlocks)
{
    // Three 512-sample blocks at 48 kHz last only 32 ms, so 250 ms is published. Three 8192-sample
    // blocks at 44.1 kHz last about 557 ms, and that longer time is published instead.
    ProcessorHarness at48 (48000.0, 512);
    auto block = ProcessorHarness::makeNoise (2, 512, 0.1f);
    at48.process (block);
    EXPECT_DOUBLE_EQ (at48.processor.transport.read()->staleAfterMs, 250.0);

    ProcessorHarness at44 (44100.0, 8192);
    auto longBlock = ProcessorHarness::makeNoise (2, 8192, 0.1f);
    at44.process (longBlock);
    EXPECT_NEAR (at44.processor.transport.read()->staleAfterMs, 3.0 * 8192.0 * 1000.0 / 44100.0, 1.0e-9);
}

TEST (TransportSnapshot, NoPositionMeansStoppedAtPhaseZero)
{
    ProcessorHarness h;
    FakePlayHead playHead;
    playHead.reportsPosition = false;
    h.processor.setPlayHead (&playHead);
    auto block = ProcessorHarness::makeNoise (2, 512, 0.1f);
    h.process (block);

    const auto values = h.processor.transport.read();
    EXPECT_FALSE (values->isPlaying);
    EXPECT_EQ (values->phase, 0.0);
    EXPECT_EQ (h.processor.transport.hostBpm, 120.0);
    h.processor.setPlayHead (nullptr);
}

TEST (TransportSnapshot, ReadsSkipAPublicationInProgress)
{
    zel::TransportSnapshot snapshot;
    // An odd sequence marks a publication under way, so read returns nothing. An even one lets
    // read return the values.
    snapshot.sequence.store (1);
    EXPECT_FALSE (snapshot.read().has_value());
    snapshot.sequence.store (2);
    EXPECT_TRUE (snapshot.read().has_value());
}

TEST (OutputMeters, ShowPeakLevelsInDecibels)
{
    ProcessorHarness h;
    h.set (zel::ids::clipMode, 0.0f);

    auto silence = juce::AudioBuffer<float> (2, 512);
    silence.clear();
    h.process (silence);
    EXPECT_FLOAT_EQ (h.processor.outputMeters.levelDb[0].load(), -100.0f);
    EXPECT_FLOAT_EQ (h.processor.outputMeters.levelDb[1].load(), -100.0f);

    const int count = h.processor.outputMeters.updateCount.load();
    // With the delay mix at 0 and clip mode 0 (limiter off), the 0.5-amplitude tone peaks at 0.5,
    // which is about -6.02 dB.
    h.set (zel::ids::delayMix, 0.0f);
    auto tone = ProcessorHarness::makeSignal (
        2, 48000, [] (int, int i) { return 0.5f * std::sin (2.0f * 3.14159265f * 1000.0f * (float) i / 48000.0f); });
    h.process (tone);
    EXPECT_NEAR (h.processor.outputMeters.levelDb[0].load(), 20.0f * std::log10 (0.5f), 0.1f);
    // 94 matches one update per 512-sample block over 48000 samples, with the last block partial
    // (48000 / 512 = 93.75).
    EXPECT_EQ (h.processor.outputMeters.updateCount.load() - count, 94);
}

// After every block the levels are the peaks of what that block put out, channel by channel,
// whichever stage acted last: the limiter at rest or at work, an output gain, the bypass crossfade,
// the bypassed input itself; on a mono output the second level stays at -100.
TEST (OutputMeters, FollowEachChannelsOutputPeakWhicheverStageActedLast)
{
    struct Case
    {
        const char* what;
        int outputs;
        float clipMode, outputGainDb, leftLevel, rightLevel;
        int bypassFromBlock; // -1: never
    };

    // Each row scales noise per channel before processing. A 3.0 level forces the limiter to act,
    // +18 dB pushes 0.2 past full scale, and -9 dB keeps it below.
    const Case cases[] {
        { "limiter at rest", 2, 1.0f, 0.0f, 0.2f, 0.05f, -1 },
        { "limiter at work", 2, 2.0f, 0.0f, 0.1f, 3.0f, -1 },
        { "limiter off", 2, 0.0f, 0.0f, 0.2f, 0.05f, -1 },
        { "output gain into the limiter", 2, 1.0f, 18.0f, 0.2f, 0.05f, -1 },
        { "output gain below it", 2, 1.0f, -9.0f, 0.05f, 0.2f, -1 },
        { "bypass crossfade, then bypassed", 2, 1.0f, 0.0f, 0.2f, 0.05f, 3 },
        { "mono output", 1, 1.0f, 0.0f, 0.2f, 0.0f, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProcessorHarness h (48000.0, 512, c.outputs, c.outputs);
        h.set (zel::ids::clipMode, c.clipMode);
        h.set (zel::ids::outputGain, c.outputGainDb);
        h.processor.prepareToPlay (48000.0, 512);
        const auto input = ProcessorHarness::makeNoise (c.outputs, 512 * 8, 1.0f, 3);

        for (int block = 0; block < 8; ++block)
        {
            if (block == c.bypassFromBlock)
                h.set (zel::ids::bypassOn, 1.0f);

            // The buffer is processed in place, so afterwards it holds exactly what the processor
            // put out.
            juce::AudioBuffer<float> output (c.outputs, 512);

            for (int ch = 0; ch < c.outputs; ++ch)
                for (int i = 0; i < 512; ++i)
                    output.setSample (ch, i,
                                      (ch == 0 ? c.leftLevel : c.rightLevel) * input.getSample (ch, block * 512 + i));

            h.process (output);

            // Channel 1 is checked even for mono output, where it must read -100. A zero peak is
            // mapped to -100 rather than converted.
            for (int ch = 0; ch < 2; ++ch)
            {
                const float peak = ch < c.outputs ? output.getMagnitude (ch, 0, 512) : 0.0f;
                EXPECT_FLOAT_EQ (h.processor.outputMeters.levelDb[ch].load(),
                                 peak > 0.0f ? zel::dbFromGain (peak) : -100.0f)
                    << "block " << block << ", channel " << ch;
            }
        }
    }
}
} // namespace
