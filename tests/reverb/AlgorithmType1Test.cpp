#include "reverb/AlgorithmType1.h"
#include "reverb/AlgorithmTestSupport.h"
#include "reverb/AlgorithmType1Tables.h"
#include "reverb/ReverbProgramTable.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using zel::AlgorithmType1;
using namespace zel::test;

/** The bank id of the DENSE reverb style, which the delay engine plays at size 170 %. */
constexpr int denseBankId = 18;
constexpr float denseSizePercent = 170.0f;

/** Prepared and loaded as the bank's set does it: prepare, setProgram with the set's size factor
    (times the program's size scale), reset. */
void loadLikeTheBank (AlgorithmType1& algorithm, double sampleRate, float sizePercent = denseSizePercent)
{
    algorithm.prepare (sampleRate);
    algorithm.setProgram (zel::getBaseProgramId (denseBankId), typeSizeFor (denseBankId, sizePercent));
    algorithm.reset();
}

zel::AlgorithmControls denseControls (float decaySeconds)
{
    return engineControls (decaySeconds, denseSizePercent);
}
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
    AlgorithmType1 algorithm;
    loadLikeTheBank (algorithm, 48000.0);
    const auto controls = denseControls (2.0f);

    EXPECT_TRUE (runSilence (algorithm, 24000, controls).allZero());

    // A ringing network is silent after reset, and the voicing survives it.
    runImpulse (algorithm, 12000, controls);
    algorithm.reset();
    EXPECT_TRUE (runSilence (algorithm, 24000, controls).allZero());
    EXPECT_GT (sumOfSquares (runImpulse (algorithm, 6000, controls).lateLeft, 0, 6000), 0.0);
}

TEST (AlgorithmType1, LateOutputsWaitForTheShortestLine)
{
    struct Case
    {
        double sampleRate;
        float sizePercent;
        size_t firstSample;
    };

    // The DENSE program's shortest line is 62.3 ms long at size 1; the engine plays it at 170 %,
    // a size factor of 1.4312.
    const Case cases[] { { 48000.0, 170.0f, 4280 }, { 96000.0, 170.0f, 8560 }, { 48000.0, 100.0f, 2990 } };

    for (const auto& c : cases)
    {
        AlgorithmType1 algorithm;
        loadLikeTheBank (algorithm, c.sampleRate, c.sizePercent);
        const auto run = runImpulse (algorithm, (int) c.firstSample + 200, denseControls (2.0f));
        const double tolerance = 4.0 * c.sampleRate / 48000.0;
        EXPECT_NEAR ((double) run.firstLateSample(), (double) c.firstSample, tolerance)
            << c.sampleRate << " Hz, size " << c.sizePercent << " %";

        // The early pair answers at once.
        EXPECT_NE (run.earlyLeft[0], 0.0f);
        EXPECT_NE (run.earlyRight[0], 0.0f);
    }
}

TEST (AlgorithmType1, DecayTimesFollowTheSettingPerBand)
{
    constexpr double fs = 48000.0;

    struct Case
    {
        float decay;
        double centreHz;
        double ratio; // expected T60 / decay
        double below, above; // tolerated relative error
    };

    // Bass 1.5 x D below 700 Hz and highs 10^(-18/60) x D above 6 kHz, through one-pole splits.
    // The top octave at 0.5 s is checked against the mid octave below.
    // clang-format off
    const Case cases[] {
        { 0.5f, 125.0, 1.48, 0.15, 0.15 }, { 0.5f, 2000.0, 1.0, 0.15, 0.15 },
        { 2.0f, 125.0, 1.48, 0.15, 0.15 }, { 2.0f, 2000.0, 1.0, 0.15, 0.15 }, { 2.0f, 12000.0, 0.67, 0.15, 0.15 },
        { 8.0f, 125.0, 1.48, 0.15, 0.15 }, { 8.0f, 2000.0, 1.0, 0.15, 0.15 }, { 8.0f, 12000.0, 0.67, 0.15, 0.15 },
    };
    // clang-format on

    float renderedDecay = -1.0f;
    double fitEndDb = -25.0;
    AlgorithmRun ir;

    for (const auto& c : cases)
    {
        if (c.decay != renderedDecay)
        {
            AlgorithmType1 algorithm;
            loadLikeTheBank (algorithm, fs);

            // T30 where it is cheap, T20 for the longest decay to keep the run short; either way
            // long enough for the slowest band (the bass) to fall well below the end of the fit.
            fitEndDb = c.decay < 4.0f ? -35.0 : -25.0;
            const float lengthPerT60 = c.decay < 4.0f ? 0.9f : 0.6f;
            ir = runImpulse (algorithm, (int) ((1.48f * c.decay * lengthPerT60 + 0.4f) * fs), denseControls (c.decay),
                             0.25f);
            renderedDecay = c.decay;

            if (c.decay < 1.0f)
            {
                // The diffuser's own ring-out (four allpasses, each dying in a quarter of the
                // decay) outlasts the loop's top octave at short decays; it must not ring longer
                // than the middle.
                EXPECT_LE (octaveBandT60 (ir.lateLeft, fs, 12000.0, fitEndDb),
                           1.05 * octaveBandT60 (ir.lateLeft, fs, 2000.0, fitEndDb));
            }
        }

        const double t60 = octaveBandT60 (ir.lateLeft, fs, c.centreHz, fitEndDb);
        EXPECT_GE (t60, c.ratio * c.decay * (1.0 - c.below)) << "decay " << c.decay << " s, octave " << c.centreHz;
        EXPECT_LE (t60, c.ratio * c.decay * (1.0 + c.above)) << "decay " << c.decay << " s, octave " << c.centreHz;
    }
}

TEST (AlgorithmType1, DecayTimesHoldAtEverySampleRate)
{
    constexpr float decay = 1.0f;
    const double centres[] { 125.0, 2000.0, 12000.0 };

    const auto measure = [&] (double fs)
    {
        AlgorithmType1 algorithm;
        loadLikeTheBank (algorithm, fs);
        const auto ir = runImpulse (algorithm, (int) (1.3 * fs), denseControls (decay), 0.25f);
        std::vector<double> t60;

        for (const double centre : centres)
            t60.push_back (octaveBandT60 (ir.lateLeft, fs, centre));

        return t60;
    };

    const auto reference = measure (48000.0);

    for (const double fs : { 44100.0, 96000.0, 192000.0 })
    {
        const auto t60 = measure (fs);

        for (size_t band = 0; band < t60.size(); ++band)
            EXPECT_NEAR (t60[band], reference[band], 0.1 * reference[band]) << fs << " Hz, octave " << centres[band];
    }
}

TEST (AlgorithmType1, MonoInputGivesDecorrelatedTails)
{
    constexpr double fs = 48000.0;
    AlgorithmType1 algorithm;
    loadLikeTheBank (algorithm, fs);
    const auto ir = runImpulse (algorithm, (int) fs, denseControls (2.0f));
    EXPECT_LT (std::abs (correlation (ir.lateLeft, ir.lateRight, (size_t) (0.1 * fs), (size_t) fs)), 0.5);

    // The two diffuser chains differ in sign and length, so even the early pair splits.
    EXPECT_LT (std::abs (correlation (ir.earlyLeft, ir.earlyRight, 0, (size_t) (0.1 * fs))), 0.9);
}

TEST (AlgorithmType1, FullScaleNoiseAtTheLongestDecayStaysBounded)
{
    constexpr double fs = 48000.0;
    AlgorithmType1 algorithm;
    loadLikeTheBank (algorithm, fs);
    WhiteNoise noise (7u);
    const auto run = runAlgorithm (algorithm, (int) (4.0 * fs), denseControls (40.0f),
                                   [&noise] (int, float& l, float& r)
                                   {
                                       l = noise.next();
                                       r = noise.next();
                                   });

    ASSERT_TRUE (run.allFinite());

    for (const auto* channel : { &run.lateLeft, &run.lateRight })
    {
        const double settled = rms (*channel, (size_t) (1.0 * fs), (size_t) (2.0 * fs));
        EXPECT_LE (rms (*channel, (size_t) (3.0 * fs), (size_t) (4.0 * fs)), 1.05 * settled);

        // The loop quantiser limits every loud line sample to +-1.
        for (const float x : *channel)
            ASSERT_LE (std::abs (x), 2.0f * 1.1f * 1.2f);
    }
}

TEST (AlgorithmType1, NothingIsAllocatedWhileProcessing)
{
    AlgorithmType1 algorithm;
    loadLikeTheBank (algorithm, 48000.0);
    WhiteNoise noise (11u);
    auto controls = denseControls (3.0f);

    ScopedAllocationCounter counter;
    const auto feed = [&] (int numSamples)
    {
        for (int n = 0; n < numSamples; ++n)
            algorithm.process (noise.next(), noise.next(), controls);
    };

    feed (4800);
    algorithm.setSize (1.1f, false); // glides
    feed (4800);
    algorithm.setProgram (20, 0.8f); // a program change inside the bank's crossfade
    controls.decaySeconds = 0.2f; // the diffuser allpasses shorten with a crossfade
    feed (9600);
    algorithm.setNamedProgram (true);
    algorithm.reset();
    feed (4800);
    EXPECT_EQ (counter.allocations(), 0u);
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
    // The random part of the line modulation starts from a fixed seed, however often the type was
    // prepared before.
    auto controls = denseControls (2.0f);
    controls.modDepth = 1.0f;

    AlgorithmType1 once;
    loadLikeTheBank (once, 48000.0);
    const auto reference = runImpulse (once, 24000, controls);

    for (const int earlierPrepares : { 1, 2 })
    {
        AlgorithmType1 again;

        for (int k = 0; k < earlierPrepares; ++k)
            again.prepare (k == 0 ? 44100.0 : 96000.0);

        loadLikeTheBank (again, 48000.0);
        const auto run = runImpulse (again, 24000, controls);
        EXPECT_TRUE (run.lateLeft == reference.lateLeft) << earlierPrepares;
        EXPECT_TRUE (run.lateRight == reference.lateRight) << earlierPrepares;
    }
}

TEST (AlgorithmType1, TailsEndInExactSilence)
{
    // The quantiser leaves quiet samples alone, so without a flush a dying tail would circulate
    // denormals; it must end in exact zeros.
    constexpr double fs = 48000.0;
    AlgorithmType1 algorithm;
    loadLikeTheBank (algorithm, fs);
    const auto run = runImpulse (algorithm, (int) (2.0 * fs), denseControls (0.1f));
    const auto quietFrom = (size_t) (1.75 * fs);

    for (size_t n = quietFrom; n < run.size(); ++n)
        ASSERT_TRUE (run.lateLeft[n] == 0.0f && run.lateRight[n] == 0.0f) << n;
}
