/*
 * Exercises zel::DriftModulator, a stereo delay whose two channels are pulled apart around a base
 * delay by slow LFOs, through prepare, reset, processSample and processBlock. The sine and noise
 * helpers make input, and delaysMs recovers each channel's delay from the phase of the 50 Hz sine.
 * ReferenceDrift rebuilds the effect from juce::dsp::DelayLine and juce::SmoothedValue for a
 * sample-by-sample check. The other tests cover bypass, fade-in after prepare or reset, NaN and
 * infinity, bounded output, bit-exact agreement of the block and per-sample forms across rates,
 * lane widths and block lengths, and processing without heap allocation.
 */
#include "dsp/DriftModulator.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Stereo
{
    std::vector<float> left, right;
};

struct Setting
{
    float amount, depth;
    bool enabled;
};

// Processes a copy, so the caller's input stays untouched for comparison, while the drift's state
// carries over between calls.
Stereo run (zel::DriftModulator& drift, Stereo signal, Setting setting)
{
    for (size_t i = 0; i < signal.left.size(); ++i)
        drift.processSample (signal.left[i], signal.right[i], setting.amount, setting.depth, setting.enabled);

    return signal;
}

/** A 50 Hz sine on both channels. */
Stereo sine (double sampleRate, double seconds)
{
    // At 48 kHz, 2.4 s gives 115200 samples, which is 120 whole 20 ms windows for delaysMs.
    const auto n = (size_t) (seconds * sampleRate);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };

    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = (float) std::sin (2.0 * pi * 50.0 * (double) i / sampleRate);

    return s;
}

Stereo noise (size_t n, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };

    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = distribution (generator);
        s.right[i] = distribution (generator);
    }

    return s;
}

/** The delay in ms of the 50 Hz sine, from its phase in each 20 ms window (below half a period). */
std::vector<double> delaysMs (const std::vector<float>& y, double sampleRate)
{
    // One 50 Hz period is 960 samples at 48 kHz, 882 at 44.1 kHz and 3840 at 192 kHz. A trailing
    // partial window is dropped.
    const auto period = (size_t) std::lround (sampleRate / 50.0);
    std::vector<double> delays;

    for (size_t start = 0; start + period <= y.size(); start += period)
    {
        double inPhase = 0.0, quadrature = 0.0;

        for (size_t k = 0; k < period; ++k)
        {
            const double angle = 2.0 * pi * 50.0 * (double) (start + k) / sampleRate;
            inPhase += y[start + k] * std::cos (angle);
            quadrature += y[start + k] * std::sin (angle);
        }

        // For y = sin(ω(t − d)) the sums are Q = (N/2)cos ωd and I = −(N/2)sin ωd, so atan2(−I, Q)
        // = ωd. Dividing by 2π and scaling by the 20 ms period gives d in ms, within ±10 ms.
        delays.push_back (std::atan2 (-inPhase, quadrature) / (2.0 * pi) * 20.0);
    }

    return delays;
}

/** The drift's LFO pair at t seconds, in units of its base delay. */
double lfo (double t)
{
    // The weights add up to 1, so the swing m stays within ±base. The 0.11 Hz term crests at t =
    // 1/(4 × 0.11) ≈ 2.27 s, inside the 2.4 s sine, where the total is about 0.95.
    return 0.1 * std::sin (2.0 * pi * 0.037 * t) + 0.9 * std::sin (2.0 * pi * 0.11 * t);
}

//==============================================================================
struct DriftCase
{
    double sampleRate;
    Setting setting;
    double baseMs; // both channels sit around this delay
    double direction; // +1: the left delay rises first
};

class DriftModulatorMotion : public ::testing::TestWithParam<DriftCase>
{
};

// The channels drift apart: left delayed by base + m, right by base - m, base = min(|depth| / 4, 3)
// x amount^2 ms and m the slow LFO pair scaled by the base, its sign that of the depth.
TEST_P (DriftModulatorMotion, ChannelsMoveApartAroundTheBaseDelay)
{
    const auto& c = GetParam();
    zel::DriftModulator drift;
    drift.prepare (c.sampleRate);

    const auto out = run (drift, sine (c.sampleRate, 2.4), c.setting);
    const auto left = delaysMs (out.left, c.sampleRate);
    const auto right = delaysMs (out.right, c.sampleRate);

    double widest = 0.0;

    for (size_t w = 5; w < left.size(); ++w) // after the 50 ms fade-in
    {
        // This is the window centre; w = 5 sits at 110 ms.
        const double t = ((double) w + 0.5) * 0.02;
        // The sum cancels m and leaves twice the base. Depth 12 at amount 1 gives min(3, 3) × 1 =
        // 3 ms, so the sum is 6 ms.
        ASSERT_NEAR (left[w] + right[w], 2.0 * c.baseMs, 0.01) << t;
        ASSERT_NEAR (left[w] - right[w], 2.0 * c.direction * c.baseMs * lfo (t), 0.01) << t;
        widest = std::max (widest, std::abs (left[w] - right[w]));
    }

    // Near the fast LFO's crest the channels are almost twice the base apart.
    EXPECT_GT (widest, 1.85 * c.baseMs);
}

// The expected bases follow min(|depth|/4, 3) × amount², with amount held to at most 1. Depth 40
// caps at 3; amount 3 counts as 1, so depth −30 gives 3; depth 4 gives 1; amount 0.5 with depth 8
// gives 2 × 0.25 = 0.5. A negative depth flips the direction.
INSTANTIATE_TEST_SUITE_P (DriftModulator, DriftModulatorMotion,
                          ::testing::Values (DriftCase { 48000.0, { 1.0f, 12.0f, true }, 3.0, 1.0 },
                                             DriftCase { 44100.0, { 1.0f, 12.0f, true }, 3.0, 1.0 },
                                             DriftCase { 192000.0, { 1.0f, 12.0f, true }, 3.0, 1.0 },
                                             DriftCase { 48000.0, { 1.0f, -12.0f, true }, 3.0, -1.0 },
                                             DriftCase { 48000.0, { 1.0f, 40.0f, true }, 3.0, 1.0 },
                                             DriftCase { 48000.0, { 3.0f, -30.0f, true }, 3.0, -1.0 },
                                             DriftCase { 48000.0, { 1.0f, 4.0f, true }, 1.0, 1.0 },
                                             DriftCase { 48000.0, { 0.5f, 8.0f, true }, 0.5, 1.0 }));

//==============================================================================
TEST (DriftModulator, ZeroAmountOrDisabledPassesTheInputUnchanged)
{
    // 9600 samples are 200 ms at 48 kHz.
    const auto input = noise (9600, 1);

    zel::DriftModulator drift;
    drift.prepare (48000.0);
    const auto noAmount = run (drift, input, { 0.0f, 12.0f, true });
    EXPECT_EQ (noAmount.left, input.left);
    EXPECT_EQ (noAmount.right, input.right);

    drift.prepare (48000.0);
    const auto noDepth = run (drift, input, { 1.0f, 0.0f, true });
    EXPECT_EQ (noDepth.left, input.left);

    // Drifting, then disabled: the depth ramps out over 50 ms (2400 samples), then exact bypass.
    drift.prepare (48000.0);
    // A second of drifting first, so both ramps have settled at full before the disable.
    run (drift, noise (48000, 2), { 1.0f, 12.0f, true });
    const auto disabled = run (drift, input, { 1.0f, 12.0f, false });

    // Sample 2000 still falls inside the 2400-sample ramp-out, so some drift must remain there.
    EXPECT_NE (disabled.left[2000], input.left[2000]);

    for (size_t i = 2400; i < input.left.size(); ++i)
    {
        ASSERT_EQ (disabled.left[i], input.left[i]) << i;
        ASSERT_EQ (disabled.right[i], input.right[i]) << i;
    }
}

TEST (DriftModulator, BeforePrepareSamplesPassUnchanged)
{
    zel::DriftModulator drift;
    const auto input = noise (100, 8);
    // Without prepare the unit has no rate, and samples must pass untouched.
    const auto out = run (drift, input, { 1.0f, 12.0f, true });
    EXPECT_EQ (out.left, input.left);
    EXPECT_EQ (out.right, input.right);
}

TEST (DriftModulator, SilenceStaysSilent)
{
    zel::DriftModulator drift;
    drift.prepare (48000.0);
    // Any delay of an all-zero signal is still zero, so exact equality is expected even while
    // drifting.
    const Stereo quiet { std::vector<float> (48000), std::vector<float> (48000) };
    const auto out = run (drift, quiet, { 1.0f, 12.0f, true });

    EXPECT_EQ (out.left, quiet.left);
    EXPECT_EQ (out.right, quiet.right);
}

TEST (DriftModulator, FadesInFromRestAfterPrepareAndReset)
{
    const auto input = noise (12000, 3);
    zel::DriftModulator used, fresh;
    used.prepare (48000.0);
    fresh.prepare (48000.0);
    // 30000 samples of drifting fill the lines and carry the ramps and LFOs away from their start
    // before the reset.
    run (used, noise (30000, 4), { 1.0f, 12.0f, true });

    used.reset();
    const auto afterReset = run (used, input, { 1.0f, 12.0f, true });
    const auto afterPrepare = run (fresh, input, { 1.0f, 12.0f, true });

    // Equality over the whole 250 ms means reset must leave no trace of the earlier run in the
    // output.
    EXPECT_EQ (afterReset.left, afterPrepare.left);
    EXPECT_EQ (afterReset.right, afterPrepare.right);

    // The first sample is still (almost) the input: base and depth start at 0.
    EXPECT_NEAR (afterReset.left[0], input.left[0], 1.0e-6f);
}

// A reset forgets the lines instead of clearing them: after loud noise at the widest drift, a reset
// unit sounds to the bit as a fresh one, in per-sample calls and in blocks of the run's lengths, at
// both ends of the rates, in every register width.
TEST (DriftModulator, AfterAResetTheDriftSoundsAsAFreshOne)
{
    struct Case
    {
        double rate;
        int laneBits;
        int blockSize; // 0: processSample
    };

    // A block length of 1 at 192 kHz covers single-sample blocks. Blocks of 500 against 6615
    // samples at 44.1 kHz leave a last block of 115.
    for (const auto c : { Case { 44100.0, 512, 0 }, Case { 44100.0, 128, 64 }, Case { 44100.0, 256, 500 },
                          Case { 192000.0, 512, 128 }, Case { 192000.0, 128, 1 }, Case { 192000.0, 512, 0 } })
    {
        const auto render = [&c] (zel::DriftModulator& drift, Stereo signal, float depth)
        {
            const auto length = signal.left.size();
            // processBlock reads amount and depth per sample, so they come as constant arrays,
            // while enabled is a single flag per call.
            const std::vector<float> amounts (length, 1.0f), depths (length, depth);

            if (c.blockSize == 0)
                return run (drift, signal, { 1.0f, depth, true });

            for (size_t start = 0; start < length; start += (size_t) c.blockSize)
                drift.processBlock (signal.left.data() + start, signal.right.data() + start, amounts.data() + start,
                                    depths.data() + start, true, (int) std::min ((size_t) c.blockSize, length - start));

            return signal;
        };

        zel::DriftModulator used, fresh;
        used.prepare (c.rate, c.laneBits);
        fresh.prepare (c.rate, c.laneBits);
        auto loud = noise ((size_t) (0.1 * c.rate), 5);

        // Scaling to ±4 puts values outside the later input's range, so anything left in the lines
        // would show.
        for (auto* channel : { &loud.left, &loud.right })
            for (auto& x : *channel)
                x *= 4.0f;

        // Drifting the other way first means leftover motion would also differ in sign from the
        // fresh unit.
        render (used, loud, -12.0f);
        used.reset();

        const auto input = noise ((size_t) (0.15 * c.rate), 6);
        const auto heard = render (used, input, 12.0f);
        const auto expected = render (fresh, input, 12.0f);
        // memcmp compares bits, so −0 against +0 or two different NaNs count as mismatches where
        // float == would not.
        EXPECT_EQ (0, std::memcmp (heard.left.data(), expected.left.data(), heard.left.size() * sizeof (float)))
            << c.rate << " Hz, block " << c.blockSize;
        EXPECT_EQ (0, std::memcmp (heard.right.data(), expected.right.data(), heard.right.size() * sizeof (float)))
            << c.rate << " Hz, block " << c.blockSize;
    }
}

TEST (DriftModulator, NonFiniteInputsAndSettingsCountAsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    auto input = noise (9600, 5);
    auto cleaned = input;

    // At i = 100, 2000 and 5000 the channels get a NaN or an infinity, and the reference copy gets
    // zero at the same spots.
    for (size_t i : { 100u, 2000u, 5000u })
    {
        input.left[i] = nan;
        input.right[i + 1] = inf;
        input.left[i + 2] = -inf;
        cleaned.left[i] = cleaned.right[i + 1] = cleaned.left[i + 2] = 0.0f;
    }

    zel::DriftModulator drift, reference;
    drift.prepare (48000.0);
    reference.prepare (48000.0);
    const auto out = run (drift, input, { 1.0f, 12.0f, true });
    const auto expected = run (reference, cleaned, { 1.0f, 12.0f, true });

    // Equality needs each non-finite sample to act as zero, both at its own position and when it
    // is read back later from the delay line.
    EXPECT_EQ (out.left, expected.left);
    EXPECT_EQ (out.right, expected.right);

    // Non-finite settings: no drift, and the state stays usable.
    auto signal = noise (4800, 6);
    // Both calls start from the same noise because run copies it. The drift enters them with the
    // state left by the run above.
    const auto unchanged = run (drift, signal, { nan, inf, true });
    const auto stillUnchanged = run (drift, signal, { 1.0f, nan, true });

    for (size_t i = 0; i < signal.left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (unchanged.left[i]) && std::isfinite (stillUnchanged.right[i])) << i;
        // The noise lies in [−1, 1] and delayed samples are read between stored ones, so the
        // output must stay within 1.
        ASSERT_LE (std::abs (unchanged.left[i]), 1.0f);
    }

    // Each run is 4800 samples, twice the 2400-sample ramp.
    EXPECT_EQ (stillUnchanged.left.back(), signal.left.back()); // both ramps have run down to 0
}

TEST (DriftModulator, HugeDepthStaysWithinTheInputRange)
{
    for (const double rate : { 44100.0, 48000.0, 192000.0 })
    {
        zel::DriftModulator drift;
        drift.prepare (rate);
        const auto input = noise ((size_t) rate, 7);
        // The base is capped at 3 ms by min(|depth|/4, 3), so a depth of 1e30 still reads the
        // input at a bounded delay.
        const auto out = run (drift, input, { 1.0f, 1.0e30f, true });

        for (size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_LE (std::abs (out.left[i]), 1.0f) << rate << " " << i;
            ASSERT_LE (std::abs (out.right[i]), 1.0f) << rate << " " << i;
        }
    }
}

/** The drift written out plainly: JUCE's linear delay line read on every sample, std::sin LFOs. */
class ReferenceDrift
{
public:
    explicit ReferenceDrift (double rate)
        : sampleRate (rate)
    {
        // The widest delay is base + |m| ≤ 6 ms. Ten ms plus 8 samples covers it: 441 + 8 = 449
        // samples at 44.1 kHz.
        line.setMaximumDelayInSamples ((int) std::ceil (0.01 * rate) + 8);
        line.prepare ({ rate, 16, 2 });
        // Linear 50 ms ramps, which are 2205 steps at 44.1 kHz.
        amountRamp.reset (rate, 0.05);
        depthRamp.reset (rate, 0.05);
    }

    void process (float& left, float& right, float amount, float depth, bool enabled)
    {
        amountRamp.setTargetValue (std::clamp (amount, 0.0f, 1.0f));
        // Disabling ramps only the depth to zero; amount keeps its own target.
        depthRamp.setTargetValue (enabled ? depth : 0.0f);
        const float a = amountRamp.getNextValue();
        const float f = depthRamp.getNextValue();
        // Time advances before the LFO is read, so the first sample uses t = 1/rate.
        t += 1.0 / sampleRate;

        const float base = std::min (std::abs (f) * 0.25f, 3.0f) * a * a;
        // The sign follows depth. At depth 0 the base is 0 anyway.
        const float m = (f < 0.0f ? -1.0f : 1.0f) * base * (float) lfo (t);
        const float delays[] = { base + m, base - m };
        float* samples[] = { &left, &right };

        for (int channel = 0; channel < 2; ++channel)
        {
            line.pushSample (channel, *samples[channel]);
            // juce::dsp::DelayLine holds one delay for all channels, so it is set again before
            // each channel's pop. To convert, 3 ms at 44.1 kHz is 132.3 samples.
            line.setDelay (std::max (0.0f, delays[channel] * (float) sampleRate * 0.001f));
            const float delayed = line.popSample (channel);

            // Below 1e-6 ms the dry input goes out, but the sample has already been pushed, so the
            // line keeps filling while bypassed.
            if (base > 0.000001f)
                *samples[channel] = delayed;
        }
    }

private:
    double sampleRate, t = 0.0;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line;
    juce::SmoothedValue<float> amountRamp, depthRamp;
};

// Drifting, then off (amount 0, then disabled) and back on: the lines must have kept the signal
// that passed while the drift was off.
TEST (DriftModulator, MatchesAPlainReferenceThroughBypassAndBack)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        zel::DriftModulator drift;
        drift.prepare (rate);
        ReferenceDrift reference (rate);
        const auto input = sine (rate, 3.0);
        const auto n = input.left.size();
        double worst = 0.0;

        for (size_t i = 0; i < n; ++i)
        {
            // Six 0.5 s phases. Phases 0–1 drift at amount 0.8 and depth 10, a base of min(2.5, 3)
            // × 0.64 = 1.6 ms. Phase 2 has amount 0, phase 3 drifts again, phase 4 is disabled
            // with depth −10, and phase 5 drifts in the reversed direction.
            const auto phase = i * 6 / n;
            const float amount = phase == 2 ? 0.0f : 0.8f;
            const float depth = phase < 4 ? 10.0f : -10.0f;
            const bool enabled = phase != 4;

            // Half level on the right keeps the channels distinct, so swapped channels would show.
            float l = input.left[i], r = 0.5f * input.right[i];
            float expectedL = l, expectedR = r;
            drift.processSample (l, r, amount, depth, enabled);
            reference.process (expectedL, expectedR, amount, depth, enabled);
            worst = std::max ({ worst, (double) std::abs (l - expectedL), (double) std::abs (r - expectedR) });
        }

        EXPECT_LT (worst, 1.0e-5) << rate;
    }
}

// The block form takes a setting per sample; it must equal the per-sample calls exactly, through
// ramps, a swap of direction, a disable and blocks of uneven length.
TEST (DriftModulator, BlockFormEqualsPerSampleCalls)
{
    constexpr double rate = 48000.0;
    zel::DriftModulator perSample, perBlock;
    perSample.prepare (rate);
    perBlock.prepare (rate);
    const auto input = sine (rate, 1.0);
    const size_t n = input.left.size();
    std::vector<float> amount (n), depth (n);

    // At rest for the first quarter (amount 0), then a rising amount; disabled from 5/8 to 7/8, where
    // the drift ramps out and rests, then comes back: the phases must have run on through the rests.
    for (size_t i = 0; i < n; ++i)
    {
        // Amount climbs from 0.25 at n/4 to nearly 1, and depth flips from 12 to −7 halfway.
        amount[i] = i < n / 4 ? 0.0f : (float) i / (float) n;
        depth[i] = i < n / 2 ? 12.0f : -7.0f;
    }

    auto expected = input;
    auto actual = input;
    size_t start = 0;

    for (int block = 0; start < n; ++block)
    {
        // Lengths cycle through 1 to 16, so block starts fall at uneven positions against the ramp
        // and enable boundaries.
        const size_t length = std::min (n - start, (size_t) (1 + block % 16));
        // The flag is read once per block, at its start; at n = 48000 it is off for blocks
        // starting from 30000 to before 42000.
        const bool enabled = start < n * 5 / 8 || start >= n * 7 / 8;

        for (size_t i = start; i < start + length; ++i)
            perSample.processSample (expected.left[i], expected.right[i], amount[i], depth[i], enabled);

        perBlock.processBlock (actual.left.data() + start, actual.right.data() + start, amount.data() + start,
                               depth.data() + start, enabled, (int) length);
        start += length;
    }

    EXPECT_EQ (actual.left, expected.left);
    EXPECT_EQ (actual.right, expected.right);
}

//==============================================================================
/** A run of the drift whose settings move: amount and depth per sample, the enable per block (taken
    at its first sample), all as functions of the time in seconds. */
struct MovingRun
{
    const char* name;
    double sampleRate;
    // Captureless lambdas convert to these function pointers.
    float (*amount) (double t);
    float (*depth) (double t);
    bool (*enabled) (double t);
    bool poisonedInput; // NaN and infinities scattered through both channels
    double seconds = 0.3;
};

constexpr float nanValue = std::numeric_limits<float>::quiet_NaN();
constexpr float infValue = std::numeric_limits<float>::infinity();
constexpr float largest = std::numeric_limits<float>::max();

bool always (double)
{
    return true;
}

// t is the sample index over the rate, and each run lasts 0.3 s unless its last field says
// otherwise. In the threshold run the base is 1e-5/4 × amount², at most 2.5e-6 ms. It passes
// ReferenceDrift's 1e-6 cutoff when amount ≈ 0.63, at t ≈ 0.19 s, just before depth flips sign.
// The last run covers 9500 samples at 1000 Hz.
const MovingRun movingRuns[] = {
    { "steady drift", 44100.0, [] (double) { return 1.0f; }, [] (double) { return 12.0f; }, always, false },
    { "amount ramp, depth stepping to negative", 48000.0, [] (double t) { return (float) (t / 0.3); },
      [] (double t) { return t < 0.15 ? 12.0f : -7.0f; }, always, false },
    { "amount steps, depth past the limit", 96000.0,
      [] (double t)
      {
          constexpr float steps[] = { 0.0f, 0.3f, 1.0f, 0.05f, 1.0f, 0.6f };
          // t / 0.05 picks one step per 50 ms, and the index is held at the last step.
          return steps[std::min ((size_t) (t / 0.05), std::size (steps) - 1)];
      },
      [] (double) { return 40.0f; }, always, false },
    { "enable toggling", 192000.0, [] (double) { return 0.8f; }, [] (double) { return -12.0f; },
      [] (double t) { return std::fmod (t, 0.1) < 0.07; }, false }, // off after a ramp's end, on within one
    { "non-finite input and settings", 48000.0, [] (double t) { return t >= 0.05 && t < 0.06 ? nanValue : 1.0f; },
      [] (double t)
      {
          // Amount is NaN for 10 ms from 0.05 s; depth is +∞ from 0.1 s and −∞ from 0.2 s, each
          // for 10 ms.
          if (t >= 0.1 && t < 0.11)
              return infValue;

          return t >= 0.2 && t < 0.21 ? -infValue : 12.0f;
      },
      always, true },
    { "depths at the float limits", 88200.0, [] (double) { return 1.0f; },
      [] (double t) { return (int) (t / 0.03) % 2 == 0 ? largest : -largest; }, always, false },
    { "rest, drift, rest", 44100.0, [] (double t) { return t >= 0.08 && t < 0.16 ? 1.0f : 0.0f; },
      [] (double) { return 6.0f; }, [] (double t) { return t < 0.22; }, false },
    { "amounts out of range", 48000.0,
      [] (double t)
      {
          constexpr float steps[] = { -0.5f, 2.5f, 1.0e30f };
          // Steps of 100 ms, all outside [0, 1]: below 0, above 1, then 1e30.
          return steps[std::min ((size_t) (t / 0.1), std::size (steps) - 1)];
      },
      [] (double) { return 9.0f; }, always, false },
    { "base crossing the bypass threshold", 96000.0, [] (double t) { return (float) (t / 0.3); },
      [] (double t) { return t < 0.2 ? 1.0e-5f : -1.0e-5f; }, always, false },
    { "through the fast LFO's wrap", 1000.0, [] (double) { return 1.0f; }, [] (double) { return 12.0f; }, always, false,
      9.5 }, // it turns once in 9.1 s
};

/** Block lengths: each fixed length in turn, then lengths drawn from 1..512. */
std::vector<int> blockLengthsFor (int pattern, size_t total)
{
    // Patterns 0–11 use these lengths around powers of two and their neighbours. Later patterns
    // draw lengths seeded by the pattern number, so every run repeats.
    constexpr int fixed[] = { 1, 2, 3, 7, 16, 64, 127, 128, 129, 256, 511, 512 };
    std::mt19937 generator ((unsigned) pattern);
    std::uniform_int_distribution<int> drawn (1, 512);
    std::vector<int> lengths;

    for (size_t done = 0; done < total;)
    {
        const int length = pattern < (int) std::size (fixed) ? fixed[pattern] : drawn (generator);
        // The last block is cut to the samples left.
        lengths.push_back ((int) std::min ((size_t) length, total - done));
        done += (size_t) lengths.back();
    }

    return lengths;
}

size_t samplesWithOtherBits (const std::vector<float>& a, const std::vector<float>& b)
{
    size_t count = 0;

    for (size_t i = 0; i < a.size(); ++i)
        count += std::memcmp (&a[i], &b[i], sizeof (float)) != 0 ? 1u : 0u;

    return count;
}

// Whatever the rate, the block lengths, the lanes and the settings' moves, the block form gives
// processSample's output to the bit.
TEST (DriftModulator, BlockFormKeepsThePerSampleBitsThroughMovingSettings)
{
    for (const auto& run : movingRuns)
    {
        const auto n = (size_t) (run.seconds * run.sampleRate);
        auto input = noise (n, 11);

        // Every 997 samples this puts a NaN on the left, +∞ five samples later on the right and −∞
        // nine later on the left, wrapping at the end.
        if (run.poisonedInput)
            for (size_t i = 0; i < n; i += 997)
            {
                input.left[i] = nanValue;
                input.right[(i + 5) % n] = infValue;
                input.left[(i + 9) % n] = -infValue;
            }

        std::vector<float> amount (n), depth (n);

        for (size_t i = 0; i < n; ++i)
        {
            amount[i] = run.amount ((double) i / run.sampleRate);
            depth[i] = run.depth ((double) i / run.sampleRate);
        }

        // Fourteen patterns: the 12 fixed lengths plus 2 random ones.
        for (int pattern = 0; pattern < 14; ++pattern)
            for (const int laneBits : { 512, 256, 128 })
            {
                SCOPED_TRACE (::testing::Message()
                              << run.name << ", block pattern " << pattern << ", " << laneBits << "-bit lanes");
                zel::DriftModulator perSample, perBlock;
                perSample.prepare (run.sampleRate);
                // Only the block unit gets a lane width. The per-sample unit keeps prepare's
                // default, so each width must match it.
                perBlock.prepare (run.sampleRate, laneBits);
                auto expected = input;
                auto actual = input;
                size_t start = 0;

                for (const int length : blockLengthsFor (pattern, n))
                {
                    // Both units get the value at the block's first sample for the whole block.
                    const bool enabled = run.enabled ((double) start / run.sampleRate);

                    for (size_t i = start; i < start + (size_t) length; ++i)
                        perSample.processSample (expected.left[i], expected.right[i], amount[i], depth[i], enabled);

                    perBlock.processBlock (actual.left.data() + start, actual.right.data() + start,
                                           amount.data() + start, depth.data() + start, enabled, length);
                    start += (size_t) length;
                }

                EXPECT_EQ (samplesWithOtherBits (actual.left, expected.left), 0u);
                EXPECT_EQ (samplesWithOtherBits (actual.right, expected.right), 0u);
            }
    }
}

TEST (DriftModulator, ProcessingDoesNotAllocate)
{
    zel::DriftModulator drift;
    drift.prepare (48000.0);
    float l = 0.5f, r = -0.5f;

    // prepare has already run, and only the calls from here on count.
    zel::test::ScopedAllocationCounter counter;

    for (int i = 0; i < 4800; ++i)
        drift.processSample (l, r, 1.0f, (i < 2400) ? 12.0f : -6.0f, i % 1000 < 900);

    // The block form too, drifting and at rest.
    std::array<float, 512> left {}, right {}, amount {}, depth {};
    amount.fill (1.0f);
    depth.fill (12.0f);
    // One block drifting, then two disabled: the first ramps out and the second rests in bypass.
    drift.processBlock (left.data(), right.data(), amount.data(), depth.data(), true, 512);
    drift.processBlock (left.data(), right.data(), amount.data(), depth.data(), false, 512);
    drift.processBlock (left.data(), right.data(), amount.data(), depth.data(), false, 512);

    // The reset and the sample after it must not allocate either.
    drift.reset();
    drift.processSample (l, r, 1.0f, 12.0f, true);
    EXPECT_EQ (counter.allocations(), 0u);
}
} // namespace
