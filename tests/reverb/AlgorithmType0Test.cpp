#include "reverb/AlgorithmType0.h"
#include "reverb/AlgorithmType0Tables.h"
#include "reverb/AlgorithmTypeChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using zel::AlgorithmType0;
using namespace zel::test;

/** The SMOOTH reverb style, which the delay engine plays at size 100 %. */
struct Smooth
{
    using Algorithm = AlgorithmType0;
    static constexpr int bankId = 6;
    static constexpr float sizePercent = 100.0f;
};
} // namespace

//==============================================================================
TEST (AlgorithmType0Tables, MatchTheirChecksums)
{
    using zel::type0::voicings;

    // Lengths weighted by (position + 1)^2 catch a slipped digit and a swapped pair alike; the
    // scalar columns are summed weighted by (row + 1).
    const auto weighted = [] (const float* row, int n)
    {
        double sum = 0.0;

        for (int i = 0; i < n; ++i)
            sum += (double) row[i] * (i + 1) * (i + 1);

        return sum;
    };

    const int ids[] { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 107, zel::type0::defaultVoicingId };
    const double lineSums[] { 20754.2, 26777.0, 21738.8, 17910.2, 33363.0, 24623.6, 17230.6,
                              30425.6, 22395.0, 13805.2, 38615.2, 28058.6, 23750.6 };
    const double allpassSums[] { 1556.0, 2026.2, 1499.8, 1287.2, 2520.2, 1953.6, 1287.2,
                                 2507.4, 1650.6, 1118.2, 2999.0, 2544.6, 1794.0 };
    double outputGains = 0, depths = 0, drives = 0, earlies = 0, lates = 0;

    ASSERT_EQ (zel::type0::numVoicings, 13);

    for (int row = 0; row < zel::type0::numVoicings; ++row)
    {
        const auto& v = voicings[row];
        EXPECT_EQ (v.baseId, ids[row]);
        EXPECT_NEAR (weighted (v.lineMs, 8), lineSums[row], 2.0e-3) << "row " << row;
        EXPECT_NEAR (weighted (v.allpassMs, 8), allpassSums[row], 2.0e-4) << "row " << row;
        outputGains += v.outputAllpassGain * (row + 1);
        depths += v.modDepthScale * (row + 1);
        drives += v.driveScale * (row + 1);
        earlies += v.earlyGain * (row + 1);
        lates += v.lateGain * (row + 1);
    }

    EXPECT_NEAR (outputGains, 72.02, 1.0e-4);
    EXPECT_NEAR (depths, 28.42, 1.0e-4);
    EXPECT_NEAR (drives, 8.65, 1.0e-4);
    EXPECT_NEAR (earlies, 52.26, 1.0e-4);
    EXPECT_NEAR (lates, 97.93, 1.0e-4);

    // The SMOOTH voicing, spot-checked, and the ids that fall back to the default row.
    const auto& smooth = zel::type0::findVoicing (6);
    EXPECT_EQ (smooth.lineMs[0], 54.7f);
    EXPECT_EQ (smooth.lineMs[7], 149.3f);
    EXPECT_EQ (smooth.allpassMs[0], 2.7f);
    EXPECT_EQ (smooth.outputAllpassGain, 0.82f);
    EXPECT_EQ (zel::type0::findVoicing (107).modDepthScale, 1.2f);

    for (const int id : { 0, 12, 500, -1 })
        EXPECT_EQ (zel::type0::findVoicing (id).lineMs[0], 51.1f) << id;
}

//==============================================================================
TEST (AlgorithmType0, SilentForSilenceAndAfterReset)
{
    expectSilentForSilenceAndAfterReset<Smooth> (
        [] (const AlgorithmType0& algorithm) { EXPECT_EQ (algorithm.getLineLength (0), 54.7f * 0.001f * 48000.0f); });
}

TEST (AlgorithmType0, LateOutputsWaitForTheShortestLine)
{
    // The SMOOTH program's shortest line is 54.7 ms long at size 1.
    expectLateOutputsWaitForTheShortestLine<Smooth> (
        { { 48000.0, 100.0f, 2626 }, { 96000.0, 100.0f, 5251 }, { 48000.0, 25.0f, 1786 } },
        [] (const AlgorithmRun& run)
        {
            // The early pair answers at once.
            EXPECT_TRUE (run.earlyLeft[0] != 0.0f || run.earlyRight[0] != 0.0f);
        });
}

TEST (AlgorithmType0, DecayTimesFollowTheSettingPerBand)
{
    // Bass 1.5 x D below 700 Hz and highs 10^(-18/60) x D above 6 kHz, through one-pole splits.
    // clang-format off
    const BandDecayCase cases[] {
        { 0.5f, 125.0, 1.48, 0.15, 0.15 }, { 0.5f, 2000.0, 1.0, 0.15, 0.15 },
        // At short decays the gentle splits let the slower mid band dominate the top octave.
        { 0.5f, 12000.0, 0.67, 0.15, 0.25 },
        { 2.0f, 125.0, 1.48, 0.15, 0.15 }, { 2.0f, 2000.0, 1.0, 0.15, 0.15 }, { 2.0f, 12000.0, 0.67, 0.15, 0.15 },
        { 8.0f, 125.0, 1.48, 0.15, 0.15 }, { 8.0f, 2000.0, 1.0, 0.15, 0.15 },
        // At long decays the cubic reads' own loss at the top of the band (up to 1 dB per trip at
        // 48 kHz) adds to the filter's and moves the top octave towards 0.5 x D.
        { 8.0f, 12000.0, 0.67, 0.2, 0.15 },
    };
    // clang-format on

    expectDecayTimesPerBand<Smooth> (cases);
}

TEST (AlgorithmType0, DecayTimesHoldAtEverySampleRate)
{
    expectDecayTimesHoldAtEverySampleRate<Smooth>();
}

TEST (AlgorithmType0, MonoInputGivesDecorrelatedTails)
{
    expectMonoInputGivesDecorrelatedTails<Smooth>();
}

TEST (AlgorithmType0, FullScaleNoiseAtTheLongestDecayStaysBounded)
{
    expectFullScaleNoiseAtTheLongestDecayStaysBounded<Smooth> ([] (const std::vector<float>&, double settled)
                                                               { EXPECT_LT (settled, 1.0); });
}

TEST (AlgorithmType0, NothingIsAllocatedWhileProcessing)
{
    expectNothingIsAllocatedWhileProcessing<Smooth> (1.3f, 107);
}

TEST (AlgorithmType0, SizeAndProgramRetuneTheLines)
{
    constexpr double fs = 48000.0;
    AlgorithmType0 algorithm;
    loadLikeTheBank<Smooth> (algorithm, fs);

    // The SMOOTH voicing at size 1.
    EXPECT_FLOAT_EQ (algorithm.getLineLength (0), 54.7f * 48.0f);
    EXPECT_FLOAT_EQ (algorithm.getLineLength (7), 149.3f * 48.0f);
    EXPECT_NEAR (algorithm.getInputAllpassBaseLength (1, 0), 2.73 * 2.7 * 48.0, 0.01);

    // Within max (2 samples, 0.25 %) nothing moves; beyond it the lines glide for 100 ms.
    algorithm.setSize (1.0005f, false);
    EXPECT_FALSE (algorithm.isLineGliding (0));
    algorithm.setSize (1.1f, false);
    EXPECT_TRUE (algorithm.isLineGliding (0));
    EXPECT_FLOAT_EQ (algorithm.getLineLength (0), 1.1f * 54.7f * 48.0f);
    runSilence (algorithm, 4790, engineControls (2.0f));
    EXPECT_TRUE (algorithm.isLineGliding (0));
    runSilence (algorithm, 20, engineControls (2.0f));
    EXPECT_FALSE (algorithm.isLineGliding (0));

    // A negative size collapses the lines but leaves the allpasses; a size that is not a number
    // changes nothing.
    const float allpassBefore = algorithm.getInputAllpassBaseLength (0, 3);
    algorithm.setSize (-1.0f, true);
    EXPECT_EQ (algorithm.getLineLength (3), 1.0f);
    EXPECT_EQ (algorithm.getInputAllpassBaseLength (0, 3), allpassBefore);
    algorithm.setProgram (6, 1.0f);
    algorithm.setSize (std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_FLOAT_EQ (algorithm.getLineLength (0), 54.7f * 48.0f);

    // Ids without a voicing of their own play the default one.
    for (const int id : { 0, 12, 500 })
    {
        algorithm.setProgram (id, 1.0f);
        EXPECT_FLOAT_EQ (algorithm.getLineLength (0), 51.1f * 48.0f) << id;
    }
}

//==============================================================================
// Faults of the original design, mended.

TEST (AlgorithmType0, OutputAllpassRecoversFromAnOverflow)
{
    // A huge low-frequency signal overflows the allpass state. It must come back: a state that
    // stayed infinite would turn every later output into a flushed 0.
    float state = 0.0f;
    bool overflowed = false;

    for (int n = 0; n < 50; ++n)
        overflowed |= AlgorithmType0::outputAllpassStep (state, 3.0e38f, 0.82f) == 0.0f || state == 0.0f;

    EXPECT_TRUE (overflowed);
    EXPECT_TRUE (std::isfinite (state));

    for (int n = 0; n < 200; ++n)
        AlgorithmType0::outputAllpassStep (state, 0.0f, 0.82f);

    // The impulse response of y = s - g x, s = g y + x: -g, then (1 - g^2) g^(n-1).
    float fresh = 0.0f;
    EXPECT_FLOAT_EQ (AlgorithmType0::outputAllpassStep (state, 1.0f, 0.82f), -0.82f);
    AlgorithmType0::outputAllpassStep (fresh, 1.0f, 0.82f);

    for (int n = 1; n < 20; ++n)
    {
        const float expected = (1.0f - 0.82f * 0.82f) * std::pow (0.82f, (float) (n - 1));
        EXPECT_NEAR (AlgorithmType0::outputAllpassStep (state, 0.0f, 0.82f), expected, 1.0e-6f) << n;
    }
}

TEST (AlgorithmType0, BlocksOnEitherRegisterWidthPlayExactlyAsSampleBySample)
{
    // SMOOTH; input loud enough to drive both saturators past their series; the slowest rate. At
    // 8 kHz and size 0.28, program 10's shortest line (64.7 samples, give or take its modulation) is
    // about as long as the longest blocks.
    expectBlocksPlayAsSampleBySample<AlgorithmType0> ({ { 6, 48000.0, 2.0f, 0.5f, 1.0f },
                                                        { 10, 44100.0, 0.3f, 30.0f, 1.0f },
                                                        { 107, 8000.0, 8.0f, 4.0f, 1.0f },
                                                        { 10, 8000.0, 1.0f, 0.5f, 0.28f } });
}

TEST (AlgorithmType0, ModulationIsTheSameAfterEveryPrepare)
{
    expectModulationIsTheSameAfterEveryPrepare<Smooth>();
}

TEST (AlgorithmType0, TailsEndInExactSilence)
{
    // Recirculating values below audibility are flushed.
    expectTailsEndInExactSilence<Smooth>();
}
