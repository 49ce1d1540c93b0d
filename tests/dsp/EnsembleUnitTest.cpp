#include "dsp/EnsembleUnit.h"
#include "dsp/EnsembleTables.h"
#include "dsp/EnsembleUnitTanh.h"
#include "support/AllocationCounter.h"
#include "support/SampleBits.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace
{
using zel::test::bitsOf;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct Stereo
{
    std::vector<float> left, right;
};

std::vector<float> noise (int length, float level, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    std::vector<float> x ((size_t) length);

    for (auto& s : x)
        s = dist (random);

    return x;
}

double energy (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;

    for (int i = from; i < to; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];

    return sum;
}

double rms (const std::vector<float>& x, int from, int to)
{
    return std::sqrt (energy (x, from, to) / (to - from));
}

float peak (const std::vector<float>& x, int from, int to)
{
    float p = 0.0f;

    for (int i = from; i < to; ++i)
        p = std::max (p, std::abs (x[(size_t) i]));

    return p;
}

int peakIndex (const std::vector<float>& x, int from, int to)
{
    int best = from;

    for (int i = from; i < to; ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
            best = i;

    return best;
}

/** A prepared unit driven the way the wet chain drives it: `mix` set without a ramp and a new
    `amount` target on every sample. */
struct Ensemble
{
    explicit Ensemble (double sampleRate)
        : rate (sampleRate)
    {
        unit.prepare (rate);
    }

    int samples (double ms) const { return (int) std::lround (ms * 0.001 * rate); }
    double ms (int sampleIndex) const { return sampleIndex * 1000.0 / rate; }

    Stereo run (const std::vector<float>& left, const std::vector<float>& right, float mix, float amount)
    {
        const juce::ScopedNoDenormals noDenormals;
        Stereo out { std::vector<float> (left.size()), std::vector<float> (left.size()) };

        for (size_t i = 0; i < left.size(); ++i)
        {
            unit.mix.setCurrentAndTargetValue (mix);
            unit.amount.setTargetValue (amount);
            unit.processSample (left[i], right[i], &out.left[i], &out.right[i]);
        }

        return out;
    }

    /** Jumps the amount to its value, as if its ramp had long finished. */
    void setAmount (float amount) { unit.amount.setCurrentAndTargetValue (amount); }

    /** What the ensemble adds to a signal, at full mix. */
    Stereo added (const std::vector<float>& left, const std::vector<float>& right, float amount)
    {
        auto out = run (left, right, 1.0f, amount);

        for (size_t i = 0; i < left.size(); ++i)
        {
            out.left[i] -= left[i];
            out.right[i] -= right[i];
        }

        return out;
    }

    /** What the ensemble adds to a unit impulse on both inputs, at full mix. */
    Stereo impulseResponse (float amount, double lengthMs)
    {
        setAmount (amount);
        std::vector<float> impulse ((size_t) samples (lengthMs), 0.0f);
        impulse[0] = 1.0f;
        return added (impulse, impulse, amount);
    }

    double rate;
    zel::EnsembleUnit unit;
};

/** Runs perSample one processSample call at a time over expected and perBlock through processBlock
    over actual, in blocks of blockLength (block index) samples, both with the per-sample mix and
    amount target the wet chain would set. */
template <typename BlockLength>
void runPerSampleAndPerBlock (zel::EnsembleUnit& perSample, zel::EnsembleUnit& perBlock, std::vector<float>& expectedL,
                              std::vector<float>& expectedR, std::vector<float>& actualL, std::vector<float>& actualR,
                              const std::vector<float>& mixValues, const std::vector<float>& amountTargets,
                              BlockLength&& blockLength)
{
    const int length = (int) expectedL.size();

    for (int start = 0, block = 0; start < length; ++block)
    {
        const int n = std::min (length - start, blockLength (block));

        for (int i = start; i < start + n; ++i)
        {
            const auto k = (size_t) i;
            perSample.mix.setCurrentAndTargetValue (mixValues[k]);
            perSample.amount.setTargetValue (amountTargets[k]);
            perSample.processSample (expectedL[k], expectedR[k], &expectedL[k], &expectedR[k]);
        }

        perBlock.processBlock (actualL.data() + start, actualR.data() + start, mixValues.data() + start,
                               amountTargets.data() + start, n);
        start += n;
    }
}

//==============================================================================
TEST (EnsembleUnit, PassesInputThroughUntilPrepared)
{
    zel::EnsembleUnit unit;
    unit.mix.setCurrentAndTargetValue (1.0f);
    unit.amount.setCurrentAndTargetValue (1.0f);

    for (const float x : { 0.25f, -3.0f, 100.0f })
    {
        float l = 0.0f, r = 0.0f;
        unit.processSample (x, -x, &l, &r);
        EXPECT_EQ (l, x);
        EXPECT_EQ (r, -x);
    }
}

TEST (EnsembleUnit, MixZeroReturnsTheLimitedInputWhateverTheAmount)
{
    for (const float amount : { 0.0f, 0.4f, 1.0f })
    {
        Ensemble e (48000.0);
        const auto left = noise (e.samples (100.0), 4.0f, 1);
        const auto right = noise (e.samples (100.0), 4.0f, 2);
        e.run (left, right, 1.0f, amount); // fill the lines first

        const auto out = e.run (left, right, 0.0f, amount);
        ASSERT_EQ (out.left, left) << amount;
        ASSERT_EQ (out.right, right) << amount;

        const auto limited = e.run ({ 20.0f, nan, -inf }, { -9.0f, 1.0f, inf }, 0.0f, amount);
        EXPECT_EQ (limited.left, (std::vector<float> { 8.0f, 0.0f, 0.0f }));
        EXPECT_EQ (limited.right, (std::vector<float> { -8.0f, 1.0f, 0.0f }));
    }
}

TEST (EnsembleUnit, TablesHoldTheirValues)
{
    using namespace zel::ensemble;

    // Position-weighted sums of each column catch a slipped digit or two swapped rows.
    auto checksum = [] (const auto& table, auto field)
    {
        double sum = 0.0;

        for (size_t i = 0; i < table.size(); ++i)
            sum += (double) (i + 1) * (double) (table[i].*field);

        return sum;
    };

    EXPECT_NEAR (checksum (chorusVoiceTable, &ChorusVoiceConstants::fadeInThreshold), 26.11, 1.0e-4);
    EXPECT_NEAR (checksum (chorusVoiceTable, &ChorusVoiceConstants::panOffset), -1.0, 1.0e-4);
    EXPECT_NEAR (checksum (chorusVoiceTable, &ChorusVoiceConstants::shortDelayMs), 509.8, 1.0e-3);
    EXPECT_NEAR (checksum (chorusVoiceTable, &ChorusVoiceConstants::wideDelayMs), 2132.0, 1.0e-3);
    EXPECT_NEAR (checksum (lateVoiceTable, &LateVoiceConstants::panOffset), 0.71, 1.0e-4);
    EXPECT_NEAR (checksum (lateVoiceTable, &LateVoiceConstants::shortDelayMs), 471.0, 1.0e-3);
    EXPECT_NEAR (checksum (lateVoiceTable, &LateVoiceConstants::wideDelayMs), 1914.0, 1.0e-3);
    EXPECT_NEAR (checksum (lateVoiceTable, &LateVoiceConstants::weight), 2.475, 1.0e-4);
    EXPECT_NEAR (checksum (feedbackPairTable, &FeedbackPairConstants::rateHz), 0.58, 1.0e-5);
    EXPECT_NEAR (checksum (feedbackPairTable, &FeedbackPairConstants::depthMs), 11.2, 1.0e-5);
    EXPECT_NEAR (checksum (feedbackPairTable, &FeedbackPairConstants::centreMs), 60.5, 1.0e-5);
    EXPECT_NEAR (checksum (feedbackPairTable, &FeedbackPairConstants::feedback), 0.84, 1.0e-5);

    EXPECT_FLOAT_EQ (chorusVoiceTable[0].fadeInThreshold, 0.02f);
    EXPECT_FLOAT_EQ (chorusVoiceTable[9].panOffset, -0.71f);
    EXPECT_FLOAT_EQ (chorusVoiceTable[7].shortDelayMs, 10.5f);
    EXPECT_FLOAT_EQ (lateVoiceTable[4].wideDelayMs, 104.0f);
    EXPECT_FLOAT_EQ (lateVoiceTable[5].weight, 0.075f);
    EXPECT_FLOAT_EQ (feedbackPairTable[1].centreMs, 23.0f);
}

/** The saturators' tanh against the library's, over a dense sweep of floats and every float near its
    branch points (the series' end, where the float result reaches 1, the limit on |x|), both signs. */
TEST (EnsembleUnit, SaturatorTanhStaysWithinTwoUlpOfTheLibrary)
{
    // Floats in order as whole numbers, so that a difference counts the floats between.
    const auto ordinal = [] (float f)
    {
        std::int32_t bits;
        std::memcpy (&bits, &f, sizeof (bits));
        return bits < 0 ? -(std::int64_t) (bits & 0x7fffffff) : (std::int64_t) bits;
    };
    const auto bitsOf = [] (float f)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &f, sizeof (bits));
        return bits;
    };

    struct Range
    {
        std::uint32_t first, last, step;
    };
    const Range ranges[] = {
        { 0u, bitsOf (12.0f), 997u }, // everything from 0 (subnormals too) up to 12
        { bitsOf (0.125f) - 20000u, bitsOf (0.125f) + 20000u, 1u },
        { bitsOf (9.0f) - 20000u, bitsOf (9.1f), 1u },
        { bitsOf (10.0f) - 2000u, bitsOf (10.0f) + 2000u, 1u },
    };
    std::int64_t worstToFloat = 0, worstToDouble = 0;

    for (const auto& range : ranges)
        for (std::uint32_t bits = range.first; bits <= range.last; bits += range.step)
        {
            float magnitude;
            std::memcpy (&magnitude, &bits, sizeof (magnitude));

            for (const float x : { magnitude, -magnitude })
            {
                const auto ours = ordinal (zel::ensemble::tanhOfSample (x));
                worstToFloat = std::max (worstToFloat, std::abs (ours - ordinal (std::tanh (x))));
                worstToDouble = std::max (worstToDouble, std::abs (ours - ordinal ((float) std::tanh ((double) x))));
            }
        }

    EXPECT_LE (worstToFloat, 2);
    EXPECT_LE (worstToDouble, 1);

    const float specials[] = { 0.0f, -0.0f, inf, -inf, 1.0e30f, -1.0e30f, 1.0e-40f, -1.0e-40f };

    for (const float x : specials)
    {
        EXPECT_EQ (zel::ensemble::tanhOfSample (x), std::tanh (x)) << x;
        EXPECT_EQ (std::signbit (zel::ensemble::tanhOfSample (x)), std::signbit (x)) << x;
    }

    EXPECT_TRUE (std::isnan (zel::ensemble::tanhOfSample (nan)));
}

/** At amount 0 only the two feedback chorus pairs sound: pair 1 (14.5 ms, LFO at 0) and pair 2
    (23 ms, LFO at 0.37), the right reads a quarter cycle (plus 0.22 for pair 2) further on. */
class EnsembleAtAmountZero : public ::testing::TestWithParam<double>
{
};

TEST_P (EnsembleAtAmountZero, OnlyTheFeedbackPairsEchoAtTheirDelays)
{
    Ensemble e (GetParam());
    const auto ir = e.impulseResponse (0.0f, 200.0);
    const double twoPi = 2.0 * 3.14159265358979;

    struct Echo
    {
        const std::vector<float>& channel;
        double expectedMs;
    };

    const Echo echoes[] = {
        { ir.left, 14.5 },
        { ir.left, 23.0 + 4.2 * std::sin (twoPi * 0.37) },
        { ir.right, 14.5 + 2.8 },
        { ir.right, 23.0 + 4.2 * std::sin (twoPi * 0.84) },
    };

    for (const auto& echo : echoes)
    {
        const int at = peakIndex (echo.channel, e.samples (echo.expectedMs - 1.0), e.samples (echo.expectedMs + 1.0));
        EXPECT_NEAR (e.ms (at), echo.expectedMs, 0.15) << echo.expectedMs;
        EXPECT_GT (std::abs (echo.channel[(size_t) at]), 0.15f) << echo.expectedMs;
    }

    // Nothing before the first echo of each side: no chorus voice, late voice or wobble sounds.
    EXPECT_EQ (peak (ir.left, 0, e.samples (14.0)), 0.0f);
    EXPECT_EQ (peak (ir.right, 0, e.samples (16.8)), 0.0f);

    // The first pair repeats every 14.5 ms with 0.22 of the level (summed, as interpolation smears
    // each echo over a few samples), and the whole tail dies away.
    auto area = [&] (double fromMs, double toMs)
    { return std::accumulate (ir.left.begin() + e.samples (fromMs), ir.left.begin() + e.samples (toMs), 0.0); };

    EXPECT_NEAR (area (28.0, 30.2) / area (13.5, 15.5), 0.22, 0.01);
    EXPECT_LT (energy (ir.left, e.samples (120.0), e.samples (200.0)), 1.0e-3 * energy (ir.left, 0, e.samples (120.0)));
}

INSTANTIATE_TEST_SUITE_P (SampleRates, EnsembleAtAmountZero, ::testing::Values (44100.0, 48000.0, 192000.0));

TEST (EnsembleUnit, ChorusVoicesFadeInOneAfterAnotherOnAlternateSides)
{
    // Below the first threshold (0.02) nothing speaks within the first 5 ms.
    {
        Ensemble e (48000.0);
        const auto ir = e.impulseResponse (0.01f, 10.0);
        EXPECT_EQ (peak (ir.left, 0, e.samples (5.0)), 0.0f);
        EXPECT_EQ (peak (ir.right, 0, e.samples (5.0)), 0.0f);
    }

    // At 0.05 the first voice alone speaks at about 1.7 ms, panned left.
    {
        Ensemble e (48000.0);
        const auto ir = e.impulseResponse (0.05f, 10.0);
        EXPECT_EQ (peak (ir.left, 0, e.samples (1.3)), 0.0f);
        EXPECT_NEAR (e.ms (peakIndex (ir.left, 0, e.samples (5.0))), 1.7, 0.25);
        EXPECT_GT (peak (ir.left, 0, e.samples (2.2)), 1.5f * peak (ir.right, 0, e.samples (2.2)));
    }

    // At 0.15 the second voice, panned right, has come in at about 2.4 ms.
    {
        Ensemble e (48000.0);
        const auto ir = e.impulseResponse (0.15f, 10.0);
        EXPECT_NEAR (e.ms (peakIndex (ir.right, 0, e.samples (5.0))), 2.4, 0.25);
        EXPECT_GT (peak (ir.right, e.samples (2.1), e.samples (2.7)), 0.5f);
    }
}

TEST (EnsembleUnit, FullAmountMovesTheVoicesOutAndFillsTheLateRegion)
{
    Ensemble full (48000.0), none (48000.0);
    const auto irFull = full.impulseResponse (1.0f, 300.0);
    const auto irNone = none.impulseResponse (0.0f, 300.0);

    // The chorus voices have left their short delays: the earliest arrival is a wobble pair (>= 5.3 ms).
    EXPECT_EQ (peak (irFull.left, 0, full.samples (5.0)), 0.0f);
    EXPECT_EQ (peak (irFull.right, 0, full.samples (5.0)), 0.0f);

    // The late voices reach out to 126 ms.
    auto lateEnergy = [&] (const Stereo& ir)
    {
        return energy (ir.left, full.samples (60.0), full.samples (150.0))
            + energy (ir.right, full.samples (60.0), full.samples (150.0));
    };

    EXPECT_GT (lateEnergy (irFull), 100.0 * lateEnergy (irNone));

    // ...and the ensemble still dies away.
    const double early = energy (irFull.left, 0, full.samples (150.0)) + energy (irFull.right, 0, full.samples (150.0));
    const double tail = energy (irFull.left, full.samples (150.0), full.samples (300.0))
        + energy (irFull.right, full.samples (150.0), full.samples (300.0));
    EXPECT_LT (tail, 1.0e-3 * early);
}

TEST (EnsembleUnit, SpreadsAMonoInputIntoAWideBalancedStereoField)
{
    for (const float amount : { 0.0f, 0.5f, 1.0f })
    {
        Ensemble e (48000.0);
        e.setAmount (amount);
        const auto mono = noise (e.samples (300.0), 0.1f, 5);
        const auto wet = e.added (mono, mono, amount);

        const int from = e.samples (50.0), to = (int) mono.size();
        double cross = 0.0;

        for (int i = from; i < to; ++i)
            cross += (double) wet.left[(size_t) i] * wet.right[(size_t) i];

        const double l = energy (wet.left, from, to), r = energy (wet.right, from, to);
        EXPECT_LT (std::abs (cross / std::sqrt (l * r)), 0.3) << amount;
        EXPECT_NEAR (10.0 * std::log10 (l / r), 0.0, 3.0) << amount;
    }
}

TEST (EnsembleUnit, LevelStaysSaneAcrossTheAmount)
{
    for (const float amount : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
    {
        Ensemble e (48000.0);
        e.setAmount (amount);
        const auto left = noise (e.samples (200.0), 0.1f, 6);
        const auto right = noise (e.samples (200.0), 0.1f, 7);
        const auto out = e.run (left, right, 1.0f, amount);
        const int from = e.samples (60.0), to = (int) left.size();

        for (const auto& [in, o] : { std::pair (&left, &out.left), std::pair (&right, &out.right) })
        {
            const double gain = rms (*o, from, to) / rms (*in, from, to);
            EXPECT_GT (gain, 0.9) << amount;
            EXPECT_LT (gain, 2.5) << amount;
        }
    }
}

TEST (EnsembleUnit, ASteadyToneKeepsMoving)
{
    // Moving delays make the ensemble of a steady tone beat and swell; fixed ones would not.
    for (const float amount : { 0.5f, 1.0f })
    {
        Ensemble e (48000.0);
        e.setAmount (amount);
        std::vector<float> tone ((size_t) e.samples (600.0));

        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.3f * std::sin (2.0f * 3.1415927f * 440.0f * (float) i / 48000.0f);

        const auto wet = e.added (tone, tone, amount);
        const int window = e.samples (20.0);
        double quietest = 1.0e9, loudest = 0.0;

        for (int w = e.samples (150.0); w + window <= (int) tone.size(); w += window)
        {
            const double level = rms (wet.left, w, w + window);
            quietest = std::min (quietest, level);
            loudest = std::max (loudest, level);
        }

        EXPECT_GT (loudest / quietest, 1.25) << amount;
    }
}

TEST (EnsembleUnit, ConstantInputLeavesNoOffsetBeyondTheFeedbackPairs)
{
    // The DC blocker empties the ensemble part; only the pairs' DC gain, 1 / (1 - feedback), remains.
    Ensemble e (48000.0);
    e.setAmount (1.0f);
    const std::vector<float> dc ((size_t) e.samples (500.0), 0.5f);
    const auto out = e.run (dc, dc, 1.0f, 1.0f);
    const float pairGain = std::pow (10.0f, 0.15f) * 0.38f;
    const float expected = 0.5f * (1.0f + pairGain * 0.5f * (1.0f / 0.78f + 1.0f / 0.69f));

    EXPECT_NEAR (out.left.back(), expected, 1.0e-3f);
    EXPECT_NEAR (out.right.back(), expected, 1.0e-3f);
}

class EnsembleAtSampleRate : public ::testing::TestWithParam<double>
{
};

TEST_P (EnsembleAtSampleRate, StaysFiniteAndBoundedAndRecoversFromPoison)
{
    Ensemble e (GetParam());
    const int length = e.samples (50.0);
    std::vector<float> left ((size_t) length), right ((size_t) length);

    for (int i = 0; i < length; ++i)
    {
        const float square = (i / 37) % 2 == 0 ? 1.0e6f : -1.0e6f;
        left[(size_t) i] = i % 500 == 7 ? nan : square;
        right[(size_t) i] = i % 700 == 3 ? -inf : (i % 300 == 1 ? std::numeric_limits<float>::max() : -square);
    }

    const float settings[][2] = { { 1.0f, 1.0f }, { 1.0f, 0.0f }, { 5.0f, -3.0f }, { nan, nan }, { 1.0f, 0.6f } };

    for (const auto& s : settings)
    {
        const auto out = e.run (left, right, s[0], s[1]);

        for (int i = 0; i < length; ++i)
        {
            ASSERT_TRUE (std::isfinite (out.left[(size_t) i]) && std::isfinite (out.right[(size_t) i])) << i;
            ASSERT_LE (std::abs (out.left[(size_t) i]), 8.0f) << i;
            ASSERT_LE (std::abs (out.right[(size_t) i]), 8.0f) << i;
        }
    }

    // Nothing runs away: the clipped remains ring out into silence...
    const std::vector<float> silence ((size_t) e.samples (400.0), 0.0f);
    const auto quiet = e.run (silence, silence, 1.0f, 1.0f);
    EXPECT_LT (peak (quiet.left, e.samples (350.0), (int) silence.size()), 1.0e-3f);
    EXPECT_LT (peak (quiet.right, e.samples (350.0), (int) silence.size()), 1.0e-3f);

    // ...and nothing got stuck: a modest signal comes out at its usual level again on both sides.
    const auto signal = noise (e.samples (100.0), 0.1f, 8);
    const auto out = e.run (signal, signal, 1.0f, 1.0f);
    const int from = e.samples (50.0), to = (int) signal.size();

    for (const auto* channel : { &out.left, &out.right })
    {
        const double gain = rms (*channel, from, to) / rms (signal, from, to);
        EXPECT_GT (gain, 0.9);
        EXPECT_LT (gain, 2.5);
    }
}

INSTANTIATE_TEST_SUITE_P (SampleRates, EnsembleAtSampleRate, ::testing::Values (44100.0, 48000.0, 192000.0));

TEST (EnsembleUnit, MixAndAmountRampOverTheirTimes)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        zel::EnsembleUnit unit;
        unit.prepare (rate);
        EXPECT_EQ (unit.mix.getCurrentValue(), 0.0f);
        EXPECT_EQ (unit.amount.getCurrentValue(), 0.0f);

        unit.mix.setTargetValue (1.0f);
        unit.amount.setTargetValue (1.0f);
        const int mixSteps = (int) std::floor (0.025 * rate), amountSteps = (int) std::floor (0.08 * rate);
        float l = 0.0f, r = 0.0f;

        for (int i = 1; i <= amountSteps; ++i)
        {
            unit.processSample (0.0f, 0.0f, &l, &r);
            ASSERT_EQ (unit.mix.getCurrentValue() == 1.0f, i >= mixSteps) << i;
            ASSERT_EQ (unit.amount.getCurrentValue() == 1.0f, i >= amountSteps) << i;
        }
    }
}

// The block form takes the mix and the amount target per sample, as the wet chain sets them; it
// must equal the per-sample calls exactly, through the amount's ramps and blocks of uneven length.
TEST (EnsembleUnit, BlockFormEqualsPerSampleCalls)
{
    constexpr double rate = 48000.0;
    const int length = (int) (0.5 * rate);
    zel::EnsembleUnit perSample, perBlock;
    perSample.prepare (rate);
    perBlock.prepare (rate);

    auto expectedL = noise (length, 0.5f, 11), expectedR = noise (length, 0.5f, 12);
    auto actualL = expectedL, actualR = expectedR;
    std::vector<float> mixValues ((size_t) length), amountTargets ((size_t) length);

    for (int i = 0; i < length; ++i)
    {
        mixValues[(size_t) i] = i < length / 3 ? 0.0f : 0.8f;
        amountTargets[(size_t) i] = (float) ((i / 4000) % 5) * 0.25f; // steps the ramp through every stage
    }

    runPerSampleAndPerBlock (perSample, perBlock, expectedL, expectedR, actualL, actualR, mixValues, amountTargets,
                             [] (int block) { return 1 + block % 16; });

    EXPECT_EQ (actualL, expectedL);
    EXPECT_EQ (actualR, expectedR);
    EXPECT_NE (actualL, noise (length, 0.5f, 11)); // the ensemble was heard
}

/** Runs a unit prepared in each lane width the CPU has through processBlock, in blocks of the given
    lengths in turn, and expects the same output as the two-lane form to the bit. */
void expectSameOutputInEveryLaneWidth (double rate, const std::vector<float>& inputL, const std::vector<float>& inputR,
                                       const std::vector<float>& mixValues, const std::vector<float>& amountTargets,
                                       const std::vector<int>& blockLengths)
{
    using LaneWidth = zel::EnsembleUnit::LaneWidth;
    const auto widest = zel::EnsembleUnit::widestLaneWidth();
    const int length = (int) inputL.size();

    const auto run = [&] (LaneWidth lanes, std::vector<float>& l, std::vector<float>& r)
    {
        zel::EnsembleUnit unit;
        unit.prepare (rate, lanes);
        l = inputL;
        r = inputR;

        for (int start = 0, block = 0; start < length; start += blockLengths[(size_t) block++ % blockLengths.size()])
        {
            const int n = std::min (blockLengths[(size_t) block % blockLengths.size()], length - start);
            unit.processBlock (l.data() + start, r.data() + start, mixValues.data() + start,
                               amountTargets.data() + start, n);
        }
    };

    std::vector<float> narrowL, narrowR;
    run (LaneWidth::sse2, narrowL, narrowR);

    for (const auto lanes : { LaneWidth::avx, LaneWidth::avx512 })
    {
        if ((int) lanes > (int) widest)
            continue;

        std::vector<float> wideL, wideR;
        run (lanes, wideL, wideR);

        EXPECT_EQ (0, std::memcmp (wideL.data(), narrowL.data(), wideL.size() * sizeof (float)))
            << rate << " " << (int) lanes;
        EXPECT_EQ (0, std::memcmp (wideR.data(), narrowR.data(), wideR.size() * sizeof (float)))
            << rate << " " << (int) lanes;
    }
}

// The LFOs and the unit's own loops run in the widest lanes the CPU has; the narrower forms (the
// two-lane form every x86-64 runs, AVX below AVX-512) must sound the same to the bit, at any rate,
// through the amount's ramps (voices fading in and out change what each batch holds) and the mix's,
// in blocks (and so chunks) of odd and even lengths (the widest lanes take some steps two or four
// samples at a time), through a burst of poison.
TEST (EnsembleUnit, SameOutputWhateverTheLaneWidth)
{
    for (const double rate : { 44100.0, 96000.0, 8000.0, 192000.0 })
    {
        const int length = (int) (0.4 * rate);
        auto inputL = noise (length, 0.5f, 21), inputR = noise (length, 0.5f, 22);
        inputL[(size_t) length * 3 / 5] = nan;
        inputR[(size_t) length * 3 / 5 + 2] = -inf;
        std::vector<float> mixValues ((size_t) length), amountTargets ((size_t) length);

        for (int i = 0; i < length; ++i)
        {
            mixValues[(size_t) i] = i < length / 2 ? 1.0f : 0.7f;
            amountTargets[(size_t) i] = (float) ((i * 10 / length) % 4) / 3.0f; // up through the stages, then down
        }

        expectSameOutputInEveryLaneWidth (rate, inputL, inputR, mixValues, amountTargets,
                                          { 256, 7, 64, 1, 33, 256, 2, 129, 5, 6 });
    }
}

// The widest lanes lay a sample's LFO phases out by how many voices sound; each count of sounding
// chorus and late voices, held (so that its samples run in chunks) and ramped to from the one
// before, must sound as the narrower forms do.
TEST (EnsembleUnit, SameOutputWhateverTheLaneWidthForEveryCountOfSoundingVoices)
{
    // Held in turn; the sounding chorus and late voices they leave: (0, 0), (1, 0), (2, 0), (3, 0),
    // (4, 0), (5, 1), (6, 1), (6, 2), (7, 2), (7, 3), (8, 4), (8, 5), (9, 6), (10, 6).
    const float amounts[] = {
        0.0f, 0.03f, 0.07f, 0.12f, 0.2f, 0.28f, 0.33f, 0.38f, 0.44f, 0.5f, 0.6f, 0.7f, 0.75f, 0.9f
    };
    constexpr int numAmounts = (int) std::size (amounts);

    for (const double rate : { 48000.0, 22050.0 })
    {
        const int hold = (int) (0.12 * rate), length = hold * numAmounts;
        auto inputL = noise (length, 0.5f, 23), inputR = noise (length, 0.5f, 24);
        inputL[(size_t) hold * 7 + hold / 2] = inf;
        inputR[(size_t) hold * 7 + hold / 2 + 3] = nan;
        std::vector<float> mixValues ((size_t) length, 1.0f), amountTargets ((size_t) length);

        for (int i = 0; i < length; ++i)
            amountTargets[(size_t) i] = amounts[i / hold];

        expectSameOutputInEveryLaneWidth (rate, inputL, inputR, mixValues, amountTargets, { 64, 3, 97, 1, 128, 10 });
    }
}

// While the amount stands still, the block form runs samples in chunks, every LFO, delay and read
// of a chunk before its samples' mixes; the lines' pushes written ahead or behind must leave each
// sample's reads as one sample at a time finds them. Held amounts, ramps between them, blocks of
// every kind of length (chunks cut short by the block's end and by a new target), at rates whose
// chunks are shortest and longest, in both lane widths, through a burst of poison and round the
// end of the lines' ring.
TEST (EnsembleUnit, ChunkedBlocksEqualOneSampleAtATime)
{
    using LaneWidth = zel::EnsembleUnit::LaneWidth;

    struct Case
    {
        double rate;
        std::vector<float> amounts; // held in turn for equal shares of the run
        LaneWidth lanes;            // the widest the CPU runs if it lacks them
    };

    const Case cases[] = {
        { 8000.0, { 0.1f, 1.0f }, LaneWidth::avx512 },         { 8000.0, { 0.6f }, LaneWidth::sse2 },
        { 44100.0, { 0.0f, 0.3f, 0.55f }, LaneWidth::avx512 }, { 48000.0, { 1.0f, 0.85f }, LaneWidth::sse2 },
        { 96000.0, { 0.45f, 0.2f }, LaneWidth::avx512 },       { 192000.0, { 0.75f, 1.0f }, LaneWidth::avx512 },
        { 192000.0, { 0.05f }, LaneWidth::sse2 },              { 44100.0, { 0.0f, 0.3f, 0.55f }, LaneWidth::avx },
        { 192000.0, { 0.75f, 1.0f }, LaneWidth::avx },
    };
    const int blockLengths[] = { 1, 512, 3, 64, 65, 7, 300, 31, 2, 129 };

    for (const auto& c : cases)
    {
        const int length = std::max (5000, (int) (0.12 * c.rate)); // round the lines' ring at 8 kHz
        zel::EnsembleUnit perSample, perBlock;
        perSample.prepare (c.rate, c.lanes);
        perBlock.prepare (c.rate, c.lanes);

        auto expectedL = noise (length, 0.5f, 31), expectedR = noise (length, 0.5f, 32);
        expectedL[(size_t) length / 2] = nan;
        expectedR[(size_t) length / 2 + 1] = inf;
        auto actualL = expectedL, actualR = expectedR;
        std::vector<float> mixValues ((size_t) length), amountTargets ((size_t) length);
        const size_t numAmounts = c.amounts.size();

        for (int i = 0; i < length; ++i)
        {
            mixValues[(size_t) i] = i % 1000 < 500 ? 1.0f : 0.6f;
            amountTargets[(size_t) i] = c.amounts[(size_t) i * numAmounts / (size_t) length];
        }

        runPerSampleAndPerBlock (perSample, perBlock, expectedL, expectedR, actualL, actualR, mixValues, amountTargets,
                                 [&] (int block) { return blockLengths[block % (int) std::size (blockLengths)]; });

        EXPECT_EQ (0, std::memcmp (actualL.data(), expectedL.data(), expectedL.size() * sizeof (float))) << c.rate;
        EXPECT_EQ (0, std::memcmp (actualR.data(), expectedR.data(), expectedR.size() * sizeof (float))) << c.rate;
    }
}

TEST (EnsembleUnit, DoesNotAllocateWhileProcessingOrResetting)
{
    Ensemble e (48000.0);
    const auto input = noise (e.samples (50.0), 0.5f, 9);
    std::vector<float> outL (input.size()), outR (input.size());

    zel::test::ScopedAllocationCounter counter;

    for (size_t i = 0; i < input.size(); ++i)
    {
        e.unit.mix.setCurrentAndTargetValue (1.0f);
        e.unit.amount.setTargetValue (i < input.size() / 2 ? 1.0f : 0.3f);
        e.unit.processSample (input[i], -input[i], &outL[i], &outR[i]);
    }

    e.unit.reset();
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (EnsembleUnit, VoicesComingInLaterCarryWhatCameBefore)
{
    // The late voices are silent at amount 0, yet their lines keep filling: jumped to the full
    // amount 5 ms after an impulse, they echo it over the late region as a unit at the full amount
    // all along does.
    Ensemble jumped (48000.0), steady (48000.0);
    std::vector<float> impulse ((size_t) jumped.samples (5.0), 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> silence ((size_t) jumped.samples (195.0), 0.0f);

    jumped.setAmount (0.0f);
    jumped.run (impulse, impulse, 1.0f, 0.0f);
    jumped.setAmount (1.0f);
    const auto late = jumped.run (silence, silence, 1.0f, 1.0f);

    steady.setAmount (1.0f);
    steady.run (impulse, impulse, 1.0f, 1.0f);
    const auto reference = steady.run (silence, silence, 1.0f, 1.0f);

    // 130 to 165 ms after the impulse, around the longest late voice; without it this region
    // holds less than a fifth of its energy.
    const int from = jumped.samples (125.0), to = jumped.samples (160.0);
    const double heard = energy (late.left, from, to) + energy (late.right, from, to);
    const double expected = energy (reference.left, from, to) + energy (reference.right, from, to);
    EXPECT_GT (heard, 0.5 * expected);
    EXPECT_LT (heard, 2.0 * expected);
}

TEST (EnsembleUnit, ResetClearsTheSignalState)
{
    Ensemble e (48000.0);
    const auto input = noise (e.samples (200.0), 0.5f, 10);
    e.run (input, input, 1.0f, 1.0f);
    e.unit.reset();

    const std::vector<float> silence ((size_t) e.samples (200.0), 0.0f);
    const auto out = e.run (silence, silence, 1.0f, 1.0f);
    EXPECT_EQ (peak (out.left, 0, (int) silence.size()), 0.0f);
    EXPECT_EQ (peak (out.right, 0, (int) silence.size()), 0.0f);
}

TEST (EnsembleUnit, SameOutputAfterRePrepareAtAnotherRateAndBack)
{
    Ensemble fresh (48000.0), travelled (48000.0);
    const auto input = noise (fresh.samples (100.0), 0.5f, 11);
    travelled.run (input, input, 1.0f, 0.8f);
    travelled.unit.prepare (96000.0);
    travelled.run (input, input, 1.0f, 0.3f);
    travelled.unit.prepare (48000.0);

    const auto left = noise (fresh.samples (200.0), 0.5f, 12);
    const auto right = noise (fresh.samples (200.0), 0.5f, 13);
    const auto a = fresh.run (left, right, 1.0f, 0.9f);
    const auto b = travelled.run (left, right, 1.0f, 0.9f);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}
} // namespace

namespace
{
// A reset forgets the lines instead of clearing them. A unit that ran loud noise through every line
// and was reset must then sound, to the bit, as one that ran silence for as long (the same LFOs and
// ramps, cleared lines) and was reset: through an impulse and noise, while the reads reach back past
// the samples written since the reset (a read now and then straddling them) and after they no longer
// do; in every lane width, in per-sample calls and blocks, at both ends of the rates, at the full
// amount and through a ramp of it (its fastest, deepest modulation and every voice).
TEST (EnsembleUnit, AfterAResetTheUnitSoundsAsOneWithClearedLines)
{
    using LaneWidth = zel::EnsembleUnit::LaneWidth;

    struct Case
    {
        double rate;
        LaneWidth lanes; // the widest the CPU runs if it lacks them
        int blockSize; // 0: processSample
        float amountAfter; // the amount's target from the reset on
    };

    const Case cases[] = {
        { 44100.0, LaneWidth::sse2, 64, 1.0f },    { 44100.0, LaneWidth::avx, 512, 1.0f },
        { 44100.0, LaneWidth::avx512, 0, 1.0f },   { 44100.0, LaneWidth::avx512, 97, 0.4f },
        { 192000.0, LaneWidth::sse2, 512, 1.0f },  { 192000.0, LaneWidth::avx, 64, 1.0f },
        { 192000.0, LaneWidth::avx512, 64, 1.0f }, { 192000.0, LaneWidth::avx512, 1, 0.6f },
    };

    for (const auto& c : cases)
    {
        const int before = (int) (0.2 * c.rate), after = (int) (0.2 * c.rate);
        auto loudL = noise (before, 2.0f, 41), loudR = noise (before, 2.0f, 42);
        auto inputL = noise (after, 0.5f, 43), inputR = noise (after, 0.5f, 44);
        std::fill (inputL.begin(), inputL.begin() + after / 4, 0.0f);
        std::fill (inputR.begin(), inputR.begin() + after / 4, 0.0f);
        inputL[0] = inputR[0] = 1.0f;

        const auto render =
            [&c] (zel::EnsembleUnit& unit, std::vector<float> left, std::vector<float> right, float amountTarget)
        {
            const std::vector<float> mixes (left.size(), 1.0f), amounts (left.size(), amountTarget);
            const int length = (int) left.size();

            for (int start = 0; start < length;)
            {
                const int n = c.blockSize == 0 ? 1 : std::min (c.blockSize, length - start);

                if (c.blockSize == 0)
                {
                    unit.mix.setCurrentAndTargetValue (1.0f);
                    unit.amount.setTargetValue (amountTarget);
                    unit.processSample (left[(size_t) start], right[(size_t) start], &left[(size_t) start],
                                        &right[(size_t) start]);
                }
                else
                    unit.processBlock (left.data() + start, right.data() + start, mixes.data() + start,
                                       amounts.data() + start, n);

                start += n;
            }

            return Stereo { left, right };
        };

        zel::EnsembleUnit used, silent;
        used.prepare (c.rate, c.lanes);
        silent.prepare (c.rate, c.lanes);

        for (auto* unit : { &used, &silent })
            unit->amount.setCurrentAndTargetValue (1.0f);

        render (used, loudL, loudR, 1.0f);
        render (silent, std::vector<float> (loudL.size()), std::vector<float> (loudR.size()), 1.0f);
        used.reset();
        silent.reset();

        const auto heard = render (used, inputL, inputR, c.amountAfter);
        const auto expected = render (silent, inputL, inputR, c.amountAfter);
        EXPECT_EQ (bitsOf (heard.left), bitsOf (expected.left)) << c.rate << " Hz, block " << c.blockSize;
        EXPECT_EQ (bitsOf (heard.right), bitsOf (expected.right)) << c.rate << " Hz, block " << c.blockSize;
        EXPECT_TRUE (std::all_of (heard.left.begin(), heard.left.end(), [] (float x) { return std::isfinite (x); }));
        EXPECT_GT (peak (heard.left, 1, after / 4), 0.01f); // the impulse's echoes were heard
    }
}
} // namespace
