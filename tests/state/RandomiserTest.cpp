/*
 * Tests Randomiser::randomise, which draws new values into a parameter tree from a juce::Random,
 * given a mix-lock flag and an output channel count. Most tests share a ParameterHost fixture, run
 * the randomiser from 1000 seeded generators in turn, and check after each run which parameters
 * stayed put and how the drawn values spread. ReferenceGenerator replays the generator's
 * arithmetic so one test can pin the order of the first draws. WriteLog listens to every parameter
 * so another test can check that equal seeds give equal writes, each in its own gesture. The last
 * test goes through the processor's randomiseParameters to check that its lock and output layout
 * reach the randomiser.
 */
#include "state/Randomiser.h"

#include "parameters/ParameterIds.h"
#include "support/ParameterHost.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
using zel::Randomiser;
namespace ids = zel::ids;

// Sample size for the frequency checks: at a true rate of 0.2, 1000 runs give a standard deviation
// near sqrt(0.2 * 0.8 / 1000) ≈ 0.013, so a tolerance of 0.04 sits about three deviations out.
constexpr int numRuns = 1000;

/** Every value write and gesture edge of the tree's parameters, in order. */
struct WriteLog : juce::AudioProcessorParameter::Listener
{
    // Attaches to the parameters at construction, so only writes made after this point are logged.
    explicit WriteLog (juce::AudioProcessor& p)
        : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    // Detaches through the stored reference, so the processor must outlive the log.
    ~WriteLog() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    // Seven decimals keep the entries exact enough for two logs to be compared as plain strings;
    // index is the parameter's position in the processor's list.
    void parameterValueChanged (int index, float value) override
    {
        entries.add ("set " + juce::String (index) + " " + juce::String (value, 7));
    }

    // Logged as separate begin and end entries, so the gesture test can check that every value
    // write sits between a begin and an end for the same index.
    void parameterGestureChanged (int index, bool starting) override
    {
        entries.add ((starting ? "begin " : "end ") + juce::String (index));
    }

    // Held by reference; the log owns neither the processor nor its parameters.
    juce::AudioProcessor& processor;
    // Grows by one entry per write or gesture edge and is never cleared.
    juce::StringArray entries;
};

class RandomiserTest : public ::testing::Test
{
protected:
    /** Values that no draw gives, so a write that should not happen shows. */
    void setDistinctiveValues()
    {
        host.setPlain (ids::bypassOn, 1.0f);
        host.setPlain (ids::inputGain, 3.5f);
        host.setPlain (ids::outputGain, -7.25f);
        host.setPlain (ids::clipMode, 2.0f);
        host.setPlain (ids::delayMix, 33.0f);
        host.setPlain (ids::delayDuck, 44.0f);
        // 155 is not a multiple of 10, and the width test shows that every drawn width is, so a
        // stray write to width shows up.
        host.setPlain (ids::delayWidth, 155.0f);
        host.setPlain (ids::delayStyle, 2.0f);
        host.setPlain (ids::delayNote, 9.0f);
        // With sync on, the time control is not drawn, so this 777 ms must survive every run in
        // the note test.
        host.setPlain (ids::delayTimeMs, 777.0f);
    }

    /** Runs the randomiser numRuns times from seeded generators, calling check after each. */
    template <typename Check> void runMany (bool locked, int outputs, Check&& check)
    {
        // Seeds 1234 to 2233 make every run repeatable: a run number reported by check can be
        // replayed with seed 1234 + run.
        for (int run = 0; run < numRuns; ++run)
        {
            juce::Random rng (1234 + run);
            // Each run writes on top of the previous run's values rather than fresh defaults, so a
            // parameter the randomiser skips keeps whatever it held before the loop.
            Randomiser::randomise (host.parameters, locked, outputs, rng);
            check (run);
        }
    }

    zel::test::ParameterHost host;
};

TEST_F (RandomiserTest, NeverTouchesTimeModeBypassGainsOrLimiter)
{
    setDistinctiveValues();

    // Both sync settings are tried, because the randomiser picks a different time control for
    // each.
    for (const float sync : { 0.0f, 1.0f })
    {
        host.setPlain (ids::delaySyncOn, sync);
        runMany (false, 2,
                 [&] (int run)
                 {
                     ASSERT_EQ (host.plain (ids::delaySyncOn), sync) << run;
                     ASSERT_EQ (host.plain (ids::bypassOn), 1.0f) << run;
                     ASSERT_FLOAT_EQ (host.plain (ids::inputGain), 3.5f) << run;
                     ASSERT_FLOAT_EQ (host.plain (ids::outputGain), -7.25f) << run;
                     ASSERT_EQ (host.plain (ids::clipMode), 2.0f) << run;
                 });
    }
}

// With sync on only the note is drawn, and with sync off only the free time; the other control
// must keep its distinctive value.
TEST_F (RandomiserTest, DrawsTheNoteWithSyncOnAndTheTimeWithSyncOff)
{
    setDistinctiveValues();
    host.setPlain (ids::delaySyncOn, 1.0f);
    std::set<float> notes;
    runMany (false, 2,
             [&] (int)
             {
                 ASSERT_EQ (host.plain (ids::delayTimeMs), 777.0f);
                 notes.insert (host.plain (ids::delayNote));
             });
    // 1000 draws over 15 values leave each value a vanishing chance of never appearing, so fewer
    // than 15 points to a narrowed range.
    EXPECT_EQ (notes.size(), 15u) << "every note value comes up";

    host.setPlain (ids::delaySyncOn, 0.0f);
    host.setPlain (ids::delayNote, 9.0f);
    int slapRuns = 0, belowHalfTravel = 0, otherRuns = 0;
    runMany (false, 2,
             [&] (int run)
             {
                 ASSERT_EQ (host.plain (ids::delayNote), 9.0f);
                 const auto timeMs = host.plain (ids::delayTimeMs);

                 // Type 2 is the type the count below calls Slap; its free time is held inside
                 // 30..250 ms, while every other type draws from the knob's whole travel.
                 if ((int) host.plain (ids::delayType) == 2)
                 {
                     ++slapRuns;
                     ASSERT_GE (timeMs, 30.0f) << run;
                     ASSERT_LE (timeMs, 250.0f) << run;
                 }
                 else
                 {
                     ++otherRuns;
                     belowHalfTravel += timeMs < 500.0f ? 1 : 0;
                 }
             });

    // One type in twelve over 1000 runs expects about 83 Slap runs, so 40 is a loose lower bound.
    EXPECT_GT (slapRuns, 40) << "one type in twelve is Slap";
    // Uniform over the knob's travel, half of which lies below 500 ms.
    EXPECT_NEAR ((double) belowHalfTravel / otherRuns, 0.5, 0.06);
}

TEST_F (RandomiserTest, KeepsFeedbackDriveAndTubeInTheirDistributions)
{
    int aboveNinety = 0, hotDrive = 0, hotTube = 0;
    runMany (false, 2,
             [&] (int run)
             {
                 // Feedback is drawn from one of two ranges, so the only fixed bounds are the
                 // wider range, 0..110 %.
                 const auto feedback = host.plain (ids::delayFeedback);
                 ASSERT_GE (feedback, 0.0f) << run;
                 ASSERT_LE (feedback, 110.0f) << run;
                 aboveNinety += feedback > 90.0f ? 1 : 0;

                 for (const auto* id : { ids::delayDrive, ids::tubeMix })
                 {
                     ASSERT_GE (host.plain (id), 0.0f) << run;
                     ASSERT_LE (host.plain (id), 100.0f) << run;
                 }

                 // About a fifth of drive and tube draws should land above 60 %.
                 hotDrive += host.plain (ids::delayDrive) > 60.0f ? 1 : 0;
                 hotTube += host.plain (ids::tubeMix) > 60.0f ? 1 : 0;
             });

    // 3 in 10 draw from 0..110 %, of which 20 of 111 values lie above 90 %.
    EXPECT_NEAR (aboveNinety / (double) numRuns, 0.3 * 20.0 / 111.0, 0.025);
    EXPECT_NEAR (hotDrive / (double) numRuns, 0.2, 0.04);
    EXPECT_NEAR (hotTube / (double) numRuns, 0.2, 0.04);
}

TEST_F (RandomiserTest, WidthAndStyleAreLeftAloneWithOneOutputChannel)
{
    setDistinctiveValues();
    // With one output channel the stereo controls are skipped entirely.
    runMany (false, 1,
             [&] (int run)
             {
                 ASSERT_EQ (host.plain (ids::delayWidth), 155.0f) << run;
                 ASSERT_EQ (host.plain (ids::delayStyle), 2.0f) << run;
             });

    int normal = 0;
    std::set<float> widths;
    runMany (false, 2,
             [&] (int)
             {
                 const auto width = host.plain (ids::delayWidth);
                 // Every drawn width must be a whole step of 10 %; fmod returns 0 only then.
                 ASSERT_EQ (std::fmod (width, 10.0f), 0.0f) << width;
                 widths.insert (width);
                 normal += host.plain (ids::delayStyle) == 0.0f ? 1 : 0;
             });

    EXPECT_EQ (widths.size(), 21u) << "0..200 % in steps of 10";
    // Style 0 should come up in about half of the stereo runs.
    EXPECT_NEAR (normal / (double) numRuns, 0.5, 0.05);
}

TEST_F (RandomiserTest, TheMixLockLeavesMixAndDuckAlone)
{
    setDistinctiveValues();
    // locked is true here, so mix and duck must keep 33 and 44 through every run.
    runMany (true, 2,
             [&] (int run)
             {
                 ASSERT_EQ (host.plain (ids::delayMix), 33.0f) << run;
                 ASSERT_EQ (host.plain (ids::delayDuck), 44.0f) << run;
             });

    std::set<float> mixes, ducks;
    runMany (false, 2,
             [&] (int)
             {
                 mixes.insert (host.plain (ids::delayMix));
                 ducks.insert (host.plain (ids::delayDuck));
             });

    // Unlocked, mix and duck take many distinct values; more than 90 rules out a coarse grid or a
    // constant.
    EXPECT_GT (mixes.size(), 90u);
    EXPECT_GT (ducks.size(), 90u);
}

TEST_F (RandomiserTest, FiltersAreUsuallyOnAndKeepTheirDistance)
{
    // The filter rules must hold with the lock both on and off.
    for (const bool locked : { false, true })
    {
        int highPassOff = 0, lowPassOff = 0;
        runMany (locked, 2,
                 [&] (int run)
                 {
                     const auto hpf = host.plain (ids::delayWetHpf);
                     const auto lpf = host.plain (ids::delayWetLpf);

                     // 20001 Hz marks the low-pass as off; any lower value is a live cutoff,
                     // allowing 0.5 Hz for float rounding.
                     if (lpf == 20001.0f)
                     {
                         ++lowPassOff;
                     }
                     else
                     {
                         ASSERT_LE (lpf, 20000.5f) << run;
                     }

                     // 0 marks the high-pass as off; the low-pass then only has to stay at or
                     // above 50 Hz.
                     if (hpf == 0.0f)
                     {
                         ++highPassOff;

                         if (lpf != 20001.0f)
                         {
                             ASSERT_GE (lpf, 49.5f) << run;
                         }
                     }
                     else
                     {
                         ASSERT_GE (hpf, 9.5f) << run;
                         ASSERT_LE (hpf, 3000.5f) << run;

                         if (lpf != 20001.0f)
                         {
                             // With both filters on, the low-pass must sit at least 500 Hz above
                             // the high-pass, so the wet band never closes.
                             ASSERT_GE (lpf - hpf, 499.5f) << run << ": " << hpf << " / " << lpf;
                         }
                     }
                 });

        // Each filter should be off in about one run in eight, that is about 125 of 1000.
        EXPECT_NEAR (highPassOff / (double) numRuns, 0.125, 0.03);
        EXPECT_NEAR (lowPassOff / (double) numRuns, 0.125, 0.03);
    }
}

/** The generator the draws are defined on: a 48-bit linear congruential one. */
struct ReferenceGenerator
{
    // The seed is kept as a 64-bit unsigned value, but only its low 48 bits survive the first
    // step.
    explicit ReferenceGenerator (juce::int64 s)
        : seed ((uint64_t) s)
    {
    }

    uint32_t next()
    {
        // Multiply, add 11, then mask to 48 bits; the result is returned as the top 32 of those 48
        // bits.
        seed = (seed * 0x5DEECE66Dull + 11) & ((1ull << 48) - 1);
        return (uint32_t) (seed >> 16);
    }

    // Maps a 32-bit draw onto [0, n) by taking the high half of the 64-bit product: next() =
    // 0x80000000 with n = 12 gives 6.
    int nextInt (int n) { return (int) (((uint64_t) next() * (uint64_t) n) >> 32); }

    uint64_t seed;
};

TEST_F (RandomiserTest, DrawsTheTypeFirstAndThenTheNoteFromTheDefinedGenerator)
{
    // With sync on the second draw is the note; the lock is on below, so the mix and duck draws
    // are left out.
    host.setPlain (ids::delaySyncOn, 1.0f);

    for (int seed = 0; seed < 200; ++seed)
    {
        ReferenceGenerator reference (seed);
        const auto type = reference.nextInt (12);
        const auto note = reference.nextInt (15);
        const auto feedbackRange = reference.nextInt (10);
        // The third draw picks the range: values 0 to 6, seven in ten, draw feedback from 0..90 %,
        // and the other three in ten draw from 0..110 %, as the distribution test assumes.
        const auto feedback = feedbackRange < 7 ? reference.nextInt (91) : reference.nextInt (111);

        // A juce::Random with the same seed must produce exactly the reference sequence, or the
        // draw order has changed.
        juce::Random rng (seed);
        Randomiser::randomise (host.parameters, true, 2, rng);
        ASSERT_EQ (host.plain (ids::delayType), (float) type) << seed;
        ASSERT_EQ (host.plain (ids::delayNote), (float) note) << seed;
        ASSERT_EQ (host.plain (ids::delayFeedback), (float) feedback) << seed;
    }
}

TEST_F (RandomiserTest, TheSameSeedGivesTheSameWritesEachInAGestureOfItsOwn)
{
    // A second host that receives the same sequence of calls, so the two write logs can be
    // compared entry by entry.
    zel::test::ParameterHost other;

    for (auto* h : { &host, &other })
        h->setPlain (ids::delaySyncOn, 0.0f);

    WriteLog first (host), second (other);

    for (int run = 0; run < 50; ++run)
    {
        juce::Random a (99 + run), b (99 + run);
        // run % 2 alternates the lock: 25 locked runs of 19 writes plus 25 unlocked runs of 21
        // writes give 1000 writes, which averages to the 50 * 20 in the count above.
        Randomiser::randomise (host.parameters, run % 2 == 0, 2, a);
        Randomiser::randomise (other.parameters, run % 2 == 0, 2, b);
    }

    // 19 writes with the mix lock on, 21 with it off; three log entries each.
    ASSERT_EQ (first.entries.size(), 50 * 3 * 20);
    EXPECT_EQ (first.entries, second.entries);

    // begin, set, end for one parameter at a time.
    for (int i = 0; i + 2 < first.entries.size(); i += 3)
    {
        // Takes the parameter index from the begin entry; the set and end entries that follow must
        // name the same index.
        const auto index = first.entries[i].fromFirstOccurrenceOf (" ", false, false);
        ASSERT_EQ (first.entries[i], "begin " + index) << i;
        ASSERT_TRUE (first.entries[i + 1].startsWith ("set " + index + " ")) << i;
        ASSERT_EQ (first.entries[i + 2], "end " + index) << i;
    }

    EXPECT_EQ (first.entries.size() % 3, 0);

    // A different seed gives a different setting.
    juce::Random a (1), b (2);
    Randomiser::randomise (host.parameters, false, 2, a);
    Randomiser::randomise (other.parameters, false, 2, b);
    // Comparing the two serialised trees detects any single differing value.
    EXPECT_NE (host.parameters.copyState().toXmlString(), other.parameters.copyState().toXmlString());
}
} // namespace

namespace
{
TEST (ProcessorRandomise, DrawsThroughTheProcessorWithItsLockAndLayout)
{
    // The width check below treats this harness as having a mono output.
    zel::test::ProcessorHarness h (48000.0, 512, 1, 1);
    // Reads the plain value straight from the processor's parameter tree.
    const auto value = [&h] (const char* id) { return h.processor.parameters.getRawParameterValue (id)->load(); };
    const float mix = value (zel::ids::delayMix), width = value (zel::ids::delayWidth);
    juce::Random rng (99);
    bool anythingChanged = false;

    for (int run = 0; run < 20; ++run)
    {
        // A sum of three drawn values; anythingChanged needs only one run where the sum moves.
        const float before = value (zel::ids::delayTimeMs) + value (zel::ids::delayType) + value (zel::ids::delayTone);
        h.processor.randomiseParameters (rng);
        anythingChanged = anythingChanged
            || before != value (zel::ids::delayTimeMs) + value (zel::ids::delayType) + value (zel::ids::delayTone);

        // Mix must match its value from before the loop in every run, so the processor calls the
        // randomiser with its lock on.
        EXPECT_EQ (value (zel::ids::delayMix), mix) << "the mix lock is on after construction";
        EXPECT_EQ (value (zel::ids::delayWidth), width) << "a mono output keeps its width";
    }

    EXPECT_TRUE (anythingChanged);
}
} // namespace
