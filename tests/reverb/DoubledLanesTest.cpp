// The lane forms that keep their own memory (lines at a shared position, doubled or with a margin;
// filters in arrays) must give exactly what the blocks they stand for give one by one, through
// steady stretches, wraps of the shared position and every kind of change: each check runs both
// side by side, sample by sample, and compares bit for bit.

#include "reverb/CompactAllpassLanes.h"
#include "reverb/CompactDelayLanes.h"
#include "reverb/CrossfadeAllpass.h"
#include "reverb/CrossfadeDelay.h"
#include "reverb/DecayFilterLanes.h"
#include "reverb/DoubledAllpassLanes.h"
#include "reverb/DoubledDelayLanes.h"
#include "reverb/ThreeBandDecayFilter.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>

namespace
{
// Fed into gains, decays, read offsets and damping so the grouped and separate forms must agree
// even on bad values.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Compares bit patterns rather than values: a NaN output then matches the same NaN, which
// operator== would always count as a mismatch, and +0 and -0 are told apart.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

/** What a case does to one lane before a sample. */
struct LaneChange
{
    // none leaves the lane alone; baseLength asks for a crossfaded change; baseLengthImmediate
    // asks for a jump; restart calls restart on both forms.
    enum class Kind
    {
        none,
        baseLength,
        baseLengthImmediate,
        restart
    };

    Kind kind = Kind::none;
    // Read only by the two baseLength kinds.
    float length = 0.0f;
};

/** Runs a group of four allpass lanes (DoubledAllpassLanes<4> or CompactAllpassLanes<4>) beside
    four CrossfadeAllpass. */
template <typename Grouped> void checkAllpassLanesMatchSeparateAllpasses()
{
    // Only the doubled lanes take a decay per lane.
    constexpr bool decayPerLane = std::is_same_v<Grouped, zel::DoubledAllpassLanes<4>>;
    using Kind = LaneChange::Kind;
    constexpr std::size_t lanes = 4;
    constexpr double rate = 48000.0;
    // 20 ms of memory: 984 samples per line, so the runs wrap the shared position many times.
    constexpr double maxSeconds = 0.02;
    // Even lanes at 0.6, odd lanes at -0.5, so both signs of the allpass gain run.
    const auto steadyGain = [] (int, std::size_t lane) { return lane % 2 == 0 ? 0.6f : -0.5f; };
    const auto longDecay = [] (int) { return 4.0f; };
    const auto noChange = [] (int, std::size_t) { return LaneChange {}; };
    const auto plainInput = [] (int, std::size_t, float x) { return x; };

    // Each function is asked per sample index n (and per lane where it takes one), so a case is a
    // schedule of changes, decays, gains and input tweaks over the run.
    struct Case
    {
        const char* name;
        std::function<LaneChange (int n, std::size_t lane)> change;
        std::function<float (int n)> decay;
        std::function<float (int n, std::size_t lane)> gain;
        std::function<float (int n, std::size_t lane, float x)> input;
    };

    const Case cases[] {
        { "steady", noChange, longDecay, steadyGain, plainInput },
        { "decay falls, lengths shrink with crossfades", noChange,
          [] (int n) { return n < 3000 ? 4.0f : (n < 9000 ? 0.05f : 0.02f); }, steadyGain, plainInput },
        { "base lengths change, the next one while a crossfade runs",
          [] (int n, std::size_t lane)
          {
              // Lanes are staggered by 1500 samples, and each lane's second request comes 300
              // samples after its first: lane 0 asks for 300 at 2000 and for 700 at 2300.
              if (n == 2000 + 1500 * (int) lane)
                  return LaneChange { Kind::baseLength, 300.0f + 50.0f * (float) lane };

              if (n == 2300 + 1500 * (int) lane)
                  return LaneChange { Kind::baseLength, 700.0f - 60.0f * (float) lane };

              return LaneChange {};
          },
          longDecay, steadyGain, plainInput },
        { "immediate lengths, up to the longest the lines take",
          [] (int n, std::size_t lane)
          {
              // Lane 0 jumps to 40 at 1000, lane 1 to 5000 at 3000, lane 2 to 640 at 5000 and lane
              // 3 to 940 at 7000.
              if (n == 1000 + 2000 * (int) lane)
                  return LaneChange { Kind::baseLengthImmediate, lane == 1 ? 5000.0f : 40.0f + 300.0f * (float) lane };

              return LaneChange {};
          },
          longDecay, steadyGain, plainInput },
        { "restart in the middle",
          [] (int n, std::size_t lane) {
              // One lane per sample: lane 0 at 5000 through lane 3 at 5003.
              return n == 5000 + (int) lane ? LaneChange { Kind::restart, 0.0f } : LaneChange {};
          },
          longDecay, steadyGain, plainInput },
        { "restart and new lengths while the lines still fill",
          [] (int n, std::size_t lane)
          {
              // Each lane restarts, then jumps to a new length, then starts a crossfade, all 40
              // samples apart between lanes.
              if (n == 600 + 40 * (int) lane)
                  return LaneChange { Kind::restart, 0.0f };

              if (n == 1500 + 40 * (int) lane)
                  return LaneChange { Kind::baseLengthImmediate, 700.0f + 60.0f * (float) lane };

              if (n == 1900 + 40 * (int) lane)
                  return LaneChange { Kind::baseLength, 260.0f + 30.0f * (float) lane };

              return LaneChange {};
          },
          longDecay, steadyGain, plainInput },
        { "gains move and one turns NaN for a while", noChange, longDecay,
          [] (int n, std::size_t lane)
          {
              // Lane 2's gain is NaN for samples 4001 to 4099; at 6000 every gain halves in size
              // while keeping its sign.
              if (lane == 2 && n > 4000 && n < 4100)
                  return nan;

              return (n < 6000 ? 0.6f : 0.3f) * (lane % 2 == 0 ? 1.0f : -1.0f);
          },
          plainInput },
        { "decay turns NaN for a while", noChange, [] (int n) { return n > 3000 && n < 3050 ? nan : 0.3f; }, steadyGain,
          plainInput },
        { "input turns infinite or NaN for a moment", noChange, longDecay, steadyGain,
          [] (int n, std::size_t lane, float x) { return n == 6000 + (int) lane ? (lane % 2 == 0 ? inf : nan) : x; } },
    };

    // Gains handed to each process call, or held through setGains; one decay for all lanes, or a
    // decay per lane (every other lane at a fraction of the case's).
    enum class Mode
    {
        gainsPerCall,
        gainsHeld,
        gainsHeldDecayPerLane
    };

    for (const auto mode : { Mode::gainsPerCall, Mode::gainsHeld, Mode::gainsHeldDecayPerLane })
        for (const auto& c : cases)
        {
            // The compact lanes have no decay-per-lane process, so that mode runs only for the
            // doubled ones.
            if (mode == Mode::gainsHeldDecayPerLane && ! decayPerLane)
                continue;

            SCOPED_TRACE (c.name);
            SCOPED_TRACE (mode == Mode::gainsPerCall ? "gains per call"
                                                     : (mode == Mode::gainsHeld ? "gains held" : "decay per lane"));
            const bool heldGains = mode != Mode::gainsPerCall;
            // The separate allpasses get the same per-lane value, so in the decay-per-lane mode
            // odd lanes run at 0.35 of the case's decay on both sides, and in the other modes
            // every lane gets the case's decay.
            const auto laneDecay = [&] (int n, std::size_t lane)
            {
                const float decay = c.decay (n);
                return mode == Mode::gainsHeldDecayPerLane && lane % 2 == 1 ? decay * 0.35f : decay;
            };
            Grouped grouped;
            std::array<zel::CrossfadeAllpass, lanes> separate;
            grouped.prepare (rate, maxSeconds);

            for (std::size_t i = 0; i < lanes; ++i)
            {
                separate[i].prepare (rate, maxSeconds);
                // 211.3, 309.0, 406.7 and 504.4 samples, set immediately so neither form starts in
                // a crossfade.
                separate[i].setBaseLength (211.3f + 97.7f * (float) i, true);
                grouped.setBaseLength (i, 211.3f + 97.7f * (float) i, true);
            }

            zel::test::WhiteNoise noise (7);
            int mismatches = 0;
            // Zeroed, but the n == 0 test below sets the gains on the first sample whatever they
            // are.
            float lastGains[lanes] {};

            for (int n = 0; n < 14000; ++n)
            {
                float x[lanes], gains[lanes], expected[lanes];

                for (std::size_t i = 0; i < lanes; ++i)
                {
                    // A burst now and then, silence between: tails and restarts both show.
                    x[i] = c.input (n, i, (n % 4000) < 1500 ? noise.next() * 0.5f : 0.0f);
                    gains[i] = c.gain (n, i);
                    const auto change = c.change (n, i);

                    // The change goes to both forms before the sample, so each processes the
                    // sample in the same state.
                    if (change.kind == Kind::restart)
                    {
                        separate[i].restart();
                        grouped.restart (i);
                    }
                    else if (change.kind != Kind::none)
                    {
                        const bool immediate = change.kind == Kind::baseLengthImmediate;
                        separate[i].setBaseLength (change.length, immediate);
                        grouped.setBaseLength (i, change.length, immediate);
                    }

                    // The reference output is taken lane by lane; the grouped form below processes
                    // x in place, and x is then compared against these values.
                    expected[i] = separate[i].process (x[i], gains[i], rate, laneDecay (n, i));
                }

                // sameBits in the comparison keeps a gain that stays NaN from counting as a change
                // on every sample.
                if (heldGains)
                {
                    // Set only when they change, as the networks do.
                    if (n == 0 || ! std::equal (gains, gains + lanes, lastGains, sameBits))
                        grouped.setGains (gains);

                    std::copy (gains, gains + lanes, lastGains);

                    bool processed = false;

                    // if constexpr keeps the decay-array overload out of the compact
                    // instantiation, which does not have it.
                    if constexpr (decayPerLane)
                    {
                        if (mode == Mode::gainsHeldDecayPerLane)
                        {
                            float decays[lanes];

                            for (std::size_t i = 0; i < lanes; ++i)
                                decays[i] = laneDecay (n, i);

                            grouped.process (x, rate, decays);
                            processed = true;
                        }
                    }

                    if (! processed)
                        grouped.process (x, rate, c.decay (n));
                }
                else
                {
                    grouped.process (x, gains, rate, c.decay (n));
                }

                // Counts every mismatching sample rather than stopping at the first, so the total
                // shows how far two forms drift apart.
                for (std::size_t i = 0; i < lanes; ++i)
                    mismatches += sameBits (x[i], expected[i]) ? 0 : 1;
            }

            EXPECT_EQ (mismatches, 0);

            for (std::size_t i = 0; i < lanes; ++i)
            {
                // Besides the outputs, the lengths each lane ends on must agree.
                EXPECT_EQ (grouped[i].getCurrentLength(), separate[i].getCurrentLength()) << "lane " << i;
                EXPECT_EQ (grouped[i].baseLength, separate[i].baseLength) << "lane " << i;
            }
        }
}

// One body runs for both grouped forms; the traces tell which one failed.
TEST (DoubledLanes, AllpassLanesMatchSeparateAllpassesThroughEveryChange)
{
    {
        SCOPED_TRACE ("doubled");
        checkAllpassLanesMatchSeparateAllpasses<zel::DoubledAllpassLanes<4>>();
    }
    {
        SCOPED_TRACE ("compact");
        checkAllpassLanesMatchSeparateAllpasses<zel::CompactAllpassLanes<4>>();
    }
}

/** Runs a group of four delay lanes (DoubledDelayLanes<4> or CompactDelayLanes<4>) beside four
    CrossfadeDelay. */
template <typename Grouped> void checkDelayLanesMatchSeparateDelays()
{
    constexpr std::size_t lanes = 4;
    constexpr double rate = 48000.0;
    // Lane lengths run up to 4 samples past this, which the lines are expected to hold.
    constexpr int capacity = 3000;

    struct Case
    {
        const char* name;
        bool cubic;
        /** Offsets of the reads (cubic cases only). */
        std::function<float (int n, std::size_t lane)> offset;
    };

    // Offsets swing about ±9 samples at a rate that grows with the lane index, and every lane's
    // offset turns NaN at sample 5000.
    const auto moving = [] (int n, std::size_t lane)
    { return 9.0f * std::sin (0.001f * (float) n * (1.0f + (float) lane)) + (n == 5000 ? nan : 0.0f); };

    // The second case alternates offsets of 1e6 and -infinity, so both forms must agree on reads
    // far outside the lines.
    const Case cases[] {
        { "cubic reads, modulated", true, moving },
        { "cubic reads far beyond the capacity", true, [] (int n, std::size_t) { return n % 2 == 0 ? 1.0e6f : -inf; } },
        { "linear reads at the lengths", false, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Grouped grouped;
        std::array<zel::CrossfadeDelay, lanes> separate;
        grouped.resize (capacity);
        grouped.setFadeRate (rate);

        for (std::size_t i = 0; i < lanes; ++i)
        {
            separate[i].resize (capacity);
            separate[i].setFadeRate (rate);
            // Lane 3 sits at the longest length the lines hold.
            const float length = i == 3 ? (float) capacity + 4.0f : 500.0f + 321.7f * (float) i;
            separate[i].setDelay (length, rate, true);
            grouped.setDelay (i, length, rate, true);
        }

        zel::test::WhiteNoise noise (11);
        int mismatches = 0;

        for (int n = 0; n < 28000; ++n)
        {
            // The lane that changes moves every 3000 samples: lane 0 for 0 to 2999, lane 1 for
            // 3000 to 5999, and lane 0 again from 12000.
            const std::size_t lane = (std::size_t) (n / 3000) % lanes;

            // A lane asks for a new length now and then, so crossfades start, wait and end; once
            // they are over, one line is emptied and fills again while the others play on.
            if (n < 15000 && (n % 3000 == 1000 || n % 3000 == 1500))
            {
                // At 1000 the length is 500 and at 1500 it is 650, so the second request lands 500
                // samples into the crossfade of the first; at 4000 and 4500 they are 1400 and
                // 1550.
                const float length = 200.0f + (float) (n % 7000) * 0.3f;
                separate[lane].setDelay (length, rate, false);
                grouped.setDelay (lane, length, rate, false);
            }

            if (n == 25000)
            {
                // Both forms are cleared with the same argument, after the last length change at
                // 14500 has had time to finish.
                separate[1].clear (777.0f);
                grouped.clear (1, 777.0f);
            }

            float offsets[lanes], out[lanes], expected[lanes], x[lanes];

            for (std::size_t i = 0; i < lanes; ++i)
            {
                offsets[i] = c.cubic ? c.offset (n, i) : 0.0f;
                // Every read of a sample happens before its write, in the same order for both
                // forms.
                expected[i] = separate[i].read (offsets[i], c.cubic);
            }

            if (c.cubic)
                grouped.readCubic (offsets, out);
            else
                grouped.readLinearAtLengths (out);

            for (std::size_t i = 0; i < lanes; ++i)
            {
                mismatches += sameBits (out[i], expected[i]) ? 0 : 1;
                // Lane i gets infinity at 7000 + i. The separate line writes the raw value while
                // the grouped form is given storable's result, so the bit comparison also checks
                // that the two store the same thing.
                x[i] = n == 7000 + (int) i ? inf : noise.next();
                separate[i].line.write (x[i]);
                x[i] = zel::ReverbDelayLine::storable (x[i]);
            }

            // One call writes all four lanes after their reads, as the separate lines did one by
            // one.
            grouped.writeStorable (x);
        }

        EXPECT_EQ (mismatches, 0);

        for (std::size_t i = 0; i < lanes; ++i)
        {
            // The lengths and fade states each form ends on must also agree.
            EXPECT_EQ (grouped.getCurrentLength (i), separate[i].getCurrentLength()) << "lane " << i;
            EXPECT_EQ (grouped[i].isFading(), separate[i].isFading()) << "lane " << i;
        }
    }
}

TEST (DoubledLanes, DelayLanesMatchSeparateDelaysThroughCrossfadesClearsAndWraps)
{
    {
        SCOPED_TRACE ("doubled");
        checkDelayLanesMatchSeparateDelays<zel::DoubledDelayLanes<4>>();
    }
    {
        SCOPED_TRACE ("compact");
        checkDelayLanesMatchSeparateDelays<zel::CompactDelayLanes<4>>();
    }
}

TEST (DoubledLanes, DecayFilterLanesMatchLoopDecayFiltersAndTheirInputWeights)
{
    struct Case
    {
        const char* name;
        // Called every sample; changes it makes to the controls, decay or lengths persist into
        // later samples.
        std::function<void (int n, zel::AlgorithmControls& c, float& decay, float* lengths)> at;
    };

    const Case cases[] {
        { "steady", [] (int, zel::AlgorithmControls&, float&, float*) {} },
        { "decay ramps",
          [] (int n, zel::AlgorithmControls&, float& decay, float*)
          { decay = n < 500 ? 2.0f : (n < 1500 ? 2.0f - 0.0015f * (float) (n - 500) : 0.5f); } },
        { "damping, crossover and the bass and treble ratios move",
          [] (int n, zel::AlgorithmControls& c, float&, float*)
          {
              // Over samples 801 to 1199 damping falls from 5995 to 4005 Hz, crossover rises from
              // 501 to 899 Hz, bass grows to 1.599 and the high ratio falls to 0.301; they stay at
              // those last values afterwards.
              if (n > 800 && n < 1200)
              {
                  c.dampingHz = 6000.0f - 5.0f * (float) (n - 800);
                  c.crossoverHz = 500.0f + (float) (n - 800);
                  c.bassMultiplier = 1.2f + 0.001f * (float) (n - 800);
                  c.highDecayRatio = 0.7f - 0.001f * (float) (n - 800);
              }
          } },
        { "one line glides",
          [] (int n, zel::AlgorithmControls&, float&, float* lengths)
          {
              if (n > 700 && n < 900)
                  lengths[2] = 1800.0f + (float) (n - 700);
          } },
        { "NaN damping for a while",
          [] (int n, zel::AlgorithmControls& c, float&, float*) { c.dampingHz = n > 300 && n < 320 ? nan : 6000.0f; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        zel::DecayFilterLanes<4> grouped;
        zel::LoopDecayFilters<4> separate;
        float lengths[4] { 1500.0f, 1650.0f, 1800.0f, 2100.0f };
        // Default controls apply wherever a case leaves them untouched.
        zel::AlgorithmControls controls;
        float decay = 2.0f;
        zel::test::WhiteNoise noise (3);
        int mismatches = 0;

        for (int n = 0; n < 2500; ++n)
        {
            c.at (n, controls, decay, lengths);

            // Both are reset mid-run so the state after reset is compared too.
            if (n == 2000)
            {
                grouped.reset();
                separate.reset();
            }

            float x[4], out[4], weights[4], expected[4], expectedWeights[4];

            for (auto& v : x)
                v = noise.next();

            // Lane 1 gets infinity once, at 1000, to compare how both forms carry it.
            x[1] = n == 1000 ? inf : x[1];
            grouped.process (x, lengths, decay, controls, 48000.0, out, weights);
            separate.process (x, lengths, decay, controls, 48000.0, expected, expectedWeights);

            for (std::size_t i = 0; i < 4; ++i)
            {
                mismatches += sameBits (out[i], expected[i]) ? 0 : 1;
                // The input weights each form reports must match as well as the filtered outputs.
                mismatches += sameBits (weights[i], expectedWeights[i]) ? 0 : 1;
            }
        }

        EXPECT_EQ (mismatches, 0);
    }
}
} // namespace

TEST (DoubledLanes, AllpassRunsFollowTheAllpassesWhateverTheStretchLength)
{
    // Stretches of many lengths against the same group fed one sample per stretch, and against
    // separate allpasses: the stretches must be exact among themselves (block-size independence)
    // and within float rounding of the allpasses (their steady reads are four-point weighted sums).
    // One lane is shorter than the longest stretch, and a length change runs its crossfade.
    constexpr std::size_t lanes = 4;
    // The stretches add up to 771 samples; lane 1's length of 12.25 is shorter than a 64-sample
    // stretch.
    constexpr double rate = 48000.0;
    constexpr float decay = 2.0f;
    const float gains[lanes] { 0.6f, -0.5f, 0.45f, -0.7f };
    const float lengths[lanes] { 30.5f, 12.25f, 80.7f, 200.2f };
    // byStretch takes each stretch whole, bySample takes it one sample at a time; both are set up
    // identically.
    zel::DoubledAllpassLanes<lanes> byStretch, bySample;
    std::array<zel::CrossfadeAllpass, lanes> separate;

    for (auto* group : { &byStretch, &bySample })
    {
        group->prepare (rate, 0.02);
        group->setGains (gains);

        for (std::size_t i = 0; i < lanes; ++i)
            group->setBaseLength (i, lengths[i], true);
    }

    for (std::size_t i = 0; i < lanes; ++i)
    {
        separate[i].prepare (rate, 0.02);
        separate[i].setBaseLength (lengths[i], true);
    }

    zel::test::WhiteNoise noise (9);
    int done = 0;
    double largest = 0.0;

    for (const int stretch : { 1, 64, 5, 64, 17, 64, 64, 2, 64, 33, 64, 64, 64, 64, 9, 64, 64 })
    {
        // Only the stretch starting at sample 345 falls in this window, so lane 2's crossfade to
        // 95.3 is asked for once, on all three.
        if (done >= 300 && done < 300 + 64)
        {
            byStretch.setBaseLength (2, 95.3f, false);
            bySample.setBaseLength (2, 95.3f, false);
            separate[2].setBaseLength (95.3f, false);
        }

        // 64 is the longest stretch in the list.
        float in[lanes][64], a[lanes][64], b[lanes][64];

        // The same input goes to both groups, which process their buffers in place, and is kept in
        // in for the separate allpasses.
        for (int j = 0; j < stretch; ++j)
            for (std::size_t i = 0; i < lanes; ++i)
                in[i][j] = a[i][j] = b[i][j] = noise.next();

        float* const aLanes[lanes] { a[0], a[1], a[2], a[3] };
        byStretch.processRun (aLanes, stretch, rate, decay);

        for (int j = 0; j < stretch; ++j)
        {
            float* const one[lanes] { b[0] + j, b[1] + j, b[2] + j, b[3] + j };
            bySample.processRun (one, 1, rate, decay);

            for (std::size_t i = 0; i < lanes; ++i)
            {
                // Stretch length must not change a single bit of the output.
                ASSERT_TRUE (sameBits (a[i][j], b[i][j])) << "lane " << i << ", sample " << done + j;
                // The separate allpasses get the gains per call; they are compared within a
                // tolerance, not bit for bit.
                const float expected = separate[i].process (in[i][j], gains[i], rate, decay);
                largest = std::max (largest, (double) std::abs (a[i][j] - expected));
            }
        }

        done += stretch;
    }

    EXPECT_LT (largest, 1.0e-5);
    // The change was still running: stretches crossed it sample by sample.
    EXPECT_NE (byStretch[2].getPhase(), 0);
}

TEST (DoubledLanes, DelayReadsAheadAreTheReadsOfTheirSample)
{
    constexpr std::size_t lanes = 4;
    constexpr int stretch = 40;
    zel::DoubledDelayLanes<lanes> delays;
    // The longest lane, 590.1 samples, nearly fills the 600-sample capacity.
    delays.resize (600);
    const float lengths[lanes] { 50.3f, 120.0f, 333.7f, 590.1f };

    for (std::size_t i = 0; i < lanes; ++i)
        delays.setDelay (i, lengths[i], 48000.0, true);

    zel::test::WhiteNoise noise (4);
    const auto write = [&]
    {
        float v[lanes];

        for (auto& x : v)
            x = zel::ReverbDelayLine::storable (noise.next());

        delays.writeStorable (v);
    };

    // Not every line full yet: no reads ahead.
    for (int n = 0; n < 100; ++n)
        write();

    // After 100 writes at least the longer lines are not yet full.
    EXPECT_FALSE (delays.canReadAhead (stretch, 5.0f));

    for (int n = 0; n < 700; ++n)
        write();

    // Cases: the largest offset allowed, and one a line's length cannot take.
    EXPECT_TRUE (delays.canReadAhead (stretch, 5.0f));
    // A larger offset is refused, and so is a longer stretch with the allowed offset.
    EXPECT_FALSE (delays.canReadAhead (stretch, 10.0f));
    EXPECT_FALSE (delays.canReadAhead (60, 5.0f));

    float offsets[stretch][lanes], ahead[stretch][lanes];

    for (int j = 0; j < stretch; ++j)
        for (std::size_t i = 0; i < lanes; ++i)
            offsets[j][i] = 5.0f * noise.next();

    // All 40 reads ahead are taken before any further write, with j as how many samples ahead each
    // one is.
    for (int j = 0; j < stretch; ++j)
        delays.readCubicAhead (offsets[j], ahead[j], j);

    for (int j = 0; j < stretch; ++j)
    {
        float now[lanes];
        // The plain read at each sample, made just before that sample's write, must equal the read
        // made ahead for it.
        delays.readCubic (offsets[j], now);

        for (std::size_t i = 0; i < lanes; ++i)
            ASSERT_TRUE (sameBits (ahead[j][i], now[i])) << "lane " << i << ", sample " << j;

        write();
    }

    // A crossfading line ends the reads ahead.
    delays.setDelay (1, 200.0f, 48000.0, false);
    // A crossfade is started without immediate, and that alone makes reads ahead unavailable.
    EXPECT_FALSE (delays.canReadAhead (stretch, 5.0f));
}
