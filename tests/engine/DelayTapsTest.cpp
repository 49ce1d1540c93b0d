#include "engine/DelayTaps.h"
#include "engine/DelayTypes.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int memoryLength = 48000;

/** A delay memory whose every written sample is its own write count (scaled by 1/4096, exactly,
    to stay within the memory's +-4), so a read at a delay d returns written - d: where a tap
    reads shows in what it reads. */
struct RampMemory
{
    zel::DelayMemory memory;
    int written = 0;

    RampMemory() { memory.prepare (memoryLength); }

    void write (int count)
    {
        for (int k = 0; k < count; ++k, ++written)
            memory.write ((float) (written % 16384) / 4096.0f, (float) (written % 16384) / 4096.0f);
    }

    /** A read in write counts (below 16384 writes). */
    static float count (float read) { return read * 4096.0f; }
};

zel::LoopSample loopSample (float delaySamples, bool stereo = false)
{
    zel::LoopSample s;
    s.sampleRate = (float) rate;
    s.maxDelay = (float) (memoryLength - 4);
    s.stereo = stereo;
    s.delayMs = delaySamples * 1000.0f / (float) rate;
    return s;
}

// A glide crossfades from the old tap to the new one with smoothstep weights over 50 ms, then the
// reads sit at the new delay: a wrong weight or a glide that ends early is heard as a click.
TEST (DelayTaps, AGlideCrossfadesFromTheOldDelayToTheNewOne)
{
    RampMemory ramp;
    ramp.write (10000);
    zel::DelayTaps taps;
    taps.prepare (rate, memoryLength);
    taps.load (0.0f, false, 5);
    taps.setAllTaps (1000.0f);

    auto s = loopSample (2000.0f);
    taps.followDelay (2000.0f, false, 5, false);
    const int glideLength = 2400;

    for (int i = 0; i <= glideLength; ++i)
    {
        taps.beginSample (s);
        const float read = RampMemory::count (taps.read (ramp.memory, zel::clean, s).first);
        const float expectedWeight = zel::smoothstep ((float) i / (float) glideLength);
        const float expected = (float) ramp.written - 1000.0f - 1000.0f * expectedWeight;

        ASSERT_NEAR (read, expected, 0.05f) << "sample " << i;
        ASSERT_EQ (s.gliding, i < glideLength) << "sample " << i;

        ramp.write (1);
        taps.endSample (s.gliding, 2000.0f, false);
    }
}

// Only the newest request made while a glide or its hold runs survives, and it starts from where
// the first glide ended.
TEST (DelayTaps, OnlyTheNewestRequestDuringAGlideIsKept)
{
    RampMemory ramp;
    ramp.write (10000);
    zel::DelayTaps taps;
    taps.prepare (rate, memoryLength);
    taps.load (0.0f, false, 5);
    taps.setAllTaps (1000.0f);

    auto s = loopSample (2000.0f);
    taps.startGlide (2000.0f, 0.05f);
    const int glideLength = 2400, holdLength = 288;

    const auto step = [&] (float cur)
    {
        taps.beginSample (s);
        const float read = RampMemory::count (taps.read (ramp.memory, zel::clean, s).first);
        ramp.write (1);
        taps.endSample (s.gliding, cur, false);
        return (float) ramp.written - 1.0f - read;
    };

    for (int i = 0; i < 100; ++i)
        step (2000.0f);

    taps.startGlide (2600.0f, 0.05f);
    taps.startGlide (5000.0f, 0.05f);
    EXPECT_FALSE (taps.isSettled());

    for (int i = 100; i < glideLength + holdLength; ++i)
        step (2000.0f);

    // The hold is over: the second glide runs from 2000 to 5000 (where the smoothed time is now).
    s = loopSample (5000.0f);
    float delay = 0.0f;

    for (int i = 0; i < glideLength / 2; ++i)
        delay = step (5000.0f);

    EXPECT_NEAR (delay, 3500.0f, 5.0f);

    for (int i = glideLength / 2; i < glideLength; ++i)
        delay = step (5000.0f);

    EXPECT_NEAR (delay, 5000.0f, 0.05f);
    EXPECT_TRUE (taps.isSettled());
}

// A positive spread delays the left tap and advances the right one, never by more than half the
// delay or 100 ms; Slap keeps its taps between 30 and 250 ms.
TEST (DelayTaps, SpreadAndSlapPlaceTheTaps)
{
    struct Case
    {
        int type;
        float delaySamples, spreadMs, left, right;
    };

    for (const auto& c :
         { Case { zel::clean, 4800.0f, 10.0f, 5280.0f, 4320.0f }, Case { zel::clean, 4800.0f, -5.0f, 4560.0f, 5040.0f },
           Case { zel::clean, 480.0f, 10.0f, 720.0f, 240.0f },
           Case { zel::clean, 20000.0f, 150.0f, 24800.0f, 15200.0f },
           Case { zel::slap, 48000.0f * 0.4f, 0.0f, 12000.0f, 12000.0f },
           Case { zel::slap, 480.0f, 0.0f, 1440.0f, 1440.0f } })
    {
        auto s = loopSample (c.delaySamples, true);
        s.spreadFrom = s.spreadTo = c.spreadMs;
        const auto [left, right] = zel::DelayTaps::steadyPositions (c.type, s);

        EXPECT_NEAR (left, c.left, 0.01f * c.left) << c.delaySamples << " samples, " << c.spreadMs << " ms";
        EXPECT_NEAR (right, c.right, 0.01f * c.right) << c.delaySamples << " samples, " << c.spreadMs << " ms";
    }
}

// The steady run reads a run of samples at fixed taps ahead of the writes; it must give what one
// read per sample between the writes gives, also right after a reset when the older memory
// reads as silence.
TEST (DelayTaps, ASteadyRunReadsWhatOneReadPerSampleReads)
{
    // The middle cases cross the reset's edge within the run: the left tap's reads go from
    // silence into written memory. The last ones start the left tap's run 8 samples, and 1
    // sample, before the memory's end.
    auto spread = loopSample (100.25f);
    spread.spreadFrom = spread.spreadTo = 1.5f;
    const int leftBack = zel::FixedTap (zel::DelayTaps::steadyPositions (zel::clean, spread).first, memoryLength).back;

    for (const int writtenAfterReset : { 40, 2000, leftBack - 8, leftBack - 2, leftBack - 1, leftBack,
                                         memoryLength - 3000 + leftBack - 8, memoryLength - 3000 + leftBack - 1 })
        for (const bool stereo : { false, true })
        {
            RampMemory perSample, run;

            for (auto* m : { &perSample, &run })
            {
                m->write (3000);
                m->memory.reset();
                m->write (writtenAfterReset);
            }

            zel::DelayTaps tapsA, tapsB;

            for (auto* taps : { &tapsA, &tapsB })
            {
                taps->prepare (rate, memoryLength);
                taps->load (1.5f, false, 5);
                taps->beginBlock();
            }

            auto s = loopSample (100.25f, stereo);
            s.spreadFrom = s.spreadTo = 1.5f;
            const int n = juce::jmin (16, tapsB.steadyRunLimit (run.memory, zel::clean, s));
            ASSERT_GT (n, 1);

            std::vector<float> left ((size_t) n), right ((size_t) n);
            tapsB.readSteadyRun (run.memory, stereo, left.data(), right.data(), n);

            for (int j = 0; j < n; ++j)
            {
                const auto [l, r] = tapsA.readFixed (perSample.memory, zel::clean, s);
                EXPECT_EQ (l, left[(size_t) j]) << writtenAfterReset << " " << stereo << " " << j;
                EXPECT_EQ (r, right[(size_t) j]) << writtenAfterReset << " " << stereo << " " << j;
                perSample.write (1);
            }
        }
}
} // namespace
