/*
 * Exercises the reverb's building blocks against worked values, written-out references and stress
 * loops: a ring delay line with linear, cubic and allpass-interpolated reads, a delay that
 * crossfades between lengths, a decay-tracking allpass, a two-sine modulation oscillator, a
 * three-band decay filter and small math helpers. Factory helpers at the top put each primitive in
 * a known state, such as a ramp-filled line, a delay settled at 400 samples or an allpass
 * restarted at a base length. This lets the table-driven EdgeCases test reduce each behaviour to
 * one float. Later tests sweep sample rates, compare bit for bit with reference code, feed
 * non-finite values to check that no state keeps them, and count heap allocations over a
 * per-sample loop that reads before it writes.
 */
#include "reverb/CrossfadeAllpass.h"
#include "reverb/CrossfadeDelay.h"
#include "reverb/ReverbDelayLine.h"
#include "reverb/ReverbLfo.h"
#include "reverb/ReverbMath.h"
#include "reverb/ThreeBandDecayFilter.h"
#include "support/AllocationCounter.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;
// Shared non-finite inputs for the edge-case table and for the test that checks no state keeps
// such values.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// The common rates from 44.1 kHz to 192 kHz, so tests that set times in seconds check the
// sample-count arithmetic at each rate.
const double sampleRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

using Noise = zel::test::WhiteNoise;

/** A line of the given size holding 1, 2, ..., written in that order (the newest is `written`). */
zel::ReverbDelayLine rampLine (int size, int written)
{
    zel::ReverbDelayLine line;
    line.resize (size);

    // Writing 1..written makes the sample k back (the newest being 1 back) equal written + 1 - k;
    // with 10 written, 5 back holds 6 and a delay of 2.25 interpolates to 8.75.
    for (int i = 1; i <= written; ++i)
        line.write ((float) i);

    return line;
}

/** A crossfading delay at 48 kHz sitting at 400 samples, filled with ones. */
zel::CrossfadeDelay delayAt400()
{
    zel::CrossfadeDelay delay;
    delay.resize (2000);
    // The final true makes the delay jump straight to 400 with no fade, so callers start with
    // isFading false; the 401-sample case depends on this.
    delay.setDelay (400.0f, 48000.0, true);

    // 1000 ones are more than the 400-sample delay needs, so every read in the callers lands on
    // written samples and a working read returns 1.
    for (int i = 0; i < 1000; ++i)
        delay.line.write (1.0f);

    return delay;
}

/** Reads (and writes) until the running crossfade ends; returns the number of samples it took. */
int samplesUntilFadeEnds (zel::CrossfadeDelay& delay)
{
    int n = 0;

    // The million-sample cap ends the loop if a fade never finishes, so a broken crossfade fails
    // on its count instead of hanging the test.
    while (delay.isFading() && n < 1000000)
    {
        // One read followed by one write per iteration, the order the delay runs in per sample, so
        // n counts the samples the crossfade lasted.
        delay.read (0.0f, false);
        delay.line.write (1.0f);
        ++n;
    }

    return n;
}

/** A decay-tracking allpass on two lines of lineSize samples, restarted at baseLength. */
zel::CrossfadeAllpass allpassOn (int lineSize, float baseLength, float maxLength = zel::CrossfadeAllpass().maxLength)
{
    zel::CrossfadeAllpass allpass;
    allpass.lineA.resize (lineSize);
    allpass.lineB.resize (lineSize);
    allpass.baseLength = baseLength;
    allpass.maxLength = maxLength;
    // restart runs after the lengths are assigned so the allpass begins from baseLength; the first
    // process call may then choose a shorter length from gain and decay.
    allpass.restart();
    return allpass;
}

/** The length a decay-tracking allpass settles on after one sample. */
float allpassLength (float baseLength, float maxLength, float gain, float decaySeconds, double sampleRate = 48000.0)
{
    // 4096 samples of line leave room for every length the edge cases ask for. A single sample at
    // input 0 is enough because the first sample takes its length without a crossfade, so
    // getCurrentLength already shows the chosen value.
    auto allpass = allpassOn (4096, baseLength, maxLength);
    allpass.process (0.0f, gain, sampleRate, decaySeconds);
    return allpass.getCurrentLength();
}

// Transforms a unit impulse and returns the largest distance of the eight outputs from value; a
// scaled transform spreads the impulse evenly, so each output should equal the given constant.
float fwht8MaxDeviationFromConstant (float value)
{
    float v[8] = { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    zel::fwht8 (v);
    float deviation = 0.0f;

    for (const float x : v)
        deviation = std::max (deviation, std::abs (x - value));

    return deviation;
}

// Applies fwht8 twice to eight noise samples and returns the largest difference from the input; if
// the scaled transform is its own inverse, only rounding error remains.
float fwht8RoundTripError()
{
    // A fixed seed keeps the inputs, and so the rounding error, the same on every run.
    Noise noise (7);
    float original[8], v[8];

    for (int i = 0; i < 8; ++i)
        original[i] = v[i] = noise.next();

    zel::fwht8 (v);
    zel::fwht8 (v);
    float error = 0.0f;

    for (int i = 0; i < 8; ++i)
        error = std::max (error, std::abs (v[i] - original[i]));

    return error;
}

// Each case builds its own fresh state inside a lambda and reduces one behaviour to a single
// float, so one loop checks all of them and names the failing case through its description.
TEST (ReverbPrimitives, EdgeCases)
{
    struct Case
    {
        const char* what;
        std::function<float()> measure;
        float expected;
        // A tolerance of 0 requests an exact comparison; any positive value switches the check to
        // EXPECT_NEAR.
        float tolerance = 0.0f;
    };

    // Worked allpass example: gain 0.5 and decay 0.1 s at 48 kHz give about 0.693 x 0.1 x 0.25 x
    // 48000 / 6.907755, roughly 120.4 samples. That is below the base of 1000, so 120.4 is chosen;
    // with a base of 50 the base is chosen instead. The ramp cases read 11 - d for a delay d over
    // 10 writes.
    const std::vector<Case> cases {
        // Delay line of 100 with 10 samples written (1..10, newest 10).
        { "readLinear (5) is the sample written 5 ago", [] { return rampLine (100, 10).readLinear (5.0f); }, 6.0f },
        { "readLinear (12) reaches past what was written", [] { return rampLine (100, 10).readLinear (12.0f); }, 0.0f },
        { "readLinear (0.2) reads at 1", [] { return rampLine (100, 10).readLinear (0.2f); }, 10.0f },
        { "readLinear (500) is clamped to 97, unwritten", [] { return rampLine (100, 10).readLinear (500.0f); }, 0.0f },
        { "readLinear (97) after 100 writes reads at 97", [] { return rampLine (100, 100).readLinear (500.0f); },
          4.0f },
        { "readLinear (NaN) reads at 1", [] { return rampLine (100, 10).readLinear (nan); }, 10.0f },
        { "readLinear between samples interpolates", [] { return rampLine (100, 10).readLinear (2.25f); }, 8.75f },
        { "readCubic at an integer delay is exactly the tap",
          []
          {
              zel::ReverbDelayLine line;
              line.resize (64);
              Noise noise (3);

              // The whole 64-sample ring is filled with noise, so the cubic read at 17 and tap 17
              // both see written values and their difference must be exactly zero.
              for (int i = 0; i < 64; ++i)
                  line.write (noise.next());

              return line.readCubic (17.0f) - line.tap (17);
          },
          0.0f },
        { "readCubic (NaN) reads at 2", [] { return rampLine (100, 10).readCubic (nan); }, 9.0f },
        { "an empty line reads 0", [] { return zel::ReverbDelayLine().readCubic (3.0f); }, 0.0f },
        { "a non-finite write is stored as 0",
          []
          {
              auto line = rampLine (16, 4);
              // After four ramp writes, writing inf must leave 0 in the newest slot, tap 1, and
              // not the infinity.
              line.write (inf);
              return line.tap (1);
          },
          0.0f },
        { "clear makes every read 0",
          []
          {
              auto line = rampLine (100, 50);
              line.clear();
              // Summing absolute values means any nonzero leftover in either read makes the case
              // fail.
              return std::abs (line.readLinear (3.0f)) + std::abs (line.readCubic (10.0f));
          },
          0.0f },

        // Crossfading delay at 48 kHz sitting at 400 samples.
        { "401 samples does nothing (2-sample threshold)",
          []
          {
              auto delay = delayAt400();
              delay.setDelay (401.0f, 48000.0, false);
              // Adding the fading flag (0 or 1) to the length checks both in one number: 400 means
              // nothing started and the length is still 400.
              return (float) delay.isFading() + delay.getCurrentLength();
          },
          400.0f },
        { "410 crossfades over 4800 samples",
          []
          {
              auto delay = delayAt400();
              // 410 is 10 samples away, past the threshold; the expected 4800 samples is 0.1 s at
              // 48 kHz.
              delay.setDelay (410.0f, 48000.0, false);
              return (float) samplesUntilFadeEnds (delay);
          },
          4800.0f, 1.0f },
        { "420 during the crossfade to 410 follows right after it",
          []
          {
              auto delay = delayAt400();
              delay.setDelay (410.0f, 48000.0, false);
              delay.setDelay (420.0f, 48000.0, false);
              int n = 0;

              // While the old length is still 400 the first fade is running; n counts its samples,
              // capped at 10000 so a stuck fade cannot loop for ever.
              for (; delay.getOldLength() == 400.0f && n < 10000; ++n)
                  delay.read (0.0f, false);

              // The second crossfade starts on the sample the first one ends.
              const bool following =
                  delay.isFading() && delay.getOldLength() == 410.0f && delay.getCurrentLength() == 420.0f;
              // -1 marks the case where the second fade did not begin at once; otherwise n should
              // be about the 4800 samples of the first fade.
              return following ? (float) n : -1.0f;
          },
          4800.0f, 1.0f },
        { "a later request close to the current length replaces an earlier pending one",
          []
          {
              auto delay = delayAt400();
              delay.setDelay (410.0f, 48000.0, false);
              delay.setDelay (420.0f, 48000.0, false);
              // 410.5 is within the 2-sample threshold of the 410 being faded to, so it cancels
              // the pending 420; the expected 410 (plus 0 for not fading) shows that no third fade
              // follows.
              delay.setDelay (410.5f, 48000.0, false);
              samplesUntilFadeEnds (delay);
              return (float) delay.isFading() + delay.getCurrentLength();
          },
          410.0f },
        { "a non-finite length keeps the current one",
          []
          {
              auto delay = delayAt400();
              // A NaN request must neither start a fade nor change the length, so the sum stays
              // 400.
              delay.setDelay (nan, 48000.0, false);
              return (float) delay.isFading() + delay.getCurrentLength();
          },
          400.0f },
        { "immediate silences the delay until refilled",
          []
          {
              auto delay = delayAt400();
              // An immediate jump to 100 samples: over the next 99 read/write pairs fewer than 100
              // new samples have been written, and the expected maximum of 0 shows the ones left
              // from delayAt400 are not heard.
              delay.setDelay (100.0f, 48000.0, true);
              float heard = 0.0f;

              for (int i = 0; i < 99; ++i)
              {
                  heard = std::max (heard, std::abs (delay.read (0.0f, true)));
                  delay.line.write (1.0f);
              }

              return heard;
          },
          0.0f },
        { "immediate then refilled plays again",
          []
          {
              auto delay = delayAt400();
              delay.setDelay (100.0f, 48000.0, true);

              // 110 writes are more than the 100-sample delay, so the read reaches a freshly
              // written 1.
              for (int i = 0; i < 110; ++i)
                  delay.line.write (1.0f);

              return delay.read (0.0f, false);
          },
          1.0f },

        // Decay-tracking allpass at 48 kHz.
        { "gain 0.5, decay 0.1 s: ln 2 x 0.1 x 0.25 x 48000 / 6.907755",
          [] { return allpassLength (1000.0f, 1.0e9f, 0.5f, 0.1f); },
          (float) (std::log (2.0) * 0.1 * 0.25 * 48000.0 / 6.907755), 0.01f },
        { "decay 0 uses the base length", [] { return allpassLength (300.0f, 1.0e9f, 0.5f, 0.0f); }, 300.0f },
        { "gain 0 uses the base length", [] { return allpassLength (300.0f, 1.0e9f, 0.0f, 0.1f); }, 300.0f },
        { "a shorter base length wins", [] { return allpassLength (50.0f, 1.0e9f, 0.5f, 0.1f); }, 50.0f },
        { "never beyond maxLength", [] { return allpassLength (3000.0f, 700.0f, 0.5f, 30.0f); }, 700.0f },
        { "never below 1 sample", [] { return allpassLength (0.25f, 1.0e9f, 0.5f, 0.0f); }, 1.0f },
        { "a NaN gain counts as 0", [] { return allpassLength (300.0f, 1.0e9f, nan, 0.1f); }, 300.0f },

        // Small free functions.
        { "quantiseToBits (0.3, 8) = 38/127", [] { return zel::quantiseToBits (0.3f, 8); }, 38.0f / 127.0f },
        { "bits 3 act as 6", [] { return zel::quantiseToBits (0.3f, 3) - zel::quantiseToBits (0.3f, 6); }, 0.0f },
        { "bits 30 act as 24",
          [] { return zel::quantiseToBits (0.123456789f, 30) - zel::quantiseToBits (0.123456789f, 24); }, 0.0f },
        { "quantiseToBits limits to -1..1", [] { return zel::quantiseToBits (-7.0f, 12); }, -1.0f },
        { "quantiseToBits passes NaN on", [] { return (float) std::isnan (zel::quantiseToBits (nan, 12)); }, 1.0f },
        { "softSaturate with amount 0 is the identity", [] { return zel::softSaturate (2.5f, 0.0f, 0.7f); }, 2.5f },
        { "amount x scale above 1 saturates as 1",
          [] { return zel::softSaturate (0.8f, 4.0f, 2.0f) - zel::softSaturate (0.8f, 1.0f, 1.0f); }, 0.0f },
        { "full softSaturate is tanh (6x) / 6", [] { return zel::softSaturate (0.8f, 1.0f, 1.0f); },
          std::tanh (4.8f) / 6.0f, 1.0e-7f },
        { "softSaturate of a non-finite input is 0", [] { return zel::softSaturate (inf, 0.0f, 1.0f); }, 0.0f },
        { "fwht8 of a unit impulse is eight times 1/sqrt 8", [] { return fwht8MaxDeviationFromConstant (0.35355338f); },
          0.0f, 1.0e-7f },
        { "fwht8 is its own inverse", [] { return fwht8RoundTripError(); }, 0.0f, 1.0e-6f },
        { "smoothstep (0.25)", [] { return zel::smoothstep (0.25f); }, 0.15625f },
        { "onePole of a non-finite input gives 0 and clears the state",
          []
          {
              float state = 0.7f;
              const float y = zel::onePole (state, nan, 0.5f);
              // Both the output and the state must be zero, so a NaN input cannot feed back into
              // later calls.
              return std::abs (y) + std::abs (state);
          },
          0.0f },

        // Modulation oscillator.
        { "rate 0 keeps the phases",
          []
          {
              zel::ReverbLfo lfo;
              // With rate 0 the 1000 calls must leave both phases exactly where they were set.
              lfo.setPhases (1.0f, 2.0f);

              for (int i = 0; i < 1000; ++i)
                  lfo.next (0.0f, 48000.0);

              return std::abs (lfo.getPhaseA() - 1.0f) + std::abs (lfo.getPhaseB() - 2.0f);
          },
          0.0f },
        { "rate 0 still moves the random part",
          []
          {
              zel::ReverbLfo lfo;
              lfo.seed (17);

              // 4800 calls are 0.1 s at 48 kHz; the random part must have moved more than 0.001
              // from zero even though the sines stand still.
              for (int i = 0; i < 4800; ++i)
                  lfo.next (0.0f, 48000.0);

              return (float) (std::abs (lfo.getRandomValue()) > 1.0e-3f);
          },
          1.0f },
        { "a non-finite rate or sample rate gives a finite value",
          []
          {
              zel::ReverbLfo lfo;
              float worst = 0.0f;

              // Each iteration mixes a NaN rate, an infinite sample rate, and an infinite rate at
              // sample rate 0; every output must stay finite and within 1, and phase A finite.
              for (int i = 0; i < 100; ++i)
                  worst = std::max ({ worst, std::abs (lfo.next (nan, 48000.0)),
                                      std::abs (lfo.next (1.0f, (double) inf)), std::abs (lfo.next (inf, 0.0)) });

              return (float) (std::isfinite (worst) && worst <= 1.0f && std::isfinite (lfo.getPhaseA()));
          },
          1.0f },
    };

    for (const auto& c : cases)
    {
        const float actual = c.measure();

        // Cases with a tolerance use EXPECT_NEAR; the rest must match exactly, including those
        // that expect 0.
        if (c.tolerance > 0.0f)
            EXPECT_NEAR (actual, c.expected, c.tolerance) << c.what;
        else
            EXPECT_EQ (actual, c.expected) << c.what;
    }
}

TEST (ReverbPrimitives, InterpolatedReadsFollowADelayedSine)
{
    // A slow sine read at fractional delays: every interpolator must land on the delayed wave.
    const double sampleRate = 48000.0, hz = 300.0;
    zel::ReverbDelayLine line;
    line.resize (1024);
    // The allpass-interpolated read keeps its recursive state here, in double, carried from one
    // call to the next.
    double allpassState = 0.0;
    float worstLinear = 0.0f, worstCubic = 0.0f, worstAllpass = 0.0f;
    // A fractional delay makes every reader interpolate instead of landing on a tap.
    const float delay = 123.37f;

    for (int n = 0; n < 6000; ++n)
    {
        line.write ((float) std::sin (2.0 * pi * hz * n / sampleRate));
        // The sample written 1 ago is n, so a delay d reads time n + 1 - d.
        const float expected = (float) std::sin (2.0 * pi * hz * (n + 1 - (double) delay) / sampleRate);
        const float linear = line.readLinear (delay);
        const float cubic = line.readCubic (delay);
        const float allpass = line.readAllpassInterpolated (allpassState, delay);

        // The first 2000 samples are skipped while the line fills past the 123-sample delay and
        // the allpass read's recursive state settles.
        if (n > 2000)
        {
            worstLinear = std::max (worstLinear, std::abs (linear - expected));
            worstCubic = std::max (worstCubic, std::abs (cubic - expected));
            worstAllpass = std::max (worstAllpass, std::abs (allpass - expected));
        }
    }

    EXPECT_LT (worstLinear, 2.0e-3f);
    // The cubic bound is a hundred times tighter than the linear one, so a cubic read that falls
    // back to linear interpolation would fail.
    EXPECT_LT (worstCubic, 2.0e-5f);
    // The allpass read has a slightly frequency-dependent phase delay; at 300 Hz it is close.
    EXPECT_LT (worstAllpass, 1.0e-3f);
}

TEST (ReverbPrimitives, CubicReadsTakeTheirFourTapsAtEveryPositionOfTheRing)
{
    // Every write position, every whole and fractional delay, before and after the ring fills:
    // the read interpolates exactly the taps it names, also where they straddle the buffer's start.
    zel::ReverbDelayLine line;
    // An odd small size makes the 60 writes wrap the ring three times, so the taps straddle the
    // buffer's start at many positions.
    line.resize (19);
    int mismatches = 0;

    for (int n = 0; n < 60; ++n)
    {
        // (n x 7) mod 23 gives values between 1 and 6.5 in a scattered order, so neighbouring taps
        // differ and a wrong tap changes the result.
        line.write (1.0f + (float) ((n * 7) % 23) * 0.25f);

        // Delays 2 to 15 keep the taps i - 1 to i + 2 within 1 to 17, inside the 19-sample ring;
        // 0.375 is exact in binary, so the sum lands on the whole delays 2, 5, 8, 11 and 14 as
        // well as fractions.
        for (float delay = 2.0f; delay <= 15.0f; delay += 0.375f)
        {
            const int i = (int) delay;
            const float t = delay - (float) i;
            // The expected value uses the same catmullRom on the named taps, so exact equality
            // requires readCubic to pick those taps and apply the same arithmetic.
            const float expected = zel::ReverbDelayLine::catmullRom (line.tap (i - 1), line.tap (i), line.tap (i + 1),
                                                                     line.tap (i + 2), t);
            mismatches += line.readCubic (delay) == expected ? 0 : 1;
        }
    }

    EXPECT_EQ (mismatches, 0);
}

TEST (ReverbPrimitives, WriteRunsStoreWhatWritesOneByOneStore)
{
    // Runs that stop short of the ring's end, reach it exactly, wrap once and wrap more than once,
    // from a fresh line and a full one, with values the line must not keep (non-finite, denormal).
    const float values[] { 0.5f,
                           std::numeric_limits<float>::infinity(),
                           1.0e-35f,
                           -0.25f,
                           std::numeric_limits<float>::quiet_NaN(),
                           -3.0f,
                           1.0e-30f,
                           7.0f };

    // Run lengths below, equal to and just above the 19-sample ring, plus two and more than three
    // times it; over six runs they also start from every fill level.
    for (const int count : { 1, 5, 13, 19, 20, 41, 64 })
    {
        SCOPED_TRACE (count);
        zel::ReverbDelayLine oneByOne, byRun;
        oneByOne.resize (19);
        byRun.resize (19);
        int n = 0;

        for (int run = 0; run < 6; ++run)
        {
            float x[64];

            // n carries on across runs and the 1..5 multiplier cycles on a different period from
            // the eight values, so successive runs write different sequences.
            for (int k = 0; k < count; ++k, ++n)
                x[k] = values[n % 8] * (float) (1 + n % 5);

            for (int k = 0; k < count; ++k)
                oneByOne.write (x[k]);

            byRun.writeRun (x, count);

            // Both ways of writing must agree on how much of the ring counts as filled.
            ASSERT_EQ (byRun.getFilled(), oneByOne.getFilled());

            for (int back = 1; back <= 19; ++back)
            {
                const float a = byRun.tap (back), b = oneByOne.tap (back);
                // memcmp compares bit patterns, which tells +0 from -0 and still works where a NaN
                // would fail EXPECT_EQ against itself.
                ASSERT_EQ (std::memcmp (&a, &b, sizeof a), 0) << "run " << run << ", tap " << back;
            }
        }
    }
}

TEST (ReverbPrimitives, CrossfadingDelayChangesLengthWithoutAClick)
{
    for (const double sampleRate : sampleRates)
    {
        zel::CrossfadeDelay delay;
        // Half a second of line holds the 20 ms target at every rate.
        delay.resize ((int) (0.5 * sampleRate));
        delay.setDelay (400.0f, sampleRate, true);
        const double hz = 440.0;
        const float sineStep = (float) (2.0 * pi * hz / sampleRate);
        float largestStep = 0.0f, previous = 0.0f;
        int fadeSamples = 0;

        for (int n = 0; n < (int) (0.4 * sampleRate); ++n)
        {
            // At 48 kHz the target is 960 samples, 560 more than 400; at 192 kHz it is 3840.
            if (n == 2000)
                delay.setDelay (0.02f * (float) sampleRate, sampleRate, false); // a jump of thousands of samples

            // The flag is sampled before each read, so fadeSamples counts the samples the
            // crossfade covers.
            fadeSamples += delay.isFading() ? 1 : 0;
            const float y = delay.read (0.0f, true);
            delay.line.write ((float) std::sin (2.0 * pi * hz * n / sampleRate));

            // The first 1000 samples, while the line is still filling behind the 400-sample delay,
            // are left out of the step measure.
            if (n > 1000)
                largestStep = std::max (largestStep, std::abs (y - previous));

            previous = y;
        }

        // A switch between two unrelated phases of the sine would step by up to 2; the crossfade
        // keeps every step at the sine's own.
        EXPECT_LT (largestStep, sineStep * 1.05f) << sampleRate;
        // (The single-precision fade position may land a sample or two either side at high rates.)
        EXPECT_NEAR (fadeSamples, 0.1 * sampleRate, 1.0 + 2.0e-4 * sampleRate * 0.1) << sampleRate;
        // Once the fade has ended the length must be exactly the requested 0.02 x rate.
        EXPECT_EQ (delay.getCurrentLength(), 0.02f * (float) sampleRate);
    }
}

/** A decay-tracking allpass sized as the reverb types size theirs, with a 30 ms base length. */
zel::CrossfadeAllpass preparedAllpass (double sampleRate)
{
    // At 48 kHz: lineSize = 1920 + 24 = 1944, maxLength 1932 and a base of 1440 samples.
    const int lineSize = (int) std::ceil (0.04 * sampleRate) + 24;
    return allpassOn (lineSize, 0.03f * (float) sampleRate, (float) lineSize - 12.0f);
}

TEST (ReverbPrimitives, AllpassKeepsEnergyAndCrossfadesLengthChanges)
{
    for (const double sampleRate : { 44100.0, 96000.0, 192000.0 })
    {
        // Long decay: the base length, taken without a crossfade on the first sample, and unit gain
        // at every frequency.
        auto allpass = preparedAllpass (sampleRate);
        Noise noise (11);
        double inEnergy = 0.0, outEnergy = 0.0;
        // 0.2 s of settling, then 1 s of measured energy.
        const int settle = (int) (0.2 * sampleRate), measure = (int) (1.0 * sampleRate);

        for (int n = 0; n < settle + measure; ++n)
        {
            const float x = noise.next();
            // A 20 s decay asks for a length far above the base (about 17700 samples at 48 kHz),
            // so the base is used and no change starts.
            const float y = allpass.process (x, 0.6f, sampleRate, 20.0f);

            if (n >= settle)
            {
                inEnergy += (double) x * x;
                outEnergy += (double) y * y;
            }
        }

        // Phase 0 shows no fill or crossfade ever began, matching the unchanged length on the next
        // line.
        EXPECT_EQ (allpass.getPhase(), 0);
        EXPECT_EQ (allpass.getCurrentLength(), allpass.baseLength);
        EXPECT_NEAR (outEnergy / inEnergy, 1.0, 0.03) << sampleRate;

        // A short decay on a steady sine: the new line fills for its own length plus 8, then a
        // 110 ms equal-power crossfade, with no step larger than the sine's own.
        auto sineAllpass = preparedAllpass (sampleRate);
        const double hz = 200.0;
        const int steady = (int) (0.5 * sampleRate);
        // At 48 kHz this is about 0.511 x 0.05 x 0.25 x 48000 / 6.907755, roughly 44.4 samples,
        // above the 16.8-sample lower limit used in the expected value below.
        const float target = (float) (std::log (1.0 / 0.6) * 0.05 * 0.25 * sampleRate / 6.907755);
        int filling = 0, crossfading = 0;
        float largestStep = 0.0f, previous = 0.0f;

        for (int n = 0; n < steady + (int) (0.3 * sampleRate); ++n)
        {
            const float x = (float) std::sin (2.0 * pi * hz * n / sampleRate);
            // The decay drops from 20 s to 50 ms at the half-second mark, which starts the fill
            // and then the crossfade.
            const float y = sineAllpass.process (x, 0.6f, sampleRate, n < steady ? 20.0f : 0.05f);
            // Phase 1 is counted as filling and phase 2 as crossfading; the expected counts below
            // are built from these values.
            filling += sineAllpass.getPhase() == 1 ? 1 : 0;
            crossfading += sineAllpass.getPhase() == 2 ? 1 : 0;

            // Steps are measured only after a quarter second, once the sine has passed through the
            // line.
            if (n > steady / 2)
                largestStep = std::max (largestStep, std::abs (y - previous));

            previous = y;
        }

        EXPECT_NEAR (sineAllpass.getCurrentLength(), std::max (target, (float) (0.00035 * sampleRate)), 0.01f);
        // At 48 kHz the length is about 44.4, so ceil gives 45 and the expected fill count is 45 +
        // 8 - 1 = 52 samples.
        EXPECT_EQ (filling, (int) std::ceil (sineAllpass.getCurrentLength()) + 8 - 1) << sampleRate;
        // 0.11 s is 5280 samples at 48 kHz; the slack grows with the rate to allow for
        // single-precision fade position error.
        EXPECT_NEAR (crossfading, 0.11 * sampleRate, 2.0 + 3.0e-4 * sampleRate * 0.11) << sampleRate;
        // A 30 percent margin over the sine's own largest step still rules out a jump between
        // unrelated points of the wave.
        EXPECT_LT (largestStep, (float) (2.0 * pi * hz / sampleRate) * 1.3f) << sampleRate;
    }
}

TEST (ReverbPrimitives, LfoPeriodPhaseAndSeeds)
{
    for (const double sampleRate : sampleRates)
    {
        // With ratio B at 0 the second sine stays at sin 0 = 0: the output is 0.72 sin A plus a
        // random part of at most 0.08.
        zel::ReverbLfo lfo;
        lfo.seed (0x11);
        // Ratio 1 for sine A and 0 for sine B leaves only sine A and the random part in the
        // output.
        lfo.setRatios (1.0f, 0.0f);
        const float rateHz = 2.0f;
        // One period of the 2 Hz oscillator: 24000 samples at 48 kHz.
        const int period = (int) std::lround (sampleRate / rateHz);
        float peak = 0.0f;
        int peakAt = 0;

        for (int n = 1; n <= period; ++n)
        {
            const float y = lfo.next (rateHz, sampleRate);
            // 0.72 for sine A plus at most 0.08 of random part gives the 0.8 bound.
            ASSERT_LE (std::abs (y), 0.8f);

            if (y > peak)
            {
                peak = y;
                peakAt = n;
            }
        }

        // A quarter period in, sin A peaks; one period returns phase A to its start.
        EXPECT_NEAR (peakAt, period / 4, period / 50) << sampleRate;
        // 0.64 is 0.72 less the largest random part, so sine A must have reached its crest.
        EXPECT_GT (peak, 0.64f);
        const float phase = lfo.getPhaseA();
        // (Single-precision phase accumulation drifts by a few thousandths of a cycle at most.)
        EXPECT_LT (std::min (phase, 6.2831853f - phase), 0.03f) << sampleRate;
    }

    // The same seed gives the same sequence, however often it is applied: prepare may run again.
    zel::ReverbLfo a, b;
    a.seed (0xA039);
    b.seed (0xA039);
    // Seeding b twice must give the same state as seeding a once, so seed replaces the state
    // instead of mixing into it.
    b.seed (0xA039);
    EXPECT_EQ (a.getState(), b.getState());
    // The reset seed is the initial state XORed with the seed value.
    EXPECT_EQ (a.getResetSeed(), zel::ReverbLfo::initialState ^ 0xA039u);

    for (int n = 0; n < 5000; ++n)
        ASSERT_EQ (a.next (1.3f, 48000.0), b.next (1.3f, 48000.0));

    // A named program's reset returns to the seed; another program's keeps wandering on.
    zel::ReverbLfo named, plain;
    named.seed (0x14061);
    plain.seed (0x14061);
    // Only named is marked as a named program; plain is seeded the same and otherwise identical.
    named.setNamedProgram (true);
    std::vector<float> first;

    for (int n = 0; n < 3000; ++n)
    {
        first.push_back (named.next (0.7f, 48000.0));
        plain.next (0.7f, 48000.0);
    }

    named.reset();
    // Both are reset after 3000 samples; only the named one should go back to its seeded sequence.
    plain.reset();
    bool plainRepeats = true;

    for (int n = 0; n < 3000; ++n)
    {
        ASSERT_EQ (named.next (0.7f, 48000.0), first[(size_t) n]) << n;
        // plainRepeats turns false at the first sample where plain differs from the recorded
        // sequence.
        plainRepeats = plainRepeats && plain.next (0.7f, 48000.0) == first[(size_t) n];
    }

    EXPECT_FALSE (plainRepeats);
}

TEST (ReverbPrimitives, DecayFilterBandGainsFollowTheRt60Law)
{
    for (const double sampleRate : sampleRates)
    {
        zel::AlgorithmControls controls;
        controls.bassMultiplier = 1.5f;
        controls.highDecayRatio = 0.5f;
        controls.crossoverHz = 500.0f;
        controls.dampingHz = 6000.0f;
        const float delaySeconds = 0.05f, decaySeconds = 2.0f;

        zel::ThreeBandDecayFilter filter;
        // A single call with zero input sets the band gains from the delay, decay and controls.
        filter.process (0.0f, delaySeconds, decaySeconds, controls, sampleRate);
        // Worked values: 0.05 s in a 2 s decay gives a mid gain of 10^-0.075, about 0.841; the low
        // band uses 3 s (about 0.891) and the high band 1 s (about 0.708).
        EXPECT_NEAR (filter.getMidGain(), std::pow (10.0f, -3.0f * delaySeconds / decaySeconds), 1.0e-6f);
        EXPECT_NEAR (filter.getLowGain(), std::pow (10.0f, -3.0f * delaySeconds / (decaySeconds * 1.5f)), 1.0e-6f);
        EXPECT_NEAR (filter.getHighGain(), std::pow (10.0f, -3.0f * delaySeconds / (decaySeconds * 0.5f)), 1.0e-6f);

        // DC passes both low-passes: the gain is exactly the low band's.
        filter.reset();
        float y = 0.0f;

        // One second of DC lets both one-pole states settle, so the output equals the steady gain.
        for (int n = 0; n < (int) sampleRate; ++n)
            y = filter.process (1.0f, delaySeconds, decaySeconds, controls, sampleRate);

        EXPECT_NEAR (y, filter.getLowGain(), 1.0e-4f) << sampleRate;

        // At Nyquist each one-pole passes (1 - c) / (1 + c) in phase, so the split is known exactly.
        filter.reset();

        // Alternating +1 and -1 is a signal at Nyquist.
        for (int n = 0; n < (int) sampleRate; ++n)
            y = filter.process ((n & 1) ? -1.0f : 1.0f, delaySeconds, decaySeconds, controls, sampleRate);

        const float l = (1.0f - filter.getLowCoef()) / (1.0f + filter.getLowCoef());
        const float h = (1.0f - filter.getSplitCoef()) / (1.0f + filter.getSplitCoef());
        const float nyquistGain =
            (h - l) * filter.getMidGain() + l * filter.getLowGain() + (1.0f - h) * filter.getHighGain();
        // The output sign alternates with the input, so its magnitude is compared.
        EXPECT_NEAR (std::abs (y), nyquistGain, 1.0e-4f) << sampleRate;
        // With these settings the Nyquist gain must come out below the mid gain.
        EXPECT_LT (nyquistGain, filter.getMidGain());

        // A loop of delaySeconds fed once decays by 60 dB in decaySeconds x bassMultiplier at DC:
        // after decay / delay trips through the low band the level is 10^-3 x 1/1.5 per trip.
        const int trips = (int) std::lround (decaySeconds * 1.5f / delaySeconds);
        // Worked numbers: round(2 x 1.5 / 0.05) = 60 trips, and 10^(-3 x 0.05 / 3) raised to the
        // 60th is 10^-3.
        EXPECT_NEAR (std::pow (filter.getLowGain(), (float) trips), 0.001f, 1.0e-5f);
    }
}

TEST (ReverbPrimitives, NonFiniteInputsNeverStickInState)
{
    zel::AlgorithmControls controls;
    zel::ThreeBandDecayFilter filter;
    auto allpass = allpassOn (512, 300.0f);
    zel::CrossfadeDelay delay;
    delay.resize (1000);
    // A fractional length so the delay's reads interpolate between taps.
    delay.setDelay (200.5f, 48000.0, true);
    float pole = 0.0f;
    double readState = 0.0;

    // Each primitive sees NaN, +inf and -inf in turn, through its input or, for the allpass read,
    // its delay.
    for (const float bad : { nan, inf, -inf })
    {
        filter.process (bad, 0.05f, 2.0f, controls, 48000.0);
        allpass.process (bad, 0.7f, 48000.0, 3.0f);
        delay.line.write (bad);
        zel::onePole (pole, bad, 0.9f);
        delay.line.readAllpassInterpolated (readState, bad);
    }

    // Fed silence afterwards, everything is silent and finite at once.
    for (int n = 0; n < 2000; ++n)
    {
        // Exact zero, not merely small, is required on every one of the 2000 silent samples.
        ASSERT_EQ (filter.process (0.0f, 0.05f, 2.0f, controls, 48000.0), 0.0f) << n;
        ASSERT_EQ (allpass.process (0.0f, 0.7f, 48000.0, 3.0f), 0.0f) << n;
        ASSERT_EQ (delay.read (0.0f, true), 0.0f) << n;
        ASSERT_EQ (delay.readAllpassInterpolated (0.0f), 0.0f) << n;
        ASSERT_EQ (zel::onePole (pole, 0.0f, 0.9f), 0.0f) << n;
        // Writing zeros after each read flushes the non-finite values written into the delay's
        // line.
        delay.line.write (0.0f);
    }

    // Non-finite settings fall back to safe values rather than poisoning the coefficients.
    controls.crossoverHz = nan;
    controls.dampingHz = inf;
    controls.bassMultiplier = nan;
    // Non-finite times and a sample rate of 0 must still give a finite output.
    EXPECT_TRUE (std::isfinite (filter.process (1.0f, nan, inf, controls, 0.0)));
    // The next call with ordinary arguments must also be finite, showing the bad settings left no
    // damage in the filter's state.
    EXPECT_TRUE (std::isfinite (filter.process (1.0f, 0.05f, 2.0f, controls, 48000.0)));
    // The same check for the allpass: a non-finite gain, sample rate and decay, then ordinary
    // ones.
    EXPECT_TRUE (std::isfinite (allpass.process (1.0f, inf, nan, nan)));
    EXPECT_TRUE (std::isfinite (allpass.process (1.0f, 0.5f, 48000.0, 1.0f)));
}

TEST (ReverbPrimitives, DecayFilterStatesStopAtZeroInsteadOfDenormals)
{
    // Slow poles (low crossover, high rate) take longest to fall; the states must end at exactly 0
    // without passing through denormals, which cost without flush-to-zero.
    struct Case
    {
        float crossoverHz, dampingHz;
        double rate;
    };

    // A 20 Hz crossover at 192 kHz gives the slowest poles; the other two cases are faster.
    for (const auto& c :
         { Case { 20.0f, 500.0f, 192000.0 }, Case { 200.0f, 6000.0f, 48000.0 }, Case { 1000.0f, 20000.0f, 44100.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.crossoverHz << " Hz at " << c.rate);
        zel::AlgorithmControls controls;
        controls.crossoverHz = c.crossoverHz;
        controls.dampingHz = c.dampingHz;
        controls.bassMultiplier = 1.5f;
        zel::ThreeBandDecayFilter filter;
        // One impulse, then 200000 samples of silence to let the states decay.
        filter.process (1.0f, 0.05f, 2.0f, controls, c.rate);
        float y = 1.0f;

        for (int n = 0; n < 200000; ++n)
        {
            y = filter.process (0.0f, 0.05f, 2.0f, controls, c.rate);
            // Every output on the way down must be normal or zero, never subnormal.
            ASSERT_NE (std::fpclassify (y), FP_SUBNORMAL) << n;
        }

        EXPECT_EQ (y, 0.0f);
    }
}

TEST (ReverbMath, HadamardTransformsAreTheButterfliesBitForBit)
{
    // The reference: spans 1, 2 and 4 in natural order, then the scale; any other order of the
    // additions rounds differently somewhere in these inputs.
    const auto reference = [] (const float* in, const int* signs, bool scaled, float* out)
    {
        // A null signs pointer copies the input; otherwise each element is multiplied by +1 or -1
        // first.
        for (int i = 0; i < 8; ++i)
            out[i] = signs != nullptr ? (float) signs[i] * in[i] : in[i];

        // Butterflies with spans 1, 2 and 4 in turn, each pair becoming their sum and difference
        // in place.
        for (int span = 1; span < 8; span *= 2)
            for (int start = 0; start < 8; start += 2 * span)
                for (int i = start; i < start + span; ++i)
                {
                    const float a = out[i], b = out[i + span];
                    out[i] = a + b;
                    out[i + span] = a - b;
                }

        // Only the scaled variants multiply by 1/sqrt 8 after the butterflies.
        for (int i = 0; i < 8 && scaled; ++i)
            out[i] *= 0.35355338f;
    };
    // The raw bit pattern of a float, so +0 and -0, which compare equal, are told apart.
    const auto bits = [] (float x)
    {
        std::uint32_t u;
        std::memcpy (&u, &x, sizeof u);
        return u;
    };

    // One mixed pattern and one all negative, alongside the null pointer that applies no signs.
    static constexpr int mixedSigns[8] { +1, -1, +1, +1, -1, +1, -1, -1 };
    static constexpr int allNegative[8] { -1, -1, -1, -1, -1, -1, -1, -1 };
    Noise noise (11);

    for (int trial = 0; trial < 200; ++trial)
    {
        float in[8];

        // Magnitudes cycle from 10^-3 to 10^3 over seven trials so rounding shows at different
        // scales.
        for (auto& x : in)
            x = noise.next() * std::pow (10.0f, (float) (trial % 7) - 3.0f);

        if (trial == 0)
            std::fill (std::begin (in), std::end (in), -0.0f);

        float expected[8], got[8];

        std::copy (std::begin (in), std::end (in), got);
        // hadamard8 is the unscaled transform, compared with the reference without the final
        // scale.
        zel::hadamard8 (got);
        reference (in, nullptr, false, expected);

        for (int i = 0; i < 8; ++i)
            ASSERT_EQ (bits (got[i]), bits (expected[i])) << "hadamard8, trial " << trial << ", " << i;

        std::copy (std::begin (in), std::end (in), got);
        zel::fwht8 (got);
        reference (in, nullptr, true, expected);

        for (int i = 0; i < 8; ++i)
            ASSERT_EQ (bits (got[i]), bits (expected[i])) << "fwht8, trial " << trial << ", " << i;

        for (const int* signs : { (const int*) nullptr, mixedSigns, allNegative })
        {
            // signedFwht8 reads in and writes got, so in stays unchanged for the next pattern.
            zel::signedFwht8 (in, got, signs);
            reference (in, signs, true, expected);

            for (int i = 0; i < 8; ++i)
                ASSERT_EQ (bits (got[i]), bits (expected[i])) << "signedFwht8, trial " << trial << ", " << i;
        }
    }
}

TEST (ReverbPrimitives, PerSampleWorkAllocatesNothing)
{
    zel::ReverbDelayLine line;
    line.resize (2048);
    zel::CrossfadeDelay delay;
    delay.resize (4096);
    delay.setDelay (1000.0f, 48000.0, true);
    auto allpass = allpassOn (2048, 1500.0f);
    zel::ReverbLfo lfo;
    lfo.seed (5);
    zel::ThreeBandDecayFilter filter;
    zel::AlgorithmControls controls;
    Noise noise (1);
    float pole = 0.0f, sink = 0.0f;
    double state = 0.0;

    // Only allocations made while the counter exists are counted, so the sizing and setup above
    // are excluded.
    zel::test::ScopedAllocationCounter counter;

    for (int n = 0; n < 20000; ++n)
    {
        const float x = noise.next();

        // Every 3000 samples a new length is requested, so crossfades run while allocations are
        // counted.
        if (n % 3000 == 0)
            delay.setDelay (1000.0f + (float) (n % 7000), 48000.0, false);

        line.write (x);
        sink += line.readLinear (10.5f) + line.readCubic (20.25f) + line.readAllpassInterpolated (state, 30.75f);
        sink += delay.read (lfo.next (0.8f, 48000.0), true) + delay.readAllpassInterpolated (0.0f);
        delay.line.write (x);
        // The decay drops halfway through, which makes the allpass change length under the
        // counter.
        sink += allpass.process (x, 0.6f, 48000.0, n < 10000 ? 10.0f : 0.2f);
        // The filter's decay also changes halfway through, so its gains are recomputed under the
        // counter.
        controls.decaySeconds = n < 10000 ? 3.0f : 1.0f;
        sink += filter.process (x, 0.03f, controls.decaySeconds, controls, 48000.0);
        sink += zel::onePole (pole, x, 0.5f) + zel::softSaturate (x, 0.5f, 1.0f) + zel::quantiseToBits (x, 12);
    }

    EXPECT_EQ (counter.allocations(), 0u);
    // Every output feeds sink, and it must be finite.
    EXPECT_TRUE (std::isfinite (sink));
}
} // namespace

namespace
{
// An input and the largest difference from std::tanh allowed there.
struct ApproximationCase
{
    float x;
    double tolerance;
};

// Inside |x| < 0.5 the series; from 0.5 on std::tanh itself.
// clang-format off
const ApproximationCase tanhCases[] {
    { 0.0f,       0.0 },     { 1.0e-30f,  0.0 },     { 1.0e-6f,  3.0e-8 },  { 0.01f,    3.0e-8 },
    { 0.1f,       3.0e-8 },  { 0.2f,      3.0e-8 },  { 0.3f,     3.0e-8 },  { 0.4f,     3.0e-8 },
    { 0.45f,      3.0e-8 },  { 0.4999f,   3.0e-8 },  { 0.5f,     6.0e-8 },  { 0.75f,    6.0e-8 },
    { 1.0f,       6.0e-8 },  { 3.0f,      6.0e-8 },  { 20.0f,    6.0e-8 },  { -0.05f,   3.0e-8 },
    { -0.33f,     3.0e-8 },  { -0.4999f,  3.0e-8 },  { -0.6f,    6.0e-8 },  { -8.0f,    6.0e-8 },
};
// clang-format on
} // namespace

TEST (ReverbMath, TanhApproximationMatchesTanhAtTableValues)
{
    for (const auto& c : tanhCases)
        EXPECT_NEAR (zel::tanhApprox (c.x), std::tanh ((double) c.x), c.tolerance) << "x = " << c.x;
}

TEST (ReverbMath, TanhApproximationWithin3e8OfTanhAcrossTheSeriesRange)
{
    double worst = 0.0;

    for (int i = -100000; i <= 100000; ++i)
    {
        // 0.4999999 keeps every point inside the series range, below 0.5, on 200001 evenly spaced
        // inputs.
        const float x = 0.4999999f * (float) i / 100000.0f;
        worst = std::max (worst, std::abs ((double) zel::tanhApprox (x) - std::tanh ((double) x)));
    }

    EXPECT_LT (worst, 3.0e-8);
}

TEST (ReverbMath, TanhApproximationIsOddAndPassesNonFiniteValuesToTanh)
{
    for (int i = 0; i <= 1000; ++i)
    {
        const float x = 0.001f * (float) i;
        // Odd symmetry must hold exactly, bit for bit, not only within a tolerance.
        EXPECT_EQ (zel::tanhApprox (-x), -zel::tanhApprox (x));
    }

    constexpr float quietNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    EXPECT_TRUE (std::isnan (zel::tanhApprox (quietNaN)));
    // Infinite inputs must give exactly plus or minus 1.
    EXPECT_EQ (zel::tanhApprox (infinity), 1.0f);
    EXPECT_EQ (zel::tanhApprox (-infinity), -1.0f);
}

namespace
{
// Phases in [0, 2 pi): the quadrant edges, their neighbours and points between.
// clang-format off
const float sinPhases[] {
    0.0f,       1.0e-7f,    0.001f,     0.5f,       1.0f,       1.5707963f, 1.5707964f, 2.0f,
    2.5f,       3.1415925f, 3.1415927f, 3.1415930f, 3.5f,       4.0f,       4.712389f,  5.0f,
    5.5f,       6.0f,       6.2831850f, 6.2831853f,
};
// clang-format on
} // namespace

TEST (ReverbMath, SinOfPhaseMatchesSinAtTableValues)
{
    for (const float phase : sinPhases)
        EXPECT_NEAR (zel::sinOfPhase (phase), std::sin ((double) phase), 2.5e-7) << "phase = " << phase;
}

TEST (ReverbMath, SinOfPhaseWithin2point5e7OfSinOverAWholeTurn)
{
    double worst = 0.0;

    for (int i = 0; i < 1000000; ++i)
    {
        // A million evenly spaced phases across one full turn.
        const float phase = 6.2831853f * (float) i / 1000000.0f;
        worst = std::max (worst, std::abs ((double) zel::sinOfPhase (phase) - std::sin ((double) phase)));
    }

    EXPECT_LT (worst, 2.5e-7);
}

TEST (ReverbLfo, OutputFollowsItsTwoSinesAndStaysWithinOne)
{
    // With the random part's share bounded by 0.08, the output stays within 0.92 + 0.08.
    zel::ReverbLfo lfo;
    lfo.seed (7u);
    // Sine B at 0.37 of sine A's rate keeps the two out of step, so their peaks line up only now
    // and then.
    lfo.setRatios (1.0f, 0.37f);
    lfo.reset();
    float largest = 0.0f;

    // Two seconds at 48 kHz is six periods at 3 Hz.
    for (int i = 0; i < 96000; ++i)
        largest = std::max (largest, std::abs (lfo.next (3.0f, 48000.0)));

    EXPECT_LE (largest, 1.0f);
    // Above 0.7 shows the sines actually swing the output and do not leave it near zero.
    EXPECT_GT (largest, 0.7f);
}
