#include "dsp/ModulationUnit.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Stereo
{
    std::vector<float> left, right;
};

Stereo run (zel::ModulationUnit& unit, const Stereo& input)
{
    Stereo out { std::vector<float> (input.left.size()), std::vector<float> (input.left.size()) };
    unit.processBlock (input.left.data(), input.right.data(), out.left.data(), out.right.data(),
                       (int) input.left.size());
    return out;
}

Stereo silence (size_t n)
{
    return { std::vector<float> (n), std::vector<float> (n) };
}

Stereo noise (size_t n, float level, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-level, level);
    Stereo s = silence (n);

    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = distribution (generator);
        s.right[i] = distribution (generator);
    }

    return s;
}

/** A sine of one cycle per `period` samples on both channels. */
Stereo sine (size_t n, int period, float level)
{
    Stereo s = silence (n);

    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = level * (float) std::sin (2.0 * pi * (double) (i % (size_t) period) / period);

    return s;
}

/** The delay (ms, up to whole carrier periods) of a sine of `period` samples, one value per period,
    unwrapped from the phase of each period against the carrier. */
std::vector<double> trackDelayMs (const std::vector<float>& y, int period, double sampleRate)
{
    std::vector<double> delays;
    double previous = 0.0, offset = 0.0;

    for (size_t start = 0; start + (size_t) period <= y.size(); start += (size_t) period)
    {
        double inPhase = 0.0, quadrature = 0.0;

        for (int k = 0; k < period; ++k)
        {
            const double angle = 2.0 * pi * k / period;
            inPhase += y[start + (size_t) k] * std::cos (angle);
            quadrature += y[start + (size_t) k] * std::sin (angle);
        }

        double cycles = std::atan2 (-inPhase, quadrature) / (2.0 * pi);

        if (! delays.empty())
        {
            while (cycles + offset - previous > 0.5)
                offset -= 1.0;
            while (cycles + offset - previous < -0.5)
                offset += 1.0;
        }

        previous = cycles + offset;
        delays.push_back (previous * period * 1000.0 / sampleRate);
    }

    return delays;
}

struct Sweep
{
    double swingMs; // half the peak-to-peak delay change
    double rateHz; // LFO rate from the upward crossings of the mid delay
};

Sweep measureSweep (const std::vector<double>& delays, double secondsPerValue)
{
    const auto [low, high] = std::minmax_element (delays.begin(), delays.end());
    const double mid = (*low + *high) * 0.5;
    std::vector<double> crossings;

    for (size_t i = 1; i < delays.size(); ++i)
        if (delays[i - 1] < mid && delays[i] >= mid)
            crossings.push_back (((double) i - 1.0 + (mid - delays[i - 1]) / (delays[i] - delays[i - 1]))
                                 * secondsPerValue);

    const double rate =
        crossings.size() < 2 ? 0.0 : (double) (crossings.size() - 1) / (crossings.back() - crossings.front());
    return { (*high - *low) * 0.5, rate };
}

double sum (const std::vector<float>& y, size_t from, size_t to)
{
    double s = 0.0;

    for (size_t i = from; i < to && i < y.size(); ++i)
        s += y[i];

    return s;
}

double centroid (const std::vector<float>& y, size_t from, size_t to)
{
    double weighted = 0.0, total = 0.0;

    for (size_t i = from; i < to; ++i)
    {
        weighted += (double) i * y[i];
        total += y[i];
    }

    return weighted / total;
}

/** A unit that is a plain, unmodulated delay with feedback 0 and only the wet signal. */
void makeFixedDelay (zel::ModulationUnit& unit, float delayMs)
{
    unit.setMix (1.0f);
    unit.dryGain = 0.0f;
    unit.setDepth (0.0f);
    unit.setFeedback (0.0f);
    unit.setDelayMs (delayMs);
}

//==============================================================================
struct SweepCase
{
    bool vibrato;
    int modeIndex;
    float rateHz, depth, depthBoost, voiceSpread;
    double leftRateHz, leftSwingMs, rightRateHz, rightSwingMs;
};

class ModulationUnitSweep : public ::testing::TestWithParam<SweepCase>
{
};

// A 1 kHz tone through the voices: the delay each channel applies swings by +-10 ms x depth at the
// LFO rate, with the mode's factors, the vibrato's faster rate and the right voice's offsets.
TEST_P (ModulationUnitSweep, DelaySwingsWithTheDepthAtTheLfoRate)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    constexpr int period = 48;

    zel::ModulationUnit unit;
    unit.vibratoMode = c.vibrato;
    unit.modeIndex = c.modeIndex;
    unit.depthBoost = c.depthBoost;
    unit.voiceSpread = c.voiceSpread;
    unit.setMix (1.0f);
    unit.setFeedback (0.0f);
    unit.setRateHz (c.rateHz);
    unit.setDepth (c.depth);
    unit.prepare (rate);

    const auto out = run (unit, sine ((size_t) (3.3 * rate), period, 0.5f));
    const size_t skip = (size_t) (0.3 * rate) / period; // the read position settles from its 30 ms start
    const double secondsPerValue = period / rate;

    const auto leftDelays = trackDelayMs (out.left, period, rate);
    const auto rightDelays = trackDelayMs (out.right, period, rate);
    const auto left = measureSweep ({ leftDelays.begin() + (long) skip, leftDelays.end() }, secondsPerValue);
    const auto right = measureSweep ({ rightDelays.begin() + (long) skip, rightDelays.end() }, secondsPerValue);

    EXPECT_NEAR (left.swingMs, c.leftSwingMs, 0.02 * c.leftSwingMs);
    EXPECT_NEAR (left.rateHz, c.leftRateHz, 0.005 * c.leftRateHz);
    EXPECT_NEAR (right.swingMs, c.rightSwingMs, 0.02 * c.rightSwingMs);
    EXPECT_NEAR (right.rateHz, c.rightRateHz, 0.005 * c.rightRateHz);
}

// Right voice: rate x 1.035 + 0.03 Hz and depth x 1.18 with no spread; rates x 1.1; depths x 1.35.
INSTANTIATE_TEST_SUITE_P (
    ModulationUnit, ModulationUnitSweep,
    ::testing::Values (SweepCase { false, 1, 2.0f, 0.5f, 0.0f, 0.0f, 2.2, 6.75, 2.307, 7.965 },
                       SweepCase { false, 0, 2.0f, 0.5f, 0.0f, 0.0f, 2.2, 5.265, 2.307, 6.2127 },
                       SweepCase { false, 2, 2.0f, 0.5f, 0.0f, 0.0f, 2.024, 6.21, 2.12484, 7.3278 },
                       SweepCase { false, 3, 2.0f, 0.5f, 0.0f, 0.0f, 1.804, 6.21, 1.89714, 7.3278 },
                       SweepCase { false, 9, 2.0f, 0.5f, 0.0f, 0.0f, 2.2, 6.21, 2.307, 7.3278 },
                       SweepCase { true, 1, 1.0f, 0.5f, 0.0f, 0.0f, 1.265, 6.75, 1.339275, 7.965 },
                       SweepCase { false, 1, 2.0f, 0.4f, 1.0f, 0.0f, 2.2, 6.75, 2.307, 7.965 },
                       SweepCase { false, 1, 1.0f, 1.0f, 0.0f, 0.0f, 1.1, 10.0, 1.1685, 10.0 },
                       SweepCase { false, 1, 2.0f, 0.5f, 0.0f, 1.0f, 2.2, 6.75, 2.33895, 8.390 }));

// Detune alone (depth 0): the delay follows a second LFO at the voice rate, swinging by
// 7 x detune^2 / max(rate, 1) ms, over a 0.037 Hz drift of +-detune^2 ms, opposite on the right.
TEST (ModulationUnit, DetuneAddsASecondSweepAndASlowDrift)
{
    constexpr double rate = 48000.0;
    constexpr int period = 48;

    for (const float detune : { 1.0f, 0.5f })
    {
        zel::ModulationUnit unit;
        unit.setMix (1.0f);
        unit.setFeedback (0.0f);
        unit.setDepth (0.0f);
        unit.setRateHz (2.0f);
        unit.setDetune (detune);
        unit.prepare (rate);

        const auto out = run (unit, sine ((size_t) (2.3 * rate), period, 0.5f));
        const double h = (double) detune * detune;

        for (const bool leftChannel : { true, false })
        {
            auto delays = trackDelayMs (leftChannel ? out.left : out.right, period, rate);
            const double polarity = leftChannel ? 1.0 : -1.0;

            // Take the slow drift out, then measure the second LFO.
            for (size_t k = 0; k < delays.size(); ++k)
                delays[k] -= polarity * h * std::sin (2.0 * pi * 0.037 * ((double) k + 0.5) * period / rate);

            const auto sweep = measureSweep ({ delays.begin() + 300, delays.end() }, period / rate);
            EXPECT_NEAR (sweep.swingMs, 7.0 * h / 2.2, 0.01 * 7.0 * h / 2.2) << detune << " " << leftChannel;
            EXPECT_NEAR (sweep.rateHz, 2.2, 0.005 * 2.2) << detune << " " << leftChannel;
        }
    }
}

//==============================================================================
struct DelayCase
{
    double sampleRate;
    bool vibrato;
    float delayMs;
    int haasSamples;
};

class ModulationUnitFixedDelay : public ::testing::TestWithParam<DelayCase>
{
};

// At depth 0 the voices are plain delays: the left at the delay setting, the right 0.9 ms later with
// a fifth of the signal taken from the Haas line 0.45 ms further on.
TEST_P (ModulationUnitFixedDelay, ImpulseLandsAtTheDelaySetting)
{
    const auto& c = GetParam();
    zel::ModulationUnit unit;
    unit.vibratoMode = c.vibrato;
    unit.monoDetect = false;
    makeFixedDelay (unit, c.delayMs);
    unit.setTone (0.85f); // a flat (0 dB) shelf adds no delay of its own
    unit.prepare (c.sampleRate);

    run (unit, silence ((size_t) (0.15 * c.sampleRate))); // the read glides from its 30 ms start
    Stereo impulse = silence ((size_t) (0.1 * c.sampleRate));
    impulse.left[0] = impulse.right[0] = 1.0f;
    const auto out = run (unit, impulse);

    const double leftSamples = c.delayMs * 0.001 * c.sampleRate;
    const double rightSamples = (c.delayMs + 0.9) * 0.001 * c.sampleRate + 0.2 * c.haasSamples;
    const auto window = [] (double at) { return std::pair { (size_t) (at - 40.0), (size_t) (at + 80.0) }; };

    const auto [l0, l1] = window (leftSamples);
    const auto [r0, r1] = window (rightSamples);
    EXPECT_NEAR (centroid (out.left, l0, l1), leftSamples, 0.02);
    EXPECT_NEAR (centroid (out.right, r0, r1), rightSamples, 0.02);
    EXPECT_NEAR (sum (out.left, l0, l1), 1.0, 1.0e-3);
    EXPECT_NEAR (sum (out.right, r0, r1), 1.0, 1.0e-3);

    // Nothing arrives before the voices' delay.
    for (size_t i = 0; i + 4 < (size_t) leftSamples; ++i)
        ASSERT_EQ (out.left[i], 0.0f) << i;
}

INSTANTIATE_TEST_SUITE_P (ModulationUnit, ModulationUnitFixedDelay,
                          ::testing::Values (DelayCase { 44100.0, false, 25.0f, 20 },
                                             DelayCase { 48000.0, false, 25.0f, 22 },
                                             DelayCase { 96000.0, false, 25.0f, 43 },
                                             DelayCase { 48000.0, true, 8.0f, 22 },
                                             DelayCase { 192000.0, true, 8.0f, 86 }));

//==============================================================================
struct FeedbackCase
{
    bool vibrato;
    float feedback;
    double leftRatio, rightRatio; // each repeat relative to the one before
};

class ModulationUnitFeedback : public ::testing::TestWithParam<FeedbackCase>
{
};

// The repeats of an impulse come one delay plus one sample apart and scale by minus the voice
// feedback: the setting limited to +-0.95 (+-0.2 in vibrato mode) on the left, 1.2 times that
// (within +-0.95) on the right.
TEST_P (ModulationUnitFeedback, RepeatsScaleByTheLimitedFeedback)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    zel::ModulationUnit unit;
    unit.vibratoMode = c.vibrato;
    unit.monoDetect = false;
    makeFixedDelay (unit, 25.0f);
    unit.setTone (0.85f);
    unit.setFeedback (c.feedback);
    unit.prepare (rate);

    run (unit, silence (2400));
    Stereo impulse = silence (5 * 1300);
    impulse.left[0] = impulse.right[0] = 1.0f;
    const auto out = run (unit, impulse);

    // Left: single samples at 1200, 2401, 3602, ...
    for (int n = 0; n < 4; ++n)
    {
        const auto at = (size_t) (1200 + 1201 * n);
        EXPECT_NEAR (out.left[at], std::pow (c.leftRatio, n), 1.0e-5) << n;
        EXPECT_NEAR (out.left[at - 1], 0.0, 1.0e-5) << n;
        EXPECT_NEAR (out.left[at + 1], 0.0, 1.0e-5) << n;
    }

    // Right: a fractional delay of 1243.2 samples, so each repeat is spread over a few samples.
    const auto repeat = [&out] (int n)
    {
        const auto at = (size_t) (1243.2 + 1244.2 * n);
        return sum (out.right, at - 20, at + 100);
    };

    for (int n = 0; n < 3; ++n)
        EXPECT_NEAR (repeat (n + 1) / repeat (n), c.rightRatio, 1.0e-4) << n;
}

INSTANTIATE_TEST_SUITE_P (ModulationUnit, ModulationUnitFeedback,
                          ::testing::Values (FeedbackCase { false, 0.5f, -0.5, -0.6 },
                                             FeedbackCase { true, 0.5f, -0.2, -0.24 },
                                             FeedbackCase { true, -0.1f, 0.1, 0.12 },
                                             FeedbackCase { false, -2.0f, 0.95, 0.95 },
                                             FeedbackCase { false, 0.9f, -0.9, -0.95 }));

//==============================================================================
struct MixCase
{
    bool vibrato;
    float mix;
    float wetGain, dryGain;
    double wetFactor, dryFactor;
};

class ModulationUnitMix : public ::testing::TestWithParam<MixCase>
{
};

// The output is the wet signal (as heard at mix 1) and the dry input in the law's proportions.
TEST_P (ModulationUnitMix, BlendsWetAndDryByTheLaw)
{
    const auto& c = GetParam();
    const auto make = [&c] (float mix)
    {
        auto unit = std::make_unique<zel::ModulationUnit>();
        unit->vibratoMode = c.vibrato;
        unit->wetGain = c.wetGain;
        unit->dryGain = c.dryGain;
        unit->setMix (mix);
        unit->prepare (48000.0);
        return unit;
    };

    auto wetOnly = make (1.0f);
    auto mixed = make (c.mix);
    wetOnly->dryGain = 0.0f;
    wetOnly->wetGain = 1.0f;

    const auto input = noise (6000, 0.5f, 7);
    const auto wet = run (*wetOnly, input);
    const auto out = run (*mixed, input);

    const auto expected = [&c] (float wetSample, float drySample)
    { return c.wetGain * c.wetFactor * wetSample + c.dryGain * c.dryFactor * drySample; };

    for (size_t i = 0; i < input.left.size(); ++i)
    {
        ASSERT_NEAR (out.left[i], expected (wet.left[i], input.left[i]), 1.0e-5) << i;
        ASSERT_NEAR (out.right[i], expected (wet.right[i], input.right[i]), 1.0e-5) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (ModulationUnit, ModulationUnitMix,
                          ::testing::Values (MixCase { false, 0.0f, 1.0f, 1.0f, 0.0, 1.0 },
                                             MixCase { false, 0.5f, 1.0f, 1.0f, 0.70710678, 0.70710678 },
                                             MixCase { false, 1.0f, 1.0f, 1.0f, 1.0, 0.0 },
                                             MixCase { false, 0.25f, 0.5f, 2.0f, 0.38268343, 0.92387953 },
                                             MixCase { true, 0.0f, 1.0f, 1.0f, 0.0, 1.0 },
                                             MixCase { true, 0.5f, 1.0f, 1.0f, 0.5, 0.5 },
                                             MixCase { true, 1.0f, 1.0f, 1.0f, 1.0, 0.0 },
                                             MixCase { true, 1.7f, 1.0f, 1.0f, 1.0, 0.0 },
                                             MixCase { false, -0.3f, 1.0f, 0.5f, 0.0, 1.0 }));

TEST (ModulationUnit, MixZeroIsExactlyTheDryInput)
{
    zel::ModulationUnit unit;
    unit.dryGain = 0.75f;
    unit.prepare (44100.0);

    const auto input = noise (4000, 1.0f, 3);
    const auto out = run (unit, input);

    for (size_t i = 0; i < input.left.size(); ++i)
    {
        ASSERT_EQ (out.left[i], 0.75f * input.left[i]) << i;
        ASSERT_EQ (out.right[i], 0.75f * input.right[i]) << i;
    }
}

// A mix change ramps over 20 ms: with the wet part muted, a constant input shows the dry factor.
TEST (ModulationUnit, MixRampsOverTwentyMilliseconds)
{
    for (const double rate : { 48000.0, 192000.0 })
    {
        for (const bool vibrato : { false, true })
        {
            zel::ModulationUnit unit;
            unit.vibratoMode = vibrato;
            unit.wetGain = 0.0f;
            unit.prepare (rate);

            const auto length = (size_t) (0.03 * rate);
            const Stereo ones { std::vector<float> (length, 1.0f), std::vector<float> (length, 1.0f) };
            unit.setMix (1.0f);
            const auto out = run (unit, ones);

            const auto steps = (size_t) std::floor (0.02 * rate);
            const auto dryAt = [vibrato] (double m) { return vibrato ? 1.0 - m : std::cos (m * pi / 2.0); };

            EXPECT_NEAR (out.left[0], dryAt (1.0 / (double) steps), 1.0e-6);
            EXPECT_NEAR (out.left[steps / 2 - 1], dryAt (0.5), 1.0e-4);
            EXPECT_NEAR (out.left[steps - 1], 0.0, 1.0e-6);
            EXPECT_NEAR (out.right.back(), 0.0, 1.0e-6);

            for (size_t i = 1; i < steps; ++i)
                ASSERT_LT (out.left[i], out.left[i - 1]) << i;
        }
    }
}

//==============================================================================
TEST (ModulationUnit, WidthZeroGivesMonoAndFullWidthDecorrelates)
{
    const auto input = noise (8000, 0.5f, 11);

    for (const bool monoDetect : { false, true })
    {
        zel::ModulationUnit unit;
        unit.vibratoMode = true; // linear law: mix 1 has no dry part at all
        unit.monoDetect = monoDetect;
        unit.setMix (1.0f);
        unit.setWidth (0.0f);
        unit.prepare (48000.0);

        const auto out = run (unit, input);

        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_EQ (out.left[i], out.right[i]) << i;

        EXPECT_GT (*std::max_element (out.left.begin(), out.left.end()), 0.1f);
    }

    // A mono input at full width comes out as two different voices.
    zel::ModulationUnit unit;
    unit.setMix (1.0f);
    unit.prepare (48000.0);
    Stereo mono = noise (8000, 0.5f, 12);
    mono.right = mono.left;
    const auto out = run (unit, mono);

    double difference = 0.0, level = 0.0;

    for (size_t i = 2000; i < out.left.size(); ++i)
    {
        difference += std::pow (out.left[i] - out.right[i], 2.0);
        level += std::pow (out.left[i], 2.0);
    }

    EXPECT_GT (difference, 0.1 * level);
}

//==============================================================================
struct ToneCase
{
    float tone;
    double shelfDb;
};

class ModulationUnitTone : public ::testing::TestWithParam<ToneCase>
{
};

// The tone shelf's gain at the top of the band: 10 dB per unit of tone around -3 dB at 0.55,
// limited to -8..+2 dB. A signal at Nyquist shows the shelf gain exactly.
TEST_P (ModulationUnitTone, ShelfGainFollowsTheTone)
{
    const auto& c = GetParam();
    zel::ModulationUnit unit;
    makeFixedDelay (unit, 25.0f);
    unit.setTone (c.tone);
    unit.prepare (48000.0);

    Stereo nyquist = silence (6000);

    for (size_t i = 0; i < nyquist.left.size(); ++i)
        nyquist.left[i] = nyquist.right[i] = (i % 2 == 0) ? 0.5f : -0.5f;

    const auto out = run (unit, nyquist);
    float peak = 0.0f;

    for (size_t i = 5000; i < out.left.size(); ++i)
        peak = std::max (peak, std::abs (out.left[i]));

    EXPECT_NEAR (20.0 * std::log10 (peak / 0.5), c.shelfDb, 0.01);
}

INSTANTIATE_TEST_SUITE_P (ModulationUnit, ModulationUnitTone,
                          ::testing::Values (ToneCase { 0.55f, -3.0 }, ToneCase { 1.0f, 1.5 }, ToneCase { 0.0f, -8.0 },
                                             ToneCase { 0.8f, -0.5 }, ToneCase { 0.5f, -3.5 }, ToneCase { 2.0f, 2.0 },
                                             ToneCase { -1.0f, -8.0 }));

//==============================================================================
TEST (ModulationUnit, DriveSoftensOnlyWhenOn)
{
    const auto input = sine (9600, 96, 1.0f);
    const auto render = [&input] (float drive)
    {
        zel::ModulationUnit unit;
        unit.setMix (1.0f);
        unit.drive = drive;
        unit.prepare (48000.0);
        return run (unit, input);
    };

    const auto clean = render (0.0f);
    const auto barely = render (0.0001f);
    const auto driven = render (1.0f);

    EXPECT_EQ (barely.left, clean.left);
    EXPECT_EQ (barely.right, clean.right);

    float cleanPeak = 0.0f, drivenPeak = 0.0f;

    for (size_t i = 0; i < clean.left.size(); ++i)
    {
        ASSERT_LE (std::abs (driven.left[i]), std::abs (clean.left[i]) + 1.0e-6f) << i;
        ASSERT_GE (driven.left[i] * clean.left[i], 0.0f) << i;

        if (std::abs (clean.left[i]) < 0.01f)
        {
            ASSERT_NEAR (driven.left[i], clean.left[i], 1.0e-4f) << i;
        }

        cleanPeak = std::max (cleanPeak, std::abs (clean.left[i]));
        drivenPeak = std::max (drivenPeak, std::abs (driven.left[i]));
    }

    // Drive 1 takes a full-scale peak down to about 0.75.
    EXPECT_GT (cleanPeak, 0.9f);
    EXPECT_LT (drivenPeak, 0.8f * cleanPeak);
}

//==============================================================================
struct TailCase
{
    double sampleRate;
    bool vibrato;
    float feedback, delayMs;
    int samples;
};

class ModulationUnitTail : public ::testing::TestWithParam<TailCase>
{
};

TEST_P (ModulationUnitTail, TailCoversTheRepeatsDownToMinus100dB)
{
    const auto& c = GetParam();
    zel::ModulationUnit unit;
    unit.vibratoMode = c.vibrato;
    unit.setFeedback (c.feedback);
    unit.setDelayMs (c.delayMs);
    unit.prepare (c.sampleRate);

    EXPECT_EQ (unit.getTailLengthSamples(), c.samples);
}

// 14 repeats of 55 ms + 50 ms at the defaults; 225 repeats at feedback 0.95; vibrato limits its
// feedback; a longer delay counts with 10 ms to spare.
INSTANTIATE_TEST_SUITE_P (ModulationUnit, ModulationUnitTail,
                          ::testing::Values (TailCase { 48000.0, false, 0.25f, 25.0f, 39360 },
                                             TailCase { 44100.0, false, 0.25f, 25.0f, 36162 },
                                             TailCase { 48000.0, false, 0.95f, 25.0f, 596400 },
                                             TailCase { 44100.0, false, -0.95f, 25.0f, 547943 },
                                             TailCase { 48000.0, true, 0.5f, 8.0f, 39360 },
                                             TailCase { 48000.0, false, 0.5f, 60.0f, 85200 }));

// At the strongest feedback the repeats are still heard long after the input stops, and gone by
// the end of the reported tail.
TEST (ModulationUnit, OutputDiesWithinTheTail)
{
    constexpr double rate = 44100.0;
    zel::ModulationUnit unit;
    unit.setMix (1.0f);
    unit.setFeedback (0.95f);
    unit.setDetune (1.0f);
    unit.prepare (rate);

    run (unit, noise ((size_t) (0.5 * rate), 0.5f, 5));
    const auto tail = run (unit, silence ((size_t) unit.getTailLengthSamples()));

    const auto peakBetween = [&tail] (size_t from, size_t to)
    {
        float peak = 0.0f;

        for (size_t i = from; i < to; ++i)
            peak = std::max ({ peak, std::abs (tail.left[i]), std::abs (tail.right[i]) });

        return peak;
    };

    EXPECT_GT (peakBetween ((size_t) (1.0 * rate), (size_t) (1.1 * rate)), 1.0e-3f);
    EXPECT_LT (peakBetween (tail.left.size() - 4410, tail.left.size()), 5.0e-6f);
}

//==============================================================================
TEST (ModulationUnit, BeforePrepareOnlyTheDryPartPasses)
{
    zel::ModulationUnit unit;
    unit.dryGain = 0.5f;
    unit.setMix (1.0f);
    unit.reset(); // does nothing yet

    const auto input = noise (500, 1.0f, 2);
    const auto out = run (unit, input);

    for (size_t i = 0; i < input.left.size(); ++i)
    {
        ASSERT_EQ (out.left[i], 0.5f * input.left[i]) << i;
        ASSERT_EQ (out.right[i], 0.5f * input.right[i]) << i;
    }

    EXPECT_GT (unit.getTailLengthSamples(), 0);
}

TEST (ModulationUnit, ResetClearsTheSignalAndRestartsTheSweep)
{
    const auto configure = [] (zel::ModulationUnit& unit)
    {
        unit.setMix (0.8f);
        unit.setRateHz (1.3f);
        unit.setDepth (0.6f);
        unit.setFeedback (0.7f);
        unit.setDelayMs (14.0f);
        unit.prepare (48000.0);
    };

    zel::ModulationUnit used, fresh;
    configure (used);
    configure (fresh);
    run (used, noise (20000, 0.8f, 9));

    used.reset();
    const auto quiet = run (used, silence (6000));

    for (size_t i = 0; i < quiet.left.size(); ++i)
        ASSERT_TRUE (quiet.left[i] == 0.0f && quiet.right[i] == 0.0f) << i;

    used.reset();
    const auto input = noise (6000, 0.5f, 10);
    EXPECT_EQ (run (used, input).left, run (fresh, input).left);
}

// A reset forgets the voices' and the Haas delay's lines instead of clearing them. A unit that ran
// loud noise through them under deep, fast modulation (the read delays sweeping their widest, with
// detune and strong feedback) and was reset must sound, to the bit, as one that ran silence for as
// long (the same settings and smoothers, cleared lines) and was reset: through an impulse and noise,
// while the reads reach back past the samples written since the reset (straddling them as the sweep
// crosses) and after. Chorus and vibrato, per-sample calls and blocks that take the voices' batch
// paths, both ends of the rates, every register width.
TEST (ModulationUnit, AfterAResetTheUnitSoundsAsOneWithClearedLines)
{
    struct Case
    {
        bool vibrato;
        double rate;
        int laneBits;
        int blockSize; // 0: processSample
    };

    const Case cases[] = {
        { false, 44100.0, 512, 0 },   { false, 44100.0, 128, 64 },   { false, 44100.0, 512, 500 },
        { false, 192000.0, 256, 1 },  { false, 192000.0, 512, 128 }, { true, 44100.0, 512, 33 },
        { true, 192000.0, 128, 512 }, { true, 192000.0, 512, 0 },
    };

    for (const auto& c : cases)
    {
        const auto make = [&c]
        {
            auto unit = std::make_unique<zel::ModulationUnit>();
            unit->vibratoMode = c.vibrato;
            unit->setMix (c.vibrato ? 1.0f : 0.7f);
            unit->setRateHz (5.0f);
            unit->setDepth (1.0f);
            unit->setDetune (1.0f);
            unit->setDelayMs (c.vibrato ? 8.0f : 40.0f);
            unit->setFeedback (c.vibrato ? 0.2f : 0.9f);
            unit->depthBoost = 1.0f;
            unit->voiceSpread = 1.0f;
            unit->prepare (c.rate, c.laneBits);
            return unit;
        };

        const auto render = [&c] (zel::ModulationUnit& unit, const Stereo& input)
        {
            Stereo out = silence (input.left.size());
            const auto length = input.left.size();

            for (size_t start = 0; start < length;)
            {
                if (c.blockSize == 0)
                {
                    unit.processSample (input.left[start], input.right[start], out.left[start], out.right[start]);
                    ++start;
                    continue;
                }

                const int n = (int) std::min ((size_t) c.blockSize, length - start);
                unit.processBlock (input.left.data() + start, input.right.data() + start, out.left.data() + start,
                                   out.right.data() + start, n);
                start += (size_t) n;
            }

            return out;
        };

        auto used = make(), silent = make();
        render (*used, noise ((size_t) (0.2 * c.rate), 2.0f, 31));
        render (*silent, silence ((size_t) (0.2 * c.rate)));
        used->reset();
        silent->reset();

        auto input = noise ((size_t) (0.25 * c.rate), 0.5f, 32);
        std::fill (input.left.begin(), input.left.begin() + (long) (0.06 * c.rate), 0.0f);
        std::fill (input.right.begin(), input.right.begin() + (long) (0.06 * c.rate), 0.0f);
        input.left[0] = input.right[0] = 1.0f;

        const auto heard = render (*used, input);
        const auto expected = render (*silent, input);
        const auto where = [&c]
        {
            return (c.vibrato ? "vibrato " : "chorus ") + std::to_string (c.rate) + " Hz, block "
                + std::to_string (c.blockSize) + ", " + std::to_string (c.laneBits);
        };
        EXPECT_EQ (0, std::memcmp (heard.left.data(), expected.left.data(), heard.left.size() * sizeof (float)))
            << where();
        EXPECT_EQ (0, std::memcmp (heard.right.data(), expected.right.data(), heard.right.size() * sizeof (float)))
            << where();
        EXPECT_TRUE (std::all_of (heard.left.begin(), heard.left.end(), [] (float x) { return std::isfinite (x); }))
            << where();
    }
}

TEST (ModulationUnit, PreparingAgainAtAnotherRateMatchesAFreshUnit)
{
    const auto input = noise (6000, 0.5f, 13);
    zel::ModulationUnit moved, fresh;

    for (auto* unit : { &moved, &fresh })
    {
        unit->setMix (0.9f);
        unit->setRateHz (1.7f);
        unit->setFeedback (0.6f);
    }

    moved.prepare (96000.0);
    run (moved, input);
    moved.prepare (48000.0);
    fresh.prepare (48000.0);

    const auto a = run (moved, input);
    const auto b = run (fresh, input);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

// Blocks take runs of settled settings loop by loop; at every rate (down to 1 kHz, where the Haas
// delay is one sample, through 8 kHz and 17.8 kHz, where it is four and eight) and in both mix laws
// they must give the samples of the one-sample form.
TEST (ModulationUnit, BlockSizeAndInPlaceProcessingDoNotChangeTheOutput)
{
    struct Case
    {
        double sampleRate;
        bool vibratoMode, monoDetect;
    };

    for (const auto c : { Case { 48000.0, false, true }, Case { 1000.0, true, true }, Case { 192000.0, false, false },
                          Case { 44100.0, true, false }, Case { 8000.0, false, true }, Case { 17800.0, true, true } })
    {
        // Noise with stretches that fold to mono (equal and nearly equal channels) and samples that
        // the voices' inputs limit or drop.
        auto input = noise (5000, 0.5f, 21);

        for (size_t i = 300; i < 700; ++i)
            input.right[i] = input.left[i];

        for (size_t i = 700; i < 1100; ++i)
            input.right[i] = input.left[i] * 1.00005f;

        for (const size_t i : { 1201u, 1502u, 3003u })
            input.left[i] = input.right[i] = 20.0f;

        input.right[1803] = std::numeric_limits<float>::infinity();
        input.left[3604] = std::numeric_limits<float>::quiet_NaN();

        const auto make = [c] (int laneBits)
        {
            auto unit = std::make_unique<zel::ModulationUnit>();
            unit->setMix (0.6f);
            unit->setDetune (0.7f);
            unit->setRateHz (3.0f);
            unit->vibratoMode = c.vibratoMode;
            unit->monoDetect = c.monoDetect;
            unit->prepare (c.sampleRate, laneBits);
            return unit;
        };

        // Halfway the settings jump, between two samples: short delays that read what was just written,
        // a collapsing width, another feedback and the drive.
        const size_t changeAt = 2500;
        const auto change = [] (zel::ModulationUnit& unit)
        {
            unit.setDelayMs (1.0f);
            unit.setDepth (0.05f);
            unit.setWidth (0.0005f);
            unit.setFeedback (-0.6f);
            unit.setDetune (0.0f);
            unit.drive = 0.5f;
        };

        auto reference = make (128);
        Stereo expected = silence (input.left.size());

        for (size_t i = 0; i < input.left.size(); ++i)
        {
            if (i == changeAt)
                change (*reference);

            reference->processSample (input.left[i], input.right[i], expected.left[i], expected.right[i]);
        }

        // Every register width the CPU has.
        for (const int laneBits : { 128, 256, 512 })
            for (const int blockSize : { 1, 7, 16, 33, 512 })
            {
                auto unit = make (laneBits);
                Stereo buffer = input;

                for (size_t start = 0; start < buffer.left.size();)
                {
                    if (start == changeAt)
                        change (*unit);

                    const size_t end =
                        std::min (start + (size_t) blockSize, start < changeAt ? changeAt : buffer.left.size());
                    const int n = (int) (end - start);
                    unit->processBlock (buffer.left.data() + start, buffer.right.data() + start,
                                        buffer.left.data() + start, buffer.right.data() + start, n);
                    start = end;
                }

                EXPECT_EQ (buffer.left, expected.left)
                    << c.sampleRate << " Hz, blocks of " << blockSize << ", " << laneBits << "-bit lanes";
                EXPECT_EQ (buffer.right, expected.right)
                    << c.sampleRate << " Hz, blocks of " << blockSize << ", " << laneBits << "-bit lanes";
            }
    }
}

//==============================================================================
// A burst, then silence under steady settings: the tone shelves' states fade through the level at
// which the refresh every 32 samples snaps them to zero, which blocks must do at the same sample
// as the step-by-step processing, wherever the refresh falls in a block.
TEST (ModulationUnit, BlocksSnapTheShelvesAtTheSampleTheRefreshDoes)
{
    for (const double sampleRate : { 48000.0, 44100.0 })
    {
        auto input = noise (2000, 0.5f, 4);
        input.left.resize ((size_t) (sampleRate * 0.3), 0.0f);
        input.right.resize (input.left.size(), 0.0f);

        const auto make = [sampleRate]
        {
            auto unit = std::make_unique<zel::ModulationUnit>();
            unit->setMix (0.5f);
            unit->setDepth (0.2f);
            unit->setFeedback (0.0f); // the voices fall exactly silent, and only the shelves ring on
            unit->prepare (sampleRate);
            return unit;
        };

        auto reference = make();
        Stereo expected = silence (input.left.size());

        for (size_t i = 0; i < input.left.size(); ++i)
            reference->processSample (input.left[i], input.right[i], expected.left[i], expected.right[i]);

        // The last output is exactly silent: the shelves have been snapped.
        ASSERT_EQ (expected.left.back(), 0.0f);
        ASSERT_EQ (expected.right.back(), 0.0f);

        for (const int blockSize : { 16, 5, 24, 512 })
        {
            auto unit = make();
            Stereo output = silence (input.left.size());

            for (size_t start = 0; start < input.left.size(); start += (size_t) blockSize)
            {
                const int n = (int) std::min ((size_t) blockSize, input.left.size() - start);
                unit->processBlock (input.left.data() + start, input.right.data() + start, output.left.data() + start,
                                    output.right.data() + start, n);
            }

            EXPECT_EQ (output.left, expected.left) << sampleRate << " Hz, blocks of " << blockSize;
            EXPECT_EQ (output.right, expected.right) << sampleRate << " Hz, blocks of " << blockSize;
        }
    }
}

TEST (ModulationUnit, NonFiniteInputsGiveFiniteOutputAndTheUnitRecovers)
{
    zel::ModulationUnit unit;
    unit.setMix (1.0f);
    unit.setFeedback (0.9f);
    unit.prepare (48000.0);

    Stereo input = sine (9600, 48, 0.5f);
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };

    for (size_t k = 0; k < 3; ++k)
    {
        input.left[100 + 10 * k] = bad[k];
        input.right[300 + 10 * k] = bad[k];
        input.left[500 + 10 * k] = input.right[500 + 10 * k] = bad[k];
    }

    const auto out = run (unit, input);
    float lateLevel = 0.0f;

    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
        ASSERT_LE (std::abs (out.left[i]), 8.0f);
        ASSERT_LE (std::abs (out.right[i]), 8.0f);

        if (i > 8000)
            lateLevel = std::max (lateLevel, std::abs (out.left[i]));
    }

    EXPECT_GT (lateLevel, 0.2f);
}

TEST (ModulationUnit, NonFiniteSettingsAreIgnored)
{
    const auto input = noise (4000, 0.5f, 4);
    const auto make = []
    {
        auto unit = std::make_unique<zel::ModulationUnit>();
        unit->setMix (0.7f);
        unit->prepare (48000.0);
        return unit;
    };

    auto reference = make();
    auto unit = make();

    for (const float x : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        unit->setRateHz (x);
        unit->setDepth (x);
        unit->setMix (x);
        unit->setWidth (x);
        unit->setTone (x);
        unit->setDelayMs (x);
        unit->setFeedback (x);
        unit->setDetune (x);
    }

    EXPECT_EQ (run (*unit, input).left, run (*reference, input).left);
}

struct ExtremeCase
{
    float rateHz, depth, mix, width, tone, delayMs, feedback, detune, depthBoost, voiceSpread, drive, wetGain, dryGain;
    int modeIndex;
    bool vibrato, monoDetect;

    void applyTo (zel::ModulationUnit& unit) const
    {
        unit.modeIndex = modeIndex;
        unit.vibratoMode = vibrato;
        unit.monoDetect = monoDetect;
        unit.depthBoost = depthBoost;
        unit.voiceSpread = voiceSpread;
        unit.drive = drive;
        unit.wetGain = wetGain;
        unit.dryGain = dryGain;
        unit.setRateHz (rateHz);
        unit.setDepth (depth);
        unit.setMix (mix);
        unit.setWidth (width);
        unit.setTone (tone);
        unit.setDelayMs (delayMs);
        unit.setFeedback (feedback);
        unit.setDetune (detune);
    }
};

// Settings at and far beyond the callers' ranges, at several rates: the output stays finite and
// within +-8, and the unit passes signal again once it is set back to a plain chorus.
TEST (ModulationUnit, ExtremeSettingsStayFiniteAndBounded)
{
    const ExtremeCase cases[] {
        { 5.0f, 1.0f, 1.0f, 1.0f, 1.0f, 60.0f, 0.95f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 3, false, true },
        { 5.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, -0.95f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0, true, true },
        { 1.0e6f, 50.0f, 3.0f, -7.0f, 40.0f, 1.0e5f, -30.0f, 1.0e20f, 1.0e3f, -50.0f, 1.0e4f, 100.0f, -100.0f, -3,
          false, false },
        { -5.0f, -2.0f, 0.5f, 1.0e30f, -40.0f, -1.0e5f, 30.0f, 3.0f, -1.0e3f, 50.0f, -1.0f, 1.0f, 1.0f, 42, true,
          false },
    };
    const ExtremeCase plainChorus { 0.25f, 1.0f, 1.0f, 1.0f, 0.55f, 25.0f, 0.25f, 0.0f,
                                    0.0f,  0.0f, 0.0f, 1.0f, 1.0f,  1,     false, true };

    for (const double rate : { 44100.0, 48000.0, 192000.0 })
    {
        for (const auto& c : cases)
        {
            zel::ModulationUnit unit;
            unit.prepare (rate);
            c.applyTo (unit);

            const auto out = run (unit, noise ((size_t) (0.25 * rate), 4.0f, 8));

            for (size_t i = 0; i < out.left.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << rate << " " << i;
                ASSERT_LE (std::abs (out.left[i]), 8.0f);
                ASSERT_LE (std::abs (out.right[i]), 8.0f);
            }

            plainChorus.applyTo (unit);
            unit.reset();
            const auto after = run (unit, sine ((size_t) (0.1 * rate), 100, 0.5f));
            EXPECT_GT (*std::max_element (after.left.begin(), after.left.end()), 0.2f) << rate;
        }
    }
}

TEST (ModulationUnit, ProcessingAndSettingsDoNotAllocate)
{
    zel::ModulationUnit unit;
    unit.setMix (0.5f);
    unit.drive = 0.5f;
    unit.prepare (48000.0);

    const auto input = noise (2048, 0.5f, 6);
    Stereo out = silence (input.left.size());
    float l = 0.0f, r = 0.0f;

    zel::test::ScopedAllocationCounter counter;
    unit.processBlock (input.left.data(), input.right.data(), out.left.data(), out.right.data(), 1024);
    unit.setRateHz (2.0f);
    unit.setDepth (0.3f);
    unit.setMix (0.9f);
    unit.setWidth (0.5f);
    unit.setTone (0.9f);
    unit.setDelayMs (40.0f);
    unit.setFeedback (-0.5f);
    unit.setDetune (0.8f);
    unit.vibratoMode = true;

    for (size_t i = 1024; i < 2048; ++i)
        unit.processSample (input.left[i], input.right[i], l, r);

    unit.reset();
    unit.processBlock (input.left.data(), input.right.data(), out.left.data(), out.right.data(), 512);
    (void) unit.getTailLengthSamples();
    EXPECT_EQ (counter.allocations(), 0u);
}
} // namespace
