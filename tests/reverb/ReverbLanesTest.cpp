// The lane forms of the reverb blocks must give exactly what the blocks give one by one, through
// steady stretches and through every kind of change: each check runs both side by side, sample by
// sample, and compares bit for bit.

#include "reverb/CompactAllpassLanes.h"
#include "reverb/CrossfadeAllpassLanes.h"
#include "reverb/CrossfadeDelay.h"
#include "reverb/InputDiffuser.h"
#include "reverb/LibrarySine.h"
#include "reverb/ReverbLfoLanes.h"
#include "reverb/ReverbMath.h"
#include "reverb/ThreeBandDecayFilter.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace
{
// A quiet NaN, fed for short stretches into gains, decays, read offsets, damping and inputs;
// sameBits counts a NaN output as a match only when both sides give the same bits.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

/** Same bits (so also NaN against NaN, and -0 against -0). */
bool sameBits (float a, float b)
{
    // memcmp compares the stored bits, so unlike == a NaN equals a NaN with the same payload, and
    // +0 and -0 count as different.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

//==============================================================================
struct AllpassCase
{
    // Handed to SCOPED_TRACE, so a failing expectation names the case.
    const char* name;
    /** Changes made at sample n to the allpasses (both copies get the same call). */
    std::function<void (int n, zel::CrossfadeAllpass& allpass, std::size_t lane, bool& touched)> change;
    // Called per lane per sample but takes no lane, so every lane gets the same decay at a given
    // sample.
    std::function<float (int n)> decay;
    // Gain for one lane at one sample; both copies get the same value, NaN included.
    std::function<float (int n, std::size_t lane)> gain;
};

TEST (ReverbLanes, AllpassLanesMatchSeparateAllpassesThroughEveryChange)
{
    constexpr std::size_t lanes = 4;
    constexpr double rate = 48000.0;
    // Gains alternate sign by lane parity: lanes 0 and 2 get 0.6, lanes 1 and 3 get -0.5.
    const auto steadyGain = [] (int, std::size_t lane) { return lane % 2 == 0 ? 0.6f : -0.5f; };
    const auto longDecay = [] (int) { return 4.0f; };

    // Each row gives a name, an optional change, a decay function and a gain function; every row
    // runs the full 14000 samples on fresh allpasses.
    const AllpassCase cases[] {
        { "steady", nullptr, longDecay, steadyGain },
        { "decay falls, lengths shrink with crossfades", nullptr,
          [] (int n) { return n < 3000 ? 4.0f : (n < 9000 ? 0.05f : 0.02f); }, steadyGain },
        { "base length changes, one lane at a time",
          [] (int n, zel::CrossfadeAllpass& a, std::size_t lane, bool& touched)
          {
              // Lane 0 changes at sample 2000, lane 1 at 3500, lane 2 at 5000 and lane 3 at 6500,
              // so only one lane's length moves at a time. The new lengths are 300, 350, 400 and
              // 450.
              if (n == 2000 + 1500 * (int) lane)
              {
                  a.setBaseLength (300.0f + 50.0f * (float) lane, false);
                  touched = true;
              }
          },
          longDecay, steadyGain },
        { "restart in the middle",
          [] (int n, zel::CrossfadeAllpass& a, std::size_t, bool& touched)
          {
              if (n == 5000)
              {
                  a.restart();
                  touched = true;
              }
          },
          longDecay, steadyGain },
        { "gains move and one turns NaN for a while", nullptr, longDecay,
          [] (int n, std::size_t lane)
          {
              // Lane 2 alone gets a NaN gain for samples 4001 to 4099, while the other lanes keep
              // finite gains.
              if (lane == 2 && n > 4000 && n < 4100)
                  return nan;

              // The magnitude steps from 0.6 to 0.3 at sample 6000; the sign still alternates by
              // lane.
              return (n < 6000 ? 0.6f : 0.3f) * (lane % 2 == 0 ? 1.0f : -1.0f);
          } },
        { "decay turns NaN for a while", nullptr, [] (int n) { return n > 3000 && n < 3050 ? nan : 0.3f; },
          steadyGain },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        zel::CrossfadeAllpassLanes<lanes> grouped;
        std::array<zel::CrossfadeAllpass, lanes> separate;
        // Same rate and second argument as each separate allpass gets below, so both sides start
        // from the same setup.
        grouped.prepare (rate, 0.02);

        for (std::size_t i = 0; i < lanes; ++i)
        {
            separate[i].prepare (rate, 0.02);
            // Distinct base lengths per lane: 211.3, 309.0, 406.7 and 504.4 samples, set with true
            // on both sides.
            separate[i].setBaseLength (211.3f + 97.7f * (float) i, true);
            grouped.setBaseLength (i, 211.3f + 97.7f * (float) i, true);
        }

        // One noise stream drawn in lane order, so each lane gets a different sample. Each drawn
        // value is stored in x and reaches both copies.
        zel::test::WhiteNoise noise (7);
        int mismatches = 0;

        for (int n = 0; n < 14000; ++n)
        {
            // x holds the input, and after grouped.process it holds the group's output in place;
            // that is what gets compared with expected.
            float x[lanes], gains[lanes];

            for (std::size_t i = 0; i < lanes; ++i)
            {
                // A burst now and then, silence between: tails and restarts both show.
                x[i] = (n % 4000) < 1500 ? noise.next() * 0.5f : 0.0f;
                // Gains are gathered for all lanes before either side processes.
                gains[i] = c.gain (n, i);

                if (c.change)
                {
                    // The change runs on the separate allpass and on the group's own allpass for
                    // the same lane. The separate copy's touched flag is discarded.
                    bool touched = false;
                    c.change (n, separate[i], i, touched);
                    bool groupedTouched = false;
                    c.change (n, grouped.allpasses[i], i, groupedTouched);

                    // Only a change that reports touching the lane leads to invalidate on the
                    // group, and that call comes after the lane was changed directly.
                    if (groupedTouched)
                        grouped.invalidate();
                }
            }

            float expected[lanes];

            // The separate allpasses process first, lane by lane, from the same x before the group
            // overwrites it.
            for (std::size_t i = 0; i < lanes; ++i)
                expected[i] = separate[i].process (x[i], gains[i], rate, c.decay (n));

            grouped.process (x, gains, rate, c.decay (n));

            for (std::size_t i = 0; i < lanes; ++i)
                mismatches += sameBits (x[i], expected[i]) ? 0 : 1;
        }

        EXPECT_EQ (mismatches, 0);

        // After the run, each lane's current length must also agree, so crossfades have to end on
        // the same length on both sides.
        for (std::size_t i = 0; i < lanes; ++i)
            EXPECT_EQ (grouped[i].getCurrentLength(), separate[i].getCurrentLength()) << "lane " << i;
    }
}

/** processRun takes a whole run lane by lane when every lane's reads reach back before it, and
    sample by sample otherwise: lanes shorter and longer than the runs, runs of many lengths (one
    beyond the longest it takes lane by lane), and a change of length and a restart between runs. A
    group of Lanes (CrossfadeAllpassLanes or CompactAllpassLanes of numLanes) against separate
    allpasses, bit for bit. */
template <typename Lanes, std::size_t numLanes> void checkAllpassRunsMatchSeparateAllpasses()
{
    constexpr std::size_t lanes = numLanes;
    // allLengths and gains hold four entries, so no group wider than four can be checked here.
    static_assert (lanes <= 4);
    constexpr double rate = 44100.0;
    // 5.5 and 40.25 samples are shorter than most runs, 700.75 is longer than every run, and 90.5
    // falls in between.
    const float allLengths[4] { 5.5f, 40.25f, 700.75f, 90.5f };
    const float gains[4] { 0.6f, -0.7f, 0.45f, -0.5f };
    // The run lengths cycle every 8 rounds and add up to 281 samples, so 120 rounds give 15
    // cycles, or 4215 samples. The largest, 100, sets the row count of x.
    const int runLengths[] { 1, 7, 64, 3, 100, 40, 64, 2 };

    Lanes grouped;
    std::array<zel::CrossfadeAllpass, lanes> separate;
    grouped.prepare (rate, 0.02);

    for (std::size_t i = 0; i < lanes; ++i)
    {
        separate[i].prepare (rate, 0.02);
        separate[i].setBaseLength (allLengths[i], true);
        grouped.setBaseLength (i, allLengths[i], true);
    }

    zel::test::WhiteNoise noise (17);
    int mismatches = 0, n = 0;

    for (int round = 0; round < 120; ++round)
    {
        // The changes are made between runs, before round 40's run and before round 80's run.
        if (round == 40 || round == 80)
        {
            // A new length for the longest lane, then a restart of them all.
            for (std::size_t i = 0; i < lanes; ++i)
            {
                // Lane 2 goes from 700.75 to 180.5 samples. With only two lanes, i never reaches
                // 2, so only the restart at round 80 happens there.
                if (round == 40 && i == 2)
                {
                    separate[i].setBaseLength (180.5f, false);
                    grouped.setBaseLength (i, 180.5f, false);
                }
                else if (round == 80)
                {
                    // The separate allpasses restart one by one here; the group restarts all lanes
                    // in one call just after.
                    separate[i].restart();
                }
            }

            if (round == 80)
                grouped.restartAll();
        }

        const int count = runLengths[(std::size_t) round % std::size (runLengths)];
        const float decay = 3.0f;
        // Rows are samples and columns are lanes; grouped.processRun overwrites x with its output,
        // as the per-sample process does.
        float x[100][lanes], expected[100][lanes];

        // n keeps counting across runs, so the noise bursts (1200 of every 3000 samples) straddle
        // run boundaries.
        for (int k = 0; k < count; ++k, ++n)
            for (std::size_t i = 0; i < lanes; ++i)
            {
                x[k][i] = (n % 3000) < 1200 ? noise.next() * 0.5f : 0.0f;
                // Expected values come from the separate allpasses, sample by sample and lane by
                // lane, before the group sees the run.
                expected[k][i] = separate[i].process (x[k][i], gains[i], rate, decay);
            }

        grouped.processRun (x, count, gains, rate, decay);

        for (int k = 0; k < count; ++k)
            for (std::size_t i = 0; i < lanes; ++i)
                mismatches += sameBits (x[k][i], expected[k][i]) ? 0 : 1;
    }

    EXPECT_EQ (mismatches, 0);
    // Guards the total length: 4215 samples, as traced through runLengths.
    EXPECT_GT (n, 4000);
}

TEST (ReverbLanes, AllpassRunsMatchSeparateAllpasses)
{
    {
        SCOPED_TRACE ("CrossfadeAllpassLanes<3>");
        // Only CrossfadeAllpassLanes<3> is checked at this width, so the group is narrower than
        // the four-entry tables.
        checkAllpassRunsMatchSeparateAllpasses<zel::CrossfadeAllpassLanes<3>, 3>();
    }
    {
        SCOPED_TRACE ("CompactAllpassLanes<4>");
        checkAllpassRunsMatchSeparateAllpasses<zel::CompactAllpassLanes<4>, 4>();
    }
    {
        SCOPED_TRACE ("CompactAllpassLanes<2>");
        checkAllpassRunsMatchSeparateAllpasses<zel::CompactAllpassLanes<2>, 2>();
    }
}

TEST (ReverbLanes, DelayLanesReadAsSeparateDelaysThroughCrossfadesAndWraps)
{
    constexpr std::size_t lanes = 4;
    // Both arrays hold plain CrossfadeDelay objects; one is read through readCubicLanes and the
    // other one delay at a time.
    std::array<zel::CrossfadeDelay, lanes> grouped, separate;

    // Identical setup on both sides: 3000-sample lines with delays of 500, 821.7, 1143.4 and
    // 1465.1 samples at 48 kHz, set with true.
    for (auto* set : { &grouped, &separate })
        for (std::size_t i = 0; i < lanes; ++i)
        {
            (*set)[i].resize (3000);
            (*set)[i].setDelay (500.0f + 321.7f * (float) i, 48000.0, true);
        }

    zel::test::WhiteNoise noise (11);
    int mismatches = 0;

    // Changes come at samples 1000, 4000 and so on, every 3000, to lanes 0, 1, 2, 3, 0, 1 and 2.
    // The new lengths are 500, 1400, 200, 1100, 2000, 800 and 1700 samples, from 200 + (n % 7000)
    // * 0.3.
    for (int n = 0; n < 20000; ++n)
    {
        // A lane asks for a new length now and then, so crossfades start, overlap and end.
        if (n % 3000 == 1000)
            for (auto* set : { &grouped, &separate })
                (*set)[(std::size_t) (n / 3000) % lanes].setDelay (200.0f + (float) (n % 7000) * 0.3f, 48000.0, false);

        float offsets[lanes], out[lanes];

        // Offsets swing within ±9 samples, each lane at its own speed; at sample 5000 every lane's
        // offset is NaN.
        for (std::size_t i = 0; i < lanes; ++i)
            offsets[i] = 9.0f * std::sin (0.001f * (float) n * (1.0f + (float) i)) + (n == 5000 ? nan : 0.0f);

        // All lanes are read before anything is written this sample, matching the read-then-write
        // order of the separate delays.
        zel::CrossfadeDelay::readCubicLanes (grouped, offsets, out);

        for (std::size_t i = 0; i < lanes; ++i)
        {
            mismatches += sameBits (out[i], separate[i].read (offsets[i], true)) ? 0 : 1;
            // One noise value per lane goes into both copies of that lane's line, so the line
            // contents stay identical.
            const float x = noise.next();
            grouped[i].line.write (x);
            separate[i].line.write (x);
        }
    }

    EXPECT_EQ (mismatches, 0);
}

//==============================================================================
TEST (ReverbLanes, OscillatorLanesAndBanksMatchSeparateOscillators)
{
    struct Case
    {
        const char* name;
        // call is 0 or 1, because each sample steps every oscillator twice. Some cases give the
        // second step its own rate.
        std::function<float (int n, std::size_t lane, int call)> rate;
        std::function<double (int n)> sampleRate;
        bool exactSineOnLaneOne;
        /** Changes made before sample n to each oscillator (all three copies get the same call). */
        std::function<void (int n, zel::ReverbLfo& lfo)> change;
        /** Every oscillator with library sines: the bank steps them packed, its sines in lanes. */
        bool exactSinesEverywhere = false;
    };

    // Turns a fixed sample rate into the per-sample function the cases expect.
    const auto at = [] (double rate) { return [rate] (int) { return rate; }; };
    const auto nothing = [] (int, zel::ReverbLfo&) {};

    const Case cases[] {
        { "steady rates", [] (int, std::size_t lane, int) { return 0.7f + 0.3f * (float) lane; }, at (48000.0), false,
          nothing },
        { "two rates a sample, as a borrowed oscillator runs",
          [] (int, std::size_t lane, int call) { return call == 0 ? 1.3f + 0.2f * (float) lane : 0.28f; }, at (44100.0),
          false, nothing },
        { "a ramping rate, past the limit and NaN",
          [] (int n, std::size_t lane, int)
          { return n > 900 && n < 910 && lane == 3 ? nan : (float) n * 0.01f + (float) lane; },
          at (96000.0), false, nothing },
        { "one oscillator with library sines", [] (int, std::size_t lane, int) { return 2.5f + (float) lane; },
          at (192000.0), true, nothing },
        { "every oscillator with library sines, a low rate: many new random targets",
          [] (int, std::size_t lane, int call) { return call == 0 ? 3.1f + 0.4f * (float) lane : 0.4f; }, at (2000.0),
          false, nothing, true },
        { "a low rate: many new random targets",
          [] (int, std::size_t lane, int call) { return call == 0 ? 3.1f + 0.4f * (float) lane : 0.4f; }, at (2000.0),
          false, nothing },
        { "the sample rate changes, and a rate so low that a step passes half a turn",
          [] (int, std::size_t lane, int) { return 4.0f + (float) lane; },
          [] (int n) { return n < 1000 ? 48000.0 : (n < 2000 ? 22050.0 : 12.0); }, false, nothing },
        { "reset, new ratios, phases and seeds in the middle",
          [] (int, std::size_t lane, int) { return 1.0f + (float) lane; }, at (48000.0), false,
          [] (int n, zel::ReverbLfo& lfo)
          {
              // Changes come before samples 700, 1400, 2100 and 2500. At 2500 the named program is
              // switched on and a new seed is set before the reset.
              if (n == 700)
                  lfo.reset();
              else if (n == 1400)
                  lfo.setRatios (0.9f, 0.5f);
              else if (n == 2100)
                  lfo.setPhases (6.0f, 3.0f);
              else if (n == 2500)
              {
                  lfo.setNamedProgram (true);
                  lfo.seed (99u);
                  lfo.reset();
              }
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // grouped is stepped by nextLfoLanes, separate one oscillator at a time, and bank through
        // its own next. All three must agree bit for bit.
        std::array<zel::ReverbLfo, 8> grouped, separate;
        zel::ReverbLfoBank<8> bank;
        // The bank is told whether library sines can run in lanes on this machine, so the same
        // test runs either way.
        bank.setLibrarySineLanes (zel::librarySineLanesUsable());

        for (std::size_t i = 0; i < grouped.size(); ++i)
            for (auto* lfo : { &grouped[i], &separate[i], &bank[i] })
            {
                // Every lane gets its own seed, ratios and phases, and all three copies of a lane
                // get the same settings.
                lfo->seed (17u + 4099u * (std::uint32_t) i);
                lfo->setRatios (0.71f + 0.067f * (float) i, 0.23f + 0.031f * (float) i);
                lfo->setPhases (0.4f * (float) i, 6.2f - 0.7f * (float) i);
                lfo->setExactSine ((c.exactSineOnLaneOne && i == 1) || c.exactSinesEverywhere);
            }

        int mismatches = 0, bankMismatches = 0, stateMismatches = 0;

        for (int n = 0; n < 3000; ++n)
        {
            for (std::size_t i = 0; i < 8; ++i)
            {
                // Changes are applied before sample n's steps, to all three copies of each
                // oscillator.
                c.change (n, grouped[i]);
                c.change (n, separate[i]);
                c.change (n, bank[i]);
            }

            const double sampleRate = c.sampleRate (n);

            for (int call = 0; call < 2; ++call)
            {
                float rates[8], out[8], banked[8];

                for (std::size_t i = 0; i < 8; ++i)
                    rates[i] = c.rate (n, i, call);

                // The two lane forms step first, and the separate oscillators step after with the
                // same rates. The order does not matter because no state is shared.
                zel::nextLfoLanes (grouped, rates, sampleRate, out);
                bank.next (rates, sampleRate, banked);

                for (std::size_t i = 0; i < 8; ++i)
                {
                    const float expected = separate[i].next (rates[i], sampleRate);
                    mismatches += sameBits (out[i], expected) ? 0 : 1;
                    bankMismatches += sameBits (banked[i], expected) ? 0 : 1;
                }
            }

            // What the bank's oscillators show from outside is their state as it is.
            if (n % 97 == 0)
            {
                // Read through a const reference, so the bank's const accessors are used. Checked
                // every 97 samples, starting at sample 0.
                const auto& shown = bank;

                for (std::size_t i = 0; i < 8; ++i)
                {
                    const bool same = sameBits (shown[i].getPhaseA(), separate[i].getPhaseA())
                        && sameBits (shown[i].getPhaseB(), separate[i].getPhaseB())
                        && sameBits (shown[i].getRandomValue(), separate[i].getRandomValue())
                        && shown[i].getState() == separate[i].getState();
                    stateMismatches += same ? 0 : 1;
                }
            }
        }

        EXPECT_EQ (mismatches, 0);
        EXPECT_EQ (bankMismatches, 0);
        EXPECT_EQ (stateMismatches, 0);
    }
}

TEST (ReverbLanes, TickedBankKeepsTheOscillatorsExactAndItsOutputWithinTheInterpolationBound)
{
    struct Case
    {
        const char* name;
        int stepsPerSample;
        std::function<float (int n, std::size_t lane, int step)> rate;
        double sampleRate;
        bool exactSineOnLaneOne;
        /** Reset all oscillators before this sample (-1: never). */
        int resetAt;
    };

    const Case cases[] {
        { "one step a sample, steady", 1, [] (int, std::size_t lane, int) { return 0.4f + 0.25f * (float) lane; },
          48000.0, false, -1 },
        { "two steps a sample, as a borrowed oscillator runs", 2,
          [] (int, std::size_t lane, int step) { return step == 0 ? 1.3f + 0.2f * (float) lane : 0.28f; }, 44100.0,
          false, -1 },
        { "the rates jump inside and between ticks, then ramp, past the limit and NaN", 2,
          [] (int n, std::size_t lane, int step)
          {
              if (n > 2900 && n < 2910 && lane == 3)
                  return nan;
              // The base rate steps at samples 1003, 2000 and 2400, then ramps by 0.02 per sample
              // to about 32. The second step adds 0.3, so rates also jump within a sample.
              const float base = n < 1003 ? 0.5f : (n < 2000 ? 0.9f : (n < 2400 ? 0.3f : (float) (n - 2400) * 0.02f));
              return base + 0.1f * (float) lane + (step == 0 ? 0.0f : 0.3f);
          },
          96000.0, false, -1 },
        { "a low sample rate: many new random targets", 1,
          [] (int, std::size_t lane, int) { return 0.6f + 0.1f * (float) lane; }, 2000.0, false, -1 },
        { "one oscillator with library sines", 1, [] (int, std::size_t lane, int) { return 2.5f + (float) lane; },
          192000.0, true, -1 },
        { "a reset in the middle of a tick", 2, [] (int, std::size_t lane, int) { return 1.0f + 0.1f * (float) lane; },
          48000.0, false, 1237 },
    };

    // 4000 samples, long enough for a reset at 1237, which is 5 samples into a 16-sample tick.
    constexpr int numSamples = 4000;
    constexpr double twoPi = 6.283185307179586;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::array<zel::ReverbLfo, 8> separate;
        zel::ReverbLfoBank<8> bank;
        // The ratios are kept here because the bound for each lane depends on them.
        float ratioA[8], ratioB[8];

        for (std::size_t i = 0; i < 8; ++i)
        {
            ratioA[i] = 0.71f + 0.067f * (float) i;
            ratioB[i] = 0.23f + 0.031f * (float) i;

            for (auto* lfo : { &separate[i], &bank[i] })
            {
                lfo->seed (17u + 4099u * (std::uint32_t) i);
                lfo->setRatios (ratioA[i], ratioB[i]);
                lfo->setPhases (0.4f * (float) i, 6.2f - 0.7f * (float) i);
                lfo->setExactSine (c.exactSineOnLaneOne && i == 1);
            }
        }

        double worstExcess = -1.0;
        float largest = 0.0f;

        for (int n = 0; n < numSamples; ++n)
        {
            if (n == c.resetAt)
                for (std::size_t i = 0; i < 8; ++i)
                {
                    separate[i].reset();
                    bank[i].reset();
                }

            float rates[2][8], out[2][8];

            for (int step = 0; step < c.stepsPerSample; ++step)
                for (std::size_t i = 0; i < 8; ++i)
                    rates[step][i] = c.rate (n, i, step);

            // The template argument is the number of steps per sample; each list has one rate
            // array and one output array per step.
            if (c.stepsPerSample == 1)
                bank.nextTicked<1> ({ rates[0] }, c.sampleRate, { out[0] });
            else
                bank.nextTicked<2> ({ rates[0], rates[1] }, c.sampleRate, { out[0], out[1] });

            for (std::size_t i = 0; i < 8; ++i)
            {
                // A sine at w radians per sample, interpolated linearly over a tick, is off by at
                // most (16 w)^2 / 8; the steps of one sample add up, and the prediction of the
                // tick's end rounds a little.
                double w = 0.0;

                // Example: rate 0.4 at 48 kHz gives w ≈ 5.24e-5 and tick ≈ 8.38e-4. With lane 0's
                // ratios the quadratic term is about 3.3e-8, so the 2e-6 floor dominates the
                // bound. Non-finite rates count as 0, and rates are capped at 20.
                for (int step = 0; step < c.stepsPerSample; ++step)
                    w += twoPi * std::min (std::isfinite (rates[step][i]) ? (double) rates[step][i] : 0.0, 20.0)
                        / c.sampleRate;

                const double tick = 16.0 * w;
                const double bound =
                    (0.72 * ratioA[i] * ratioA[i] + 0.2 * ratioB[i] * ratioB[i]) * tick * tick / 8.0 + 2.0e-6;

                for (int step = 0; step < c.stepsPerSample; ++step)
                {
                    // The separate oscillators step at every sample with the bank's rates; the
                    // ticked output may differ from them only within the bound.
                    const float expected = separate[i].next (rates[step][i], c.sampleRate);
                    const float difference = std::abs (out[step][i] - expected);
                    largest = std::max (largest, difference);
                    // worstExcess starts at -1, so it stays negative only if every difference is
                    // under its bound.
                    worstExcess = std::max (worstExcess, (double) difference - bound);
                }
            }
        }

        EXPECT_LT (worstExcess, 0.0) << "largest difference " << largest;

        for (std::size_t i = 0; i < 8; ++i)
        {
            // The outputs are only near, but the oscillator state after all ticks must match
            // exactly.
            EXPECT_TRUE (sameBits (bank[i].getPhaseA(), separate[i].getPhaseA())) << "lane " << i;
            EXPECT_TRUE (sameBits (bank[i].getPhaseB(), separate[i].getPhaseB())) << "lane " << i;
            EXPECT_TRUE (sameBits (bank[i].getRandomValue(), separate[i].getRandomValue())) << "lane " << i;
            EXPECT_EQ (bank[i].getState(), separate[i].getState()) << "lane " << i;
        }
    }
}

TEST (ReverbLanes, SineLanesMatchTheScalarSineOverAWholeTurnAndAtTheFolds)
{
    constexpr float pi = 3.14159265358979f;
    constexpr float halfPi = 1.5707963267948966f;
    constexpr float twoPi = 6.2831853071795864f;
    // Zero, the quarter, half and three-quarter turns, and the largest float below 2π.
    const float folds[] { 0.0f, halfPi, pi, pi + halfPi, std::nextafter (twoPi, 0.0f) };
    int mismatches = 0;

    const auto check = [&mismatches] (const float (&phases)[4])
    {
        // Aligned to 16 bytes for the lane type to load from and store to.
        alignas (16) float in[4];
        alignas (16) float out[4];
        std::copy (std::begin (phases), std::end (phases), in);
        zel::sinOfPhaseLanes (in).copyToRawArray (out);

        for (int i = 0; i < 4; ++i)
            mismatches += sameBits (out[i], zel::sinOfPhase (in[i])) ? 0 : 1;
    };

    // 10000 groups of four consecutive phases cover [0, 2π) in 40000 even steps.
    for (int k = 0; k < 40000; k += 4)
    {
        float p[4];

        for (int i = 0; i < 4; ++i)
            p[i] = twoPi * (float) (k + i) / 40000.0f;

        check (p);
    }

    // At each fold the check covers the float just below it, the fold, the float just above it,
    // and the fold again. At 0, nextafter toward 0 gives 0 itself.
    for (const float f : folds)
        check ({ std::nextafter (f, 0.0f), f, std::nextafter (f, 10.0f), f });

    EXPECT_EQ (mismatches, 0);
}

//==============================================================================
TEST (ReverbLanes, LoopDecayFiltersMatchSeparateFiltersAndTheirInputWeights)
{
    struct Case
    {
        const char* name;
        // Runs before sample n and may change the controls, the shared decay and the per-lane
        // lengths in place. The changes persist, because the state lives outside the case.
        std::function<void (int n, zel::AlgorithmControls& c, float& decay, float* lengths)> at;
    };

    const Case cases[] {
        { "steady", [] (int, zel::AlgorithmControls&, float&, float*) {} },
        { "decay ramps",
          [] (int n, zel::AlgorithmControls&, float& decay, float*)
          { decay = n < 500 ? 2.0f : (n < 1500 ? 2.0f - 0.0015f * (float) (n - 500) : 0.5f); } },
        { "damping and crossover move",
          [] (int n, zel::AlgorithmControls& c, float&, float*)
          {
              if (n > 800 && n < 1200)
              {
                  // Over samples 801 to 1199 damping falls from 5995 to 4005 Hz and crossover
                  // rises from 501 to 899 Hz. Both stay at their last values afterward.
                  c.dampingHz = 6000.0f - 5.0f * (float) (n - 800);
                  c.crossoverHz = 500.0f + (float) (n - 800);
              }
          } },
        { "one line glides",
          [] (int n, zel::AlgorithmControls&, float&, float* lengths)
          {
              // Lane 2 glides from 1801 to 1999 samples and stays at 1999.
              if (n > 700 && n < 900)
                  lengths[2] = 1800.0f + (float) (n - 700);
          } },
        { "NaN damping for a while",
          [] (int n, zel::AlgorithmControls& c, float&, float*) { c.dampingHz = n > 300 && n < 320 ? nan : 6000.0f; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        zel::LoopDecayFilters<4> grouped;
        std::array<zel::ThreeBandDecayFilter, 4> separate;
        // Lengths are in samples for the group; the separate filters get them in seconds, divided
        // by 48000.
        float lengths[4] { 1500.0f, 1650.0f, 1800.0f, 2100.0f };
        zel::AlgorithmControls controls;
        float decay = 2.0f;
        zel::test::WhiteNoise noise (3);
        int mismatches = 0;

        for (int n = 0; n < 2500; ++n)
        {
            c.at (n, controls, decay, lengths);

            // Both sides reset before sample 2000, after the NaN and infinite stretches have gone
            // through.
            if (n == 2000)
            {
                grouped.reset();

                for (auto& filter : separate)
                    filter.reset();
            }

            float x[4], out[4], weights[4];

            for (auto& v : x)
                v = noise.next();

            // Lane 1 alone gets an infinite input at sample 1000.
            x[1] = n == 1000 ? inf : x[1];
            grouped.process (x, lengths, decay, controls, 48000.0, out, weights);

            // Built from the separate filters before any of them processes this sample; after(i)
            // is then read once lane i has processed.
            zel::RelativeMidGains<4> midGains (separate);

            for (std::size_t i = 0; i < 4; ++i)
            {
                const float y = separate[i].process (x[i], (float) (lengths[i] / 48000.0), decay, controls, 48000.0);
                mismatches += sameBits (out[i], y) ? 0 : 1;
                mismatches += sameBits (weights[i], midGains.after (i)) ? 0 : 1;
            }
        }

        EXPECT_EQ (mismatches, 0);
    }
}

TEST (ReverbLanes, SoftSaturatorMatchesSoftSaturate)
{
    const float amounts[] { 0.0f, 1.0e-7f, 0.3f, 1.0f, 2.25f, nan };
    const float scales[] { 0.0f, 0.018f, 0.2f, 1.0f };
    const float inputs[] { 0.0f, -0.0f, 1.0e-20f, 0.01f, -0.07f, 0.09f, 0.49f, 0.5f, -3.0f, 1.0e30f, inf, -inf, nan };
    int mismatches = 0;

    for (const float amount : amounts)
        for (const float scale : scales)
        {
            // Built once per amount and scale, then used both as a call on one value and through
            // apply on whole arrays.
            const zel::SoftSaturator saturate (amount, scale);

            for (const float x : inputs)
                mismatches += sameBits (saturate (x), zel::softSaturate (x, amount, scale)) ? 0 : 1;

            // The same values as lanes, in two different orders.
            constexpr int n = (int) std::size (inputs);
            // Reversing puts each input in a different position, so lane handling that depends on
            // position would show.
            float forward[n], backward[n];

            for (int i = 0; i < n; ++i)
            {
                forward[i] = inputs[i];
                backward[i] = inputs[n - 1 - i];
            }

            // Both arrays are saturated in place, then compared with the scalar softSaturate value
            // at each position.
            saturate.apply (forward);
            saturate.apply (backward);

            for (int i = 0; i < n; ++i)
            {
                mismatches += sameBits (forward[i], zel::softSaturate (inputs[i], amount, scale)) ? 0 : 1;
                mismatches += sameBits (backward[i], zel::softSaturate (inputs[n - 1 - i], amount, scale)) ? 0 : 1;
            }
        }

    EXPECT_EQ (mismatches, 0);
}

//==============================================================================
struct DiffuserBlockCase
{
    const char* name;
    double rate;
    // Samples per processBlock call; the per-sample copy always takes the same samples one at a
    // time.
    int blockSize;
    /** Changes made before block b (to both copies). */
    std::function<void (int b, zel::InputDiffuser& diffuser)> change;
    /** The input at sample n of a channel. */
    std::function<float (int n, int channel)> input;
};

float diffuserNoise (int n, int channel)
{
    // A fixed hash: the same noise in both copies, with a different stream per channel.
    auto x = (std::uint32_t) (n * 2 + channel) * 2654435761u + 12345u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    // The low 16 bits map to [-1, 1 - 1/32768].
    return (float) (x & 0xFFFFu) / 32768.0f - 1.0f;
}

TEST (ReverbLanes, InputDiffuserBlocksMatchSampleBySample)
{
    const auto quiet = [] (int, zel::InputDiffuser&) {};
    const std::vector<DiffuserBlockCase> cases {
        { "steady 48 kHz, 64-sample blocks", 48000.0, 64, quiet, diffuserNoise },
        { "steady 8 kHz (short taps), 37-sample blocks", 8000.0, 37, quiet, diffuserNoise },
        { "192 kHz, 512-sample blocks, amount and time ramping now and then", 192000.0, 512,
          [] (int b, zel::InputDiffuser& d)
          {
              // Every 40 blocks, starting at block 5, the amount is set to (b % 7) / 6, between 0
              // and 1, and the time to 20 + 30 * (b % 13), between 20 and 380.
              if (b % 40 == 5)
                  d.setTargets ((float) (b % 7) / 6.0f, 20.0f + 30.0f * (float) (b % 13));
          },
          diffuserNoise },
        { "44.1 kHz, 1-sample and odd blocks with a clear now and then", 44100.0, 3,
          [] (int b, zel::InputDiffuser& d)
          {
              // With 3-sample blocks, block 8000 starts at sample 24000.
              if (b % 9000 == 8000)
                  d.clear();
          },
          diffuserNoise },
        { "48 kHz, 256-sample blocks, cleared once full: the refilling lines still hold old samples", 48000.0, 256,
          [] (int b, zel::InputDiffuser& d)
          {
              // Block 100 starts at sample 25600, after the 23040 samples that 0.48 s takes at 48
              // kHz.
              if (b == 100)
                  d.clear();
          },
          diffuserNoise },
        { "48 kHz, huge, infinite and NaN input", 48000.0, 128, quiet,
          [] (int n, int channel)
          {
              // Every 997th sample, starting at 3, the left input is infinite and the right is
              // NaN. Otherwise the noise is scaled to about 3e38 for the first 1000 of every 2000
              // samples.
              if (n % 997 == 3)
                  return channel == 0 ? inf : nan;

              return diffuserNoise (n, channel) * (n % 2000 < 1000 ? 3.0e38f : 1.0f);
          } },
    };

    for (const auto& c : cases)
    {
        // The blocks on the widest registers the CPU has, and on SSE2 alone.
        zel::InputDiffuser bySample, byBlock, byNarrowBlock;

        for (auto* d : { &bySample, &byBlock, &byNarrowBlock })
        {
            // bySample and byBlock get true; only byNarrowBlock gets false.
            d->prepare (c.rate, d != &byNarrowBlock);
            d->setTargets (0.8f, 300.0f);
            // All three start at the same targets, snapped, so no ramp is under way at the start.
            d->snapToTargets();
        }

        // Long enough to fill the lines (0.48 s) and run on for a while after.
        const int numSamples = (int) (0.8 * c.rate);
        std::vector<float> inL ((size_t) c.blockSize), inR ((size_t) c.blockSize);
        std::vector<float> outL ((size_t) c.blockSize), outR ((size_t) c.blockSize), amounts ((size_t) c.blockSize);
        std::vector<float> narrowL ((size_t) c.blockSize), narrowR ((size_t) c.blockSize),
            narrowAmounts ((size_t) c.blockSize);
        int mismatches = 0, firstMismatch = -1;

        for (int start = 0, b = 0; start < numSamples; start += c.blockSize, ++b)
        {
            // Each change runs before block b on all three copies, so the per-sample copy sees it
            // at the first sample of that block.
            c.change (b, bySample);
            c.change (b, byBlock);
            c.change (b, byNarrowBlock);

            for (int i = 0; i < c.blockSize; ++i)
            {
                inL[(size_t) i] = c.input (start + i, 0);
                inR[(size_t) i] = c.input (start + i, 1);
            }

            // Both block forms read the same input arrays but write separate outputs, so neither
            // can disturb the other's result.
            byBlock.processBlock (inL.data(), inR.data(), outL.data(), outR.data(), amounts.data(), c.blockSize);
            byNarrowBlock.processBlock (inL.data(), inR.data(), narrowL.data(), narrowR.data(), narrowAmounts.data(),
                                        c.blockSize);

            for (int i = 0; i < c.blockSize; ++i)
            {
                // The per-sample copy steps after both blocks are done. Its left, right and amount
                // must match both block outputs.
                const auto o = bySample.processSample (inL[(size_t) i], inR[(size_t) i]);
                const bool same = sameBits (o.left, outL[(size_t) i]) && sameBits (o.right, outR[(size_t) i])
                    && sameBits (o.amount, amounts[(size_t) i]) && sameBits (o.left, narrowL[(size_t) i])
                    && sameBits (o.right, narrowR[(size_t) i]) && sameBits (o.amount, narrowAmounts[(size_t) i]);

                // Only the first mismatching sample is kept, for the failure message.
                if (! same && firstMismatch < 0)
                    firstMismatch = start + i;

                mismatches += same ? 0 : 1;
            }
        }

        EXPECT_EQ (mismatches, 0) << c.name << ", first at sample " << firstMismatch;
    }
}
} // namespace
