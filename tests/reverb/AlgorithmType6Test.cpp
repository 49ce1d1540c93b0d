/*
 * Tests for the type-6 reverb. The voicing table is pinned by position-weighted row checksums, and
 * its lookup falls back to the last row for unknown ids. Shared harness checks cover silence,
 * decay, stability and bank changes. The type's own checks cover outputs held per decimation
 * block, the input quantiser threshold, direct early copies with channel swaps, size scaling of
 * the reduced-rate lines, and processing without allocation. Each own check builds a fresh
 * AlgorithmType6 and loads it through load before rendering with runAlgorithm.
 */
#include "reverb/AlgorithmType6.h"
#include "reverb/AlgorithmTestSupport.h"
#include "reverb/AlgorithmType6Tables.h"
#include "reverb/BankTypeChecks.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using zel::AlgorithmType6;
namespace type6 = zel::type6;
using zel::test::engineControls;

constexpr int type = 6;

// Prepares for the rate first, then sets the program at the given size, and resets last, so every
// run starts from that freshly loaded state.
void load (AlgorithmType6& reverb, double sampleRate, int baseId, float size = 1.0f)
{
    reverb.prepare (sampleRate);
    reverb.setProgram (baseId, size);
    reverb.reset();
}

/** A checksum over a voicing row in which every value is weighted by its position, so a slipped
    digit and two swapped values both show. */
std::int64_t rowChecksum (const type6::Voicing& v)
{
    // The order of values fixes each one's weight: decimation, quantiser bits, the line lengths,
    // then the four gains and the angle base.
    std::vector<double> values { (double) v.decimation, (double) v.quantiserBits };
    values.insert (values.end(), v.lineMs, v.lineMs + type6::numLines);

    for (const float x : { v.modDepthScale, v.earlyGain, v.lateGain, v.angleBase })
        values.push_back (x);

    std::int64_t sum = 0;

    // Each value is rounded to hundredths and weighted by its 1-based position. For example, a
    // decimation of 3 adds 1 × 300 and 8 quantiser bits add 2 × 800 = 1600.
    for (size_t k = 0; k < values.size(); ++k)
        sum += (std::int64_t) (k + 1) * std::llround (values[k] * 100.0);

    return sum;
}
} // namespace

//==============================================================================
TEST (AlgorithmType6Tables, VoicingRowsLookupAndPerLineConstants)
{
    const std::int64_t expected[type6::numVoicings] { 547354, 233624, 317398, 423559, 613864, 279046, 544461,
                                                      144349, 234246, 923670, 780350, 105313, 381435, 665860 };
    // The last row's baseId is -1, marking the fallback row; 108 follows 88 out of sequence.
    const int ids[type6::numVoicings] { 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 108, -1 };

    for (int row = 0; row < type6::numVoicings; ++row)
    {
        EXPECT_EQ (type6::voicings[row].baseId, ids[row]);
        EXPECT_EQ (rowChecksum (type6::voicings[row]), expected[row]) << "row for base id " << ids[row];

        // Only real ids are looked up; the fallback row is reached through unknown ids below.
        if (ids[row] >= 0)
        {
            EXPECT_EQ (&type6::voicingFor (ids[row]), &type6::voicings[row]);
        }
    }

    // Ids just outside 77..88 and 108, plus zero and negatives, all resolve to the address of the
    // fallback row.
    for (const int id : { 76, 89, 107, 109, 0, -3 })
        EXPECT_EQ (&type6::voicingFor (id), &type6::voicings[type6::numVoicings - 1]) << id;

    const float left[] { +1, -1, +1, +1, -1, -1 };
    const float right[] { +1, +1, -1, +1, -1, +1 };

    for (int i = 0; i < type6::numLines; ++i)
    {
        EXPECT_EQ (type6::leftWeights[i], left[i]);
        EXPECT_EQ (type6::rightWeights[i], right[i]);
        EXPECT_EQ (type6::lfoSeedOffsets[i], 17u + 113000u * (std::uint32_t) i);
    }
}

//==============================================================================
TEST (AlgorithmType6, SilenceGivesExactZeros)
{
    zel::test::expectSilenceGivesExactZeros (zel::test::TypeInASet { type }, { 76, 80, 84, 108, 264 });
}

TEST (AlgorithmType6, EveryProgramPlaysChangesAndDecays)
{
    zel::test::expectEveryProgramPlaysChangesAndDecays (type);
}

// One run per rate, each size at least once; 86 has the longest lines.
TEST (AlgorithmType6, FullScaleNoiseThenSilenceStaysFiniteUpTo96kHz)
{
    // Each entry gives a sample rate, a size and a base id.
    zel::test::expectNoiseThenSilenceStaysFinite (
        zel::test::TypeInASet { type }, { { 44100.0, 100.0f, 85 }, { 48000.0, 10.0f, 86 }, { 96000.0, 200.0f, 88 } });
}

TEST (AlgorithmType6, FullScaleNoiseThenSilenceStaysFiniteAt192kHz)
{
    zel::test::expectNoiseThenSilenceStaysFinite (zel::test::TypeInASet { type }, { { 192000.0, 200.0f, 86 } });
}

TEST (AlgorithmType6, LateDecayFollowsTheDecayTime)
{
    zel::test::expectLateT60FollowsTheDecay (zel::test::TypeInASet { type },
                                             zel::test::atOneAndFourSeconds ({ 77, 80, 86 }));
}

// Each entry gives the program changed from, the one changed to, and the hold in milliseconds the
// change should show.
TEST (AlgorithmType6, BankChangesToAndFromTheTypeHoldThenFade)
{
    // Type 6 holds 40 ms, type 2 75 ms.
    zel::test::expectChangesHoldThenFade ({ { 6, 80, 40.0 }, { 80, 34, 75.0 }, { 88, 108, 40.0 } });
}

TEST (AlgorithmType6, OutputsHoldForEachBlockOfTheDecimation)
{
    struct Case
    {
        int baseId;
        int decimation;
    };

    // Covers decimations 2 to 5 once each.
    for (const auto c : { Case { 77, 2 }, Case { 80, 3 }, Case { 79, 4 }, Case { 85, 5 } })
    {
        AlgorithmType6 reverb;
        load (reverb, 48000.0, c.baseId);
        EXPECT_EQ (reverb.getVoicing().decimation, c.decimation);
        // The reduced rate is the sample rate over the decimation, e.g. 48000 / 3 = 16000 Hz.
        EXPECT_DOUBLE_EQ (reverb.getReducedRate(), 48000.0 / c.decimation);

        zel::test::WhiteNoise noise (4u);
        const auto run = zel::test::runAlgorithm (reverb, 9600, engineControls (2.0f),
                                                  [&noise] (int, float& l, float& r)
                                                  {
                                                      l = noise.next();
                                                      r = noise.next();
                                                  });

        // Nothing before the first block completes; afterwards a value may change only on the
        // last sample of a block.
        for (int n = 0; n < c.decimation - 1; ++n)
            EXPECT_EQ (run.earlyLeft[(size_t) n], 0.0f) << c.baseId;

        int changes = 0;

        for (size_t n = 1; n < run.size(); ++n)
            for (const auto* channel : { &run.earlyLeft, &run.earlyRight, &run.lateLeft, &run.lateRight })
                if ((*channel)[n] != (*channel)[n - 1])
                {
                    // A change at index n must satisfy n % decimation == decimation - 1; at
                    // decimation 4 that means samples 3, 7, 11 and so on.
                    ASSERT_EQ ((int) (n % (size_t) c.decimation), c.decimation - 1) << c.baseId << " at " << n;
                    ++changes;
                }

        // Summed over all four channels, there must be more changes than there are blocks (9600 /
        // 4 = 2400 at decimation 4), so the output is not stuck.
        EXPECT_GT (changes, 9600 / c.decimation) << c.baseId;
    }
}

TEST (AlgorithmType6, InputQuantiserSilencesTheNetworkBelowHalfAStep)
{
    struct Case
    {
        int baseId;
        int bits;
        float level;
        bool lateSounds;
    };

    // Half a step is 0.5 / 127 at 8 bits, 0.5 / 1023 at 11 and 0.5 / 2047 at 12.
    const Case cases[] { { 84, 8, 0.0035f, false }, { 84, 8, 0.0045f, true },   { 76, 11, 4.5e-4f, false },
                         { 76, 11, 5.3e-4f, true }, { 77, 12, 2.2e-4f, false }, { 77, 12, 2.7e-4f, true } };

    // Each pair of levels brackets the half step. At 8 bits, 0.5 / 127 is about 0.0039, so 0.0035
    // stays silent and 0.0045 sounds.
    for (const auto& c : cases)
    {
        AlgorithmType6 reverb;
        load (reverb, 48000.0, c.baseId);
        EXPECT_EQ (reverb.getVoicing().quantiserBits, c.bits);

        // A constant input: every block average is the level itself.
        const auto run = zel::test::runAlgorithm (reverb, 24000, engineControls (2.0f),
                                                  [&c] (int, float& l, float& r) { l = r = c.level; });
        // Any nonzero late left sample counts as sounding; a silenced network must give exact
        // zeros.
        const bool lateSounds = zel::test::sumOfSquares (run.lateLeft, 0, run.size()) > 0.0;
        EXPECT_EQ (lateSounds, c.lateSounds) << c.baseId << " at " << c.level;

        // The direct early copies are not quantised.
        EXPECT_GT (zel::test::sumOfSquares (run.earlyLeft, 0, run.size()), 0.0) << c.baseId;
    }
}

TEST (AlgorithmType6, DirectEarlyCopiesAndChannelSwaps)
{
    struct Case
    {
        int baseId;
        bool swapped;
        bool moreDirect;
    };

    // swapped puts the strong copy on the right; moreDirect adds a second direct contribution to
    // the strong side.
    const Case cases[] { { 76, false, false }, { 77, false, false }, { 79, true, false }, { 81, true, false },
                         { 84, false, true },  { 85, true, false },  { 88, false, true }, { 108, true, false } };

    for (const auto& c : cases)
    {
        AlgorithmType6 reverb;
        load (reverb, 48000.0, c.baseId);
        const float earlyGain = reverb.getVoicing().earlyGain;

        // A pulse on the left, long enough for every block length to sample it; the shortest line
        // (13.1 ms) answers after the window.
        constexpr float height = 0.5f;
        const auto run = zel::test::runAlgorithm (reverb, 600, engineControls (2.0f),
                                                  [] (int n, float& l, float&) { l = n < 8 ? height : 0.0f; });

        const auto peak = [] (const std::vector<float>& x)
        {
            float p = 0.0f;

            for (const float v : x)
                p = std::max (p, std::abs (v));

            return p;
        };

        // With height 0.5, strong is earlyGain × 0.279, or earlyGain × 0.519 with moreDirect, and
        // weak is earlyGain × 0.031.
        const float strong = earlyGain * height * (0.62f * 0.9f + (c.moreDirect ? 0.48f : 0.0f));
        const float weak = earlyGain * height * 0.62f * 0.1f;
        const float onLeft = peak (run.earlyLeft), onRight = peak (run.earlyRight);
        EXPECT_NEAR (c.swapped ? onRight : onLeft, strong, 1.0e-6f) << c.baseId;
        EXPECT_NEAR (c.swapped ? onLeft : onRight, weak, 1.0e-6f) << c.baseId;

        // The direct copy arrives 11 ms (528 samples) after the pulse, on the next block boundary.
        const auto& direct = c.swapped ? run.earlyRight : run.earlyLeft;
        // Gives the run size if every sample is zero, which then fails the upper bound.
        const auto first =
            (size_t) (std::find_if (direct.begin(), direct.end(), [] (float v) { return v != 0.0f; }) - direct.begin());
        EXPECT_GE (first, 528u) << c.baseId;
        // The copy may arrive up to one block late, because output only changes at block ends.
        EXPECT_LE (first, 528u + (size_t) reverb.getVoicing().decimation) << c.baseId;
    }
}

TEST (AlgorithmType6, SizeScalesTheReducedRateLines)
{
    AlgorithmType6 reverb;
    load (reverb, 48000.0, 86, 1.5f);

    // 421.3 ms at 16 kHz (decimation 3), times the size, unclamped.
    EXPECT_FLOAT_EQ (reverb.getLine (5).getCurrentLength(), 421.3f * 0.001f * 16000.0f * 1.5f);
    // Loading a program sets the lengths directly, without a fade.
    EXPECT_FALSE (reverb.getLine (5).isFading());

    // A false second argument glides, and the reported current length already shows the new
    // target: 421.3 × 16 × 0.5 = 3370.4 samples, against 10111.2 at size 1.5.
    reverb.setSize (0.5f, false);
    EXPECT_TRUE (reverb.getLine (5).isFading());
    EXPECT_FLOAT_EQ (reverb.getLine (5).getCurrentLength(), 421.3f * 0.001f * 16000.0f * 0.5f);

    // A size that gives a non-finite length keeps the lengths.
    reverb.setSize (std::numeric_limits<float>::infinity(), true);
    // Still the 3370.4-sample length from size 0.5.
    EXPECT_FLOAT_EQ (reverb.getLine (5).getCurrentLength(), 421.3f * 0.001f * 16000.0f * 0.5f);
}

TEST (AlgorithmType6, ProcessingAndRetuningDoNotAllocate)
{
    AlgorithmType6 reverb;
    load (reverb, 48000.0, 80);
    // The callable retunes to program 85 at size 0.8 during the counted run.
    zel::test::expectProcessingAndRetuningDoNotAllocate (reverb, [] (AlgorithmType6& r) { r.setProgram (85, 0.8f); });
}
