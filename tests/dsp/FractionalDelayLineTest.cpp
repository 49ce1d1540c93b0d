#include "dsp/FractionalDelayLine.h"

#include "support/AllocationCounter.h"
#include "support/SampleBits.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace
{
using zel::test::bitsOf;

using JuceLagrange = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>;
using JuceLinear = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

template <typename Line> void prepareJuce (Line& line, int maxDelay)
{
    line.setMaximumDelayInSamples (maxDelay);
    line.prepare ({ 48000.0, 16, 1 });
}

/** A signal and a delay per sample: white noise, and delays that wander at random over the range,
    some jumping and some gliding, with the odd whole number. */
struct Sequence
{
    std::vector<float> signal, delays;
};

Sequence randomSequence (int length, float lowest, float highest, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> level (-1.0f, 1.0f), delay (lowest, highest), chance (0.0f, 1.0f);
    Sequence s;
    float d = delay (random);

    for (int i = 0; i < length; ++i)
    {
        s.signal.push_back (level (random));
        const float c = chance (random);

        if (c < 0.1f)
            d = delay (random);
        else if (c < 0.15f)
            d = std::floor (d);
        else
            d = std::clamp (d + 0.05f * level (random), lowest, highest);

        s.delays.push_back (d);
    }

    return s;
}

//==============================================================================
struct LineCase
{
    int maxDelay;
    unsigned seed;
};

/** Holds a line sized to the case's maximum delay. */
class FractionalDelayLineAgainstJuce : public ::testing::TestWithParam<LineCase>
{
protected:
    void SetUp() override { line.setMaximumDelayInSamples (GetParam().maxDelay); }

    zel::FractionalDelayLine line;
};

// Written, then read at the same sample: the way the modulation voices use their lines.
TEST_P (FractionalDelayLineAgainstJuce, LagrangeReadAfterThePushGivesJucesSamples)
{
    const auto c = GetParam();
    JuceLagrange reference;
    prepareJuce (reference, c.maxDelay);

    // JUCE's line wraps its four points round for the top two samples of its range.
    const auto s = randomSequence (4 * c.maxDelay + 2000, 0.0f, (float) c.maxDelay - 2.0f, c.seed);

    for (size_t i = 0; i < s.signal.size(); ++i)
    {
        reference.pushSample (0, s.signal[i]);
        line.pushSample (s.signal[i]);
        ASSERT_EQ (line.readLagrange (s.delays[i]), reference.popSample (0, s.delays[i])) << i << " " << s.delays[i];
    }
}

// Read, then written: the way the ensemble uses its lines; it asks for one sample less.
TEST_P (FractionalDelayLineAgainstJuce, LagrangeReadBeforeThePushGivesJucesSamples)
{
    const auto c = GetParam();
    JuceLagrange reference;
    prepareJuce (reference, c.maxDelay);

    const auto s = randomSequence (4 * c.maxDelay + 2000, 2.0f, (float) c.maxDelay - 2.0f, c.seed + 1);

    for (size_t i = 0; i < s.signal.size(); ++i)
    {
        ASSERT_EQ (line.readLagrange (s.delays[i] - 1.0f), reference.popSample (0, s.delays[i])) << i;
        reference.pushSample (0, s.signal[i]);
        line.pushSample (s.signal[i]);
    }
}

// The drift's and the Haas delay's use: a linear read after the push.
TEST_P (FractionalDelayLineAgainstJuce, LinearReadGivesJucesSamples)
{
    const auto c = GetParam();
    JuceLinear reference;
    prepareJuce (reference, c.maxDelay);

    const auto s = randomSequence (4 * c.maxDelay + 2000, 0.0f, (float) c.maxDelay - 1.0f, c.seed + 2);

    for (size_t i = 0; i < s.signal.size(); ++i)
    {
        reference.pushSample (0, s.signal[i]);
        line.pushSample (s.signal[i]);
        reference.setDelay (s.delays[i]);
        ASSERT_EQ (line.readLinear (s.delays[i]), reference.popSample (0)) << i;
    }
}

TEST_P (FractionalDelayLineAgainstJuce, AFixedTapReadsLikeTheDelayItWasMadeFor)
{
    const auto c = GetParam();
    const auto s = randomSequence (2 * c.maxDelay + 100, 0.0f, (float) c.maxDelay, c.seed + 3);

    for (size_t i = 0; i < s.signal.size(); ++i)
    {
        line.pushSample (s.signal[i]);
        const auto tap = line.makeLagrangeTap (s.delays[i]);
        ASSERT_EQ (line.readLagrange (tap), line.readLagrange (s.delays[i])) << i;
    }
}

// 0.15 s at 44.1 and 192 kHz (the ensemble), 0.12 s (the voices), 10 ms (the drift), and sizes at
// and next to powers of two.
INSTANTIATE_TEST_SUITE_P (Sizes, FractionalDelayLineAgainstJuce,
                          ::testing::Values (LineCase { 6615, 1 }, LineCase { 28800, 2 }, LineCase { 5768, 3 },
                                             LineCase { 488, 4 }, LineCase { 1020, 5 }, LineCase { 1021, 6 },
                                             LineCase { 4, 7 }));

//==============================================================================
TEST (FractionalDelayLine, AnImpulseComesOutAtTheDelayUpToTheMaximum)
{
    zel::FractionalDelayLine line;
    line.setMaximumDelayInSamples (300);
    EXPECT_EQ (line.getMaximumDelayInSamples(), 300);

    for (const int delay : { 0, 1, 2, 157, 299, 300 })
    {
        line.reset();
        line.pushSample (1.0f);

        for (int i = 0; i < delay; ++i)
            line.pushSample (0.0f);

        EXPECT_EQ (line.readLagrange ((float) delay), 1.0f) << delay;
        EXPECT_EQ (line.readLinear ((float) delay), 1.0f) << delay;
    }
}

TEST (FractionalDelayLine, DelaysOutsideTheRangeAreLimited)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    zel::FractionalDelayLine line;
    line.setMaximumDelayInSamples (64);

    for (int i = 0; i < 200; ++i)
        line.pushSample ((float) i);

    // The newest sample is 199, the one 64 samples old 135.
    for (const float below : { -1.0f, -1.0e30f, -inf, nan })
    {
        EXPECT_EQ (line.readLagrange (below), 199.0f) << below;
        EXPECT_EQ (line.readLinear (below), 199.0f) << below;
    }

    for (const float above : { 64.5f, 1.0e9f, inf })
    {
        EXPECT_EQ (line.readLagrange (above), 135.0f) << above;
        EXPECT_EQ (line.readLinear (above), 135.0f) << above;
    }
}

// A run pushed at once, with the linear reads of a tap behind it taken first, against the same
// samples pushed and read one at a time: the same reads, and the same line afterwards, also where
// the run or the reads wrap round the ring.
TEST (FractionalDelayLine, RunReadsBeforeTheRunPushGiveTheSampleBySampleReads)
{
    struct Case
    {
        int maxDelay;
        float tapDelay;
        int runLength;
    };

    for (const auto c : { Case { 30, 22.0f, 16 }, Case { 30, 20.0f, 13 }, Case { 40, 17.25f, 17 },
                          Case { 100, 5.5f, 4 }, Case { 1000, 999.0f, 32 }, Case { 13, 7.75f, 7 } })
    {
        zel::FractionalDelayLine stepped, run;
        stepped.setMaximumDelayInSamples (c.maxDelay);
        run.setMaximumDelayInSamples (c.maxDelay);
        const auto tap = run.makeLinearTap (c.tapDelay);
        ASSERT_GE (tap.whole, c.runLength);

        std::mt19937 random (9);
        std::uniform_real_distribution<float> level (-1.0f, 1.0f);
        std::vector<float> samples ((size_t) c.runLength), expected ((size_t) c.runLength),
            reads ((size_t) c.runLength);

        // Run reads take a tap whose points the line holds since its reset.
        while (! run.holdsSinceReset (tap.whole))
        {
            const float x = level (random);
            stepped.pushSample (x);
            run.pushSample (x);
        }

        // Enough runs to wrap round the ring several times.
        for (int r = 0; r < 4 * c.maxDelay / c.runLength + 8; ++r)
        {
            for (int i = 0; i < c.runLength; ++i)
            {
                samples[(size_t) i] = level (random);
                stepped.pushSample (samples[(size_t) i]);
                expected[(size_t) i] = stepped.readLinear (tap);
            }

            run.readLinearBeforeRun (tap, reads.data(), c.runLength);
            run.pushRun (samples.data(), c.runLength);
            ASSERT_EQ (reads, expected) << c.maxDelay << ", tap " << c.tapDelay << ", run " << r;

            for (const float delay : { 0.0f, 1.5f, c.tapDelay, (float) c.maxDelay })
                ASSERT_EQ (run.readLagrange (delay), stepped.readLagrange (delay)) << c.maxDelay << ", run " << r;
        }
    }
}

// Runs pushed and read at a delay per sample, against the same samples pushed and read one at a time:
// the same reads to the bit, and the same line afterwards, through delays out of range or not
// finite, runs longer than the line, runs that wrap round the ring and reads written over the input.
TEST (FractionalDelayLine, PushAndReadRunsGiveTheSampleBySampleReads)
{
    struct Case
    {
        int maxDelay;
        int runLength;
        bool inPlace;
    };

    const float specials[] = { 0.0f,
                               -0.0f,
                               -1.0f,
                               1.0f,
                               2.5f,
                               std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               1.0e9f };

    for (const auto c : { Case { 30, 1, false }, Case { 30, 7, true }, Case { 100, 64, false }, Case { 100, 65, true },
                          Case { 13, 130, false }, Case { 488, 128, true }, Case { 1000, 3, false } })
    {
        zel::FractionalDelayLine stepped, run;
        stepped.setMaximumDelayInSamples (c.maxDelay);
        run.setMaximumDelayInSamples (c.maxDelay);

        std::mt19937 random (17);
        std::uniform_real_distribution<float> level (-1.0f, 1.0f);
        std::uniform_real_distribution<float> reach (-2.0f, (float) c.maxDelay + 2.0f);
        const auto n = (size_t) c.runLength;
        std::vector<float> samples (n), delays (n), expected (n), reads (n);

        // Enough runs to wrap round the ring several times.
        for (int r = 0; r < 6 * c.maxDelay / c.runLength + 8; ++r)
        {
            for (size_t i = 0; i < n; ++i)
            {
                samples[i] = level (random);
                delays[i] =
                    (i + (size_t) r) % 5 == 0 ? specials[(i + (size_t) r) % std::size (specials)] : reach (random);
                stepped.pushSample (samples[i]);
                expected[i] = stepped.readLinear (delays[i]);
            }

            if (c.inPlace)
            {
                reads = samples;
                run.pushAndReadLinearRun (reads.data(), delays.data(), reads.data(), c.runLength);
            }
            else
                run.pushAndReadLinearRun (samples.data(), delays.data(), reads.data(), c.runLength);

            ASSERT_EQ (std::memcmp (reads.data(), expected.data(), n * sizeof (float)), 0)
                << c.maxDelay << ", length " << c.runLength << ", run " << r;

            for (const float delay : { 0.0f, 1.5f, (float) c.maxDelay })
                ASSERT_EQ (run.readLinear (delay), stepped.readLinear (delay)) << c.maxDelay << ", run " << r;
        }
    }
}

TEST (FractionalDelayLine, ResetClearsAndProcessingDoesNotAllocate)
{
    zel::FractionalDelayLine line;
    line.setMaximumDelayInSamples (2000);

    zel::test::ScopedAllocationCounter counter;

    for (int i = 0; i < 5000; ++i)
    {
        line.pushSample (1.0f);
        const auto tap = line.makeLagrangeTap (0.37f * (float) (i % 1900));
        EXPECT_TRUE (std::isfinite (line.readLagrange (tap) + line.readLinear (3.5f)));
    }

    line.reset();
    EXPECT_EQ (counter.allocations(), 0u);

    for (const float delay : { 0.0f, 10.25f, 1999.0f })
    {
        EXPECT_EQ (line.readLagrange (delay), 0.0f);
        EXPECT_EQ (line.readLinear (delay), 0.0f);
    }
}

//==============================================================================
/** A line sized for maxDelay that has run full of loud noise and was then reset. */
void fillAndReset (zel::FractionalDelayLine& line, int maxDelay)
{
    line.setMaximumDelayInSamples (maxDelay);
    std::mt19937 random (3);
    std::uniform_real_distribution<float> loud (0.5f, 4.0f);

    for (int i = 0; i < 3 * (maxDelay + 4); ++i)
        line.pushSample ((i & 1) != 0 ? loud (random) : -loud (random));

    line.reset();
}

// After a reset every kind of read gives, to the bit, what the same read of a line full of zeros
// gives for the same pushes: the points pushed before the reset weigh as 0, also within a read whose
// other points were pushed since (every third delay sits where the pushes since the reset end), until
// the pushes pass the longest delay and the plain paths take over.
TEST (FractionalDelayLine, AfterAResetEveryReadGivesAClearedLinesSamples)
{
    enum class Read
    {
        lagrangeAfterPush, // pushSample, then readLagrange at the sample's delay
        linearAfterPush, // pushSample, then readLinear
        lagrangeTapsAfterRun, // pushRun, then readLagrange of fixed taps at the run's delays
        linearBeforeRun, // readLinearBeforeRun of a tap behind the run, then pushRun, once it may
        pushAndReadLinearRun
    };

    struct Case
    {
        Read read;
        int maxDelay, runLength;
        float tapDelay; // for linearBeforeRun
    };

    const Case cases[] = {
        { Read::lagrangeAfterPush, 30, 1, 0.0f },       { Read::lagrangeAfterPush, 2000, 1, 0.0f },
        { Read::linearAfterPush, 30, 1, 0.0f },         { Read::linearAfterPush, 2000, 1, 0.0f },
        { Read::lagrangeTapsAfterRun, 100, 13, 0.0f },  { Read::lagrangeTapsAfterRun, 2000, 64, 0.0f },
        { Read::linearBeforeRun, 40, 8, 17.25f },       { Read::linearBeforeRun, 1000, 32, 86.5f },
        { Read::pushAndReadLinearRun, 30, 7, 0.0f },    { Read::pushAndReadLinearRun, 488, 128, 0.0f },
        { Read::pushAndReadLinearRun, 2000, 65, 0.0f },
    };

    for (const auto& c : cases)
    {
        zel::FractionalDelayLine used, cleared;
        fillAndReset (used, c.maxDelay);
        cleared.setMaximumDelayInSamples (c.maxDelay);

        for (int i = 0; i < c.maxDelay + 4; ++i)
            cleared.pushSample (0.0f);

        const int length = 3 * c.maxDelay + 40 * c.runLength;
        const auto sequence = randomSequence (length, 0.0f, (float) c.maxDelay + 2.0f, 5);
        const auto n = (size_t) c.runLength;
        std::vector<float> readsUsed, readsCleared;

        for (int start = 0; start + c.runLength <= length; start += c.runLength)
        {
            const float* samples = sequence.signal.data() + start;
            std::vector<float> delays (sequence.delays.begin() + start, sequence.delays.begin() + start + c.runLength);

            // Every third delay where the pushes since the reset end, give or take a sample.
            for (size_t i = 0; i < n; ++i)
                if ((start + (int) i) % 3 == 0)
                    delays[i] = (float) (start + (int) i) + (float) ((start + (int) i) % 7) * 0.5f - 2.0f;

            for (auto* line : { &used, &cleared })
            {
                std::vector<float> reads (n);

                switch (c.read)
                {
                    case Read::lagrangeAfterPush:
                        line->pushSample (samples[0]);
                        reads[0] = line->readLagrange (delays[0]);
                        break;
                    case Read::linearAfterPush:
                        line->pushSample (samples[0]);
                        reads[0] = line->readLinear (delays[0]);
                        break;
                    case Read::lagrangeTapsAfterRun:
                        line->pushRun (samples, c.runLength);

                        for (size_t i = 0; i < n; ++i)
                            reads[i] = line->readLagrange (line->makeLagrangeTap (delays[i]));
                        break;
                    case Read::linearBeforeRun:
                        // Once the line holds the tap's points since the reset; sample by sample before.
                        if (const auto tap = line->makeLinearTap (c.tapDelay); line->holdsSinceReset (tap.whole))
                        {
                            line->readLinearBeforeRun (tap, reads.data(), c.runLength);
                            line->pushRun (samples, c.runLength);
                        }
                        else
                            for (size_t i = 0; i < n; ++i)
                            {
                                line->pushSample (samples[i]);
                                reads[i] = line->readLinear (tap);
                            }
                        break;
                    case Read::pushAndReadLinearRun:
                        line->pushAndReadLinearRun (samples, delays.data(), reads.data(), c.runLength);
                        break;
                }

                auto& all = line == &used ? readsUsed : readsCleared;
                all.insert (all.end(), reads.begin(), reads.end());
            }
        }

        EXPECT_EQ (bitsOf (readsUsed), bitsOf (readsCleared)) << (int) c.read << ", max " << c.maxDelay;
        EXPECT_NE (std::count (readsCleared.begin(), readsCleared.end(), 0.0f), (long) readsCleared.size());
    }
}

// However many samples went in before a reset (none, a few, round the ring once or more, landing
// on where it started) and however they went in, one by one or in runs, every read after the reset
// gives silence.
TEST (FractionalDelayLine, AfterAResetEveryReadIsSilentHoweverMuchWentIn)
{
    enum class Push
    {
        oneByOne,
        inRuns,
        inRunsWithReads
    };

    constexpr int maxDelay = 30, runLength = 8;
    std::mt19937 random (11);
    std::uniform_real_distribution<float> loud (0.5f, 4.0f);

    for (const auto push : { Push::oneByOne, Push::inRuns, Push::inRunsWithReads })
        for (int pushes = 0; pushes <= 8 * (maxDelay + 4); ++pushes)
        {
            zel::FractionalDelayLine line;
            line.setMaximumDelayInSamples (maxDelay);

            for (int done = 0; done < pushes;)
            {
                float samples[runLength], delays[runLength], reads[runLength];
                const int n = push == Push::oneByOne ? 1 : std::min (runLength, pushes - done);

                for (int i = 0; i < n; ++i)
                {
                    samples[i] = loud (random);
                    delays[i] = (float) (i * 3);
                }

                if (push == Push::oneByOne)
                    line.pushSample (samples[0]);
                else if (push == Push::inRuns)
                    line.pushRun (samples, n);
                else
                    line.pushAndReadLinearRun (samples, delays, reads, n);

                done += n;
            }

            line.reset();

            for (int delay = 0; delay <= maxDelay; ++delay)
            {
                ASSERT_EQ (line.readLagrange ((float) delay + 0.5f), 0.0f) << (int) push << ", " << pushes;
                ASSERT_EQ (line.readLinear ((float) delay), 0.0f) << (int) push << ", " << pushes;
            }
        }
}

// A reset clears nothing, so it costs the same however long the line is: the samples pushed before
// it stay in the ring, and only the reads count them as 0.
TEST (FractionalDelayLine, ResetLeavesTheRingAsItIs)
{
    for (const int maxDelay : { 100, 23048, 1 << 20 })
    {
        zel::FractionalDelayLine line;
        fillAndReset (line, maxDelay);

        int start = -1;
        ASSERT_TRUE (line.pointsContiguous (0, maxDelay, start)) << maxDelay;
        const float* ring = line.pointsAt (start, 0);
        EXPECT_EQ (std::count (ring, ring + maxDelay + 3, 0.0f), 0) << maxDelay;

        for (const float delay : { 0.0f, 10.25f, (float) maxDelay })
        {
            EXPECT_EQ (line.readLagrange (delay), 0.0f) << maxDelay;
            EXPECT_EQ (line.readLinear (delay), 0.0f) << maxDelay;
        }
    }
}
} // namespace
