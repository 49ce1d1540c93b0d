#include "reverb/AlgorithmType1.h"
#include "reverb/AlgorithmType1Tables.h"
#include "reverb/AlgorithmTypeChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using zel::AlgorithmType1;
using namespace zel::test;

/** The DENSE reverb style, which the delay engine plays at size 170 %. */
struct Dense
{
    using Algorithm = AlgorithmType1;
    static constexpr int bankId = 18;
    static constexpr float sizePercent = 170.0f;
};
} // namespace

//==============================================================================
TEST (AlgorithmType1Tables, MatchTheirChecksums)
{
    using zel::type1::voicings;

    // Lengths weighted by (position + 1)^2 catch a slipped digit and a swapped pair alike; the
    // scalar columns are summed weighted by (row + 1).
    const auto weighted = [] (const float* row, int n)
    {
        double sum = 0.0;

        for (int i = 0; i < n; ++i)
            sum += (double) row[i] * (i + 1) * (i + 1);

        return sum;
    };

    const int ids[] { 13, 14, 15, 16, 17, 18, 19, 20, 21, zel::type1::defaultVoicingId };
    const double lineSums[] { 2240.0, 4065.4, 2517.6, 1176.6, 4806.0, 3544.4, 2093.0, 4438.2, 5481.2, 3239.0 };
    const double allpassSums[] { 325.2, 476.4, 268.0, 164.2, 542.2, 429.0, 282.2, 519.0, 591.4, 385.6 };
    double gains = 0, depths = 0, bits = 0, earlies = 0, lates = 0;

    ASSERT_EQ (zel::type1::numVoicings, 10);

    for (int row = 0; row < zel::type1::numVoicings; ++row)
    {
        const auto& v = voicings[row];
        EXPECT_EQ (v.baseId, ids[row]);
        EXPECT_NEAR (weighted (v.lineMs, 4), lineSums[row], 2.0e-4) << "row " << row;
        EXPECT_NEAR (weighted (v.allpassMs, 4), allpassSums[row], 2.0e-5) << "row " << row;
        gains += v.allpassGain * (row + 1);
        depths += v.modDepthScale * (row + 1);
        bits += v.quantiserBits * (row + 1);
        earlies += v.earlyGain * (row + 1);
        lates += v.lateGain * (row + 1);
    }

    EXPECT_NEAR (gains, 41.04, 1.0e-4);
    EXPECT_NEAR (depths, 22.86, 1.0e-4);
    EXPECT_EQ (bits, 798.0);
    EXPECT_NEAR (earlies, 32.76, 1.0e-4);
    EXPECT_NEAR (lates, 58.48, 1.0e-4);

    // The DENSE voicing, spot-checked, and the ids that fall back to the default row.
    const auto& dense = zel::type1::findVoicing (18);
    EXPECT_EQ (dense.lineMs[0], 62.3f);
    EXPECT_EQ (dense.lineMs[3], 137.9f);
    EXPECT_EQ (dense.allpassMs[3], 17.9f);
    EXPECT_EQ (dense.allpassGain, 0.78f);
    EXPECT_EQ (dense.quantiserBits, 15);
    EXPECT_EQ (zel::type1::findVoicing (20).quantiserBits, 13);

    for (const int id : { 0, 12, 22, 500 })
        EXPECT_EQ (zel::type1::findVoicing (id).lineMs[0], 57.1f) << id;
}

//==============================================================================
TEST (AlgorithmType1, SilentForSilenceAndAfterReset)
{
    expectSilentForSilenceAndAfterReset<Dense>();
}

TEST (AlgorithmType1, LateOutputsWaitForTheShortestLine)
{
    // The DENSE program's shortest line is 62.3 ms long at size 1; the engine plays it at 170 %,
    // a size factor of 1.4312.
    expectLateOutputsWaitForTheShortestLine<Dense> (
        { { 48000.0, 170.0f, 4280 }, { 96000.0, 170.0f, 8560 }, { 48000.0, 100.0f, 2990 } },
        [] (const AlgorithmRun& run)
        {
            // The early pair answers at once.
            EXPECT_NE (run.earlyLeft[0], 0.0f);
            EXPECT_NE (run.earlyRight[0], 0.0f);
        });
}

TEST (AlgorithmType1, DecayTimesFollowTheSettingPerBand)
{
    // Bass 1.5 x D below 700 Hz and highs 10^(-18/60) x D above 6 kHz, through one-pole splits.
    // The top octave at 0.5 s is checked against the mid octave below.
    // clang-format off
    const BandDecayCase cases[] {
        { 0.5f, 125.0, 1.48, 0.15, 0.15 }, { 0.5f, 2000.0, 1.0, 0.15, 0.15 },
        { 2.0f, 125.0, 1.48, 0.15, 0.15 }, { 2.0f, 2000.0, 1.0, 0.15, 0.15 }, { 2.0f, 12000.0, 0.67, 0.15, 0.15 },
        { 8.0f, 125.0, 1.48, 0.15, 0.15 }, { 8.0f, 2000.0, 1.0, 0.15, 0.15 }, { 8.0f, 12000.0, 0.67, 0.15, 0.15 },
    };
    // clang-format on

    // The diffuser's own ring-out (four allpasses, each dying in a quarter of the decay) outlasts
    // the loop's top octave at short decays; it must not ring longer than the middle.
    const auto diffuserRingOutStaysShort = [] (const AlgorithmRun& ir, float decay, double fitEndDb)
    {
        constexpr double fs = 48000.0;

        if (decay < 1.0f)
        {
            EXPECT_LE (octaveBandT60 (ir.lateLeft, fs, 12000.0, fitEndDb),
                       1.05 * octaveBandT60 (ir.lateLeft, fs, 2000.0, fitEndDb));
        }
    };

    expectDecayTimesPerBand<Dense> (cases, diffuserRingOutStaysShort);
}

TEST (AlgorithmType1, DecayTimesHoldAtEverySampleRate)
{
    expectDecayTimesHoldAtEverySampleRate<Dense>();
}

TEST (AlgorithmType1, MonoInputGivesDecorrelatedTails)
{
    expectMonoInputGivesDecorrelatedTails<Dense> (
        [] (const AlgorithmRun& ir)
        {
            // The two diffuser chains differ in sign and length, so even the early pair splits.
            constexpr double fs = 48000.0;
            EXPECT_LT (std::abs (correlation (ir.earlyLeft, ir.earlyRight, 0, (size_t) (0.1 * fs))), 0.9);
        });
}

TEST (AlgorithmType1, FullScaleNoiseAtTheLongestDecayStaysBounded)
{
    expectFullScaleNoiseAtTheLongestDecayStaysBounded<Dense> (
        [] (const std::vector<float>& channel, double)
        {
            // The loop quantiser limits every loud line sample to +-1.
            for (const float x : channel)
                ASSERT_LE (std::abs (x), 2.0f * 1.1f * 1.2f);
        });
}

TEST (AlgorithmType1, NothingIsAllocatedWhileProcessing)
{
    expectNothingIsAllocatedWhileProcessing<Dense> (1.1f, 20);
}

TEST (AlgorithmType1, SizeAndProgramRetuneTheLines)
{
    constexpr double fs = 48000.0;
    AlgorithmType1 algorithm;
    algorithm.prepare (fs);
    algorithm.setProgram (18, 1.0f);

    EXPECT_FLOAT_EQ (algorithm.getLineLength (0), 62.3f * 48.0f);
    EXPECT_FLOAT_EQ (algorithm.getLineLength (3), 137.9f * 48.0f);

    // The right chain runs 1.3 to 5.2 % longer than the left.
    for (int stage = 0; stage < AlgorithmType1::numStages; ++stage)
    {
        const float left = algorithm.getDiffuserBaseLength (0, stage);
        EXPECT_FLOAT_EQ (algorithm.getDiffuserBaseLength (1, stage), left * (1.0f + 0.013f * (float) (stage + 1)));
    }

    EXPECT_NEAR (algorithm.getDiffuserBaseLength (0, 3), 17.9 * 48.0, 0.01);

    // Size scales the lines linearly and the diffuser by its square root.
    algorithm.setSize (2.0f, true);
    EXPECT_FLOAT_EQ (algorithm.getLineLength (1), 2.0f * 81.1f * 48.0f);
    EXPECT_NEAR (algorithm.getDiffuserBaseLength (0, 0), std::sqrt (2.0) * 4.7 * 48.0, 0.01);

    // Small changes are ignored, larger ones glide.
    algorithm.setSize (2.001f, false);
    EXPECT_FALSE (algorithm.isLineGliding (1));
    algorithm.setSize (1.5f, false);
    EXPECT_TRUE (algorithm.isLineGliding (1));

    // A negative size collapses the lines and leaves the diffuser.
    const float diffuserBefore = algorithm.getDiffuserBaseLength (1, 2);
    algorithm.setSize (-0.5f, true);
    EXPECT_EQ (algorithm.getLineLength (2), 1.0f);
    EXPECT_EQ (algorithm.getDiffuserBaseLength (1, 2), diffuserBefore);

    for (const int id : { 0, 12, 500 })
    {
        algorithm.setProgram (id, 1.0f);
        EXPECT_FLOAT_EQ (algorithm.getLineLength (0), 57.1f * 48.0f) << id;
    }
}

//==============================================================================
// Faults of the original design, mended.

TEST (AlgorithmType1, ModulationIsTheSameAfterEveryPrepare)
{
    expectModulationIsTheSameAfterEveryPrepare<Dense>();
}

TEST (AlgorithmType1, TailsEndInExactSilence)
{
    // The quantiser leaves quiet samples alone, so without a flush a dying tail would circulate
    // denormals.
    expectTailsEndInExactSilence<Dense>();
}
