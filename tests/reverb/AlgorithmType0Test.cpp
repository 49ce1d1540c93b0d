#include "reverb/AlgorithmType0.h"
#include "reverb/AlgorithmTestSupport.h"
#include "reverb/AlgorithmType0Tables.h"
#include "reverb/ReverbProgramTable.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using zel::AlgorithmType0;
using namespace zel::test;

/** The bank id of the SMOOTH reverb style. */
constexpr int smoothBankId = 6;

/** Prepared and loaded as the bank's set does it: prepare, setProgram with the set's size factor
    (times the program's size scale), reset. */
void loadLikeTheBank (AlgorithmType0& algorithm, double sampleRate, int bankId = smoothBankId,
                      float sizePercent = 100.0f)
{
    algorithm.prepare (sampleRate);
    algorithm.setProgram (zel::getBaseProgramId (bankId), typeSizeFor (bankId, sizePercent));
    algorithm.reset();
}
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
    AlgorithmType0 algorithm;
    loadLikeTheBank (algorithm, 48000.0);
    const auto controls = engineControls (2.0f);

    EXPECT_TRUE (runSilence (algorithm, 24000, controls).allZero());

    // A ringing network is silent after reset, and the voicing survives it.
    runImpulse (algorithm, 12000, controls);
    algorithm.reset();
    EXPECT_TRUE (runSilence (algorithm, 24000, controls).allZero());
    EXPECT_EQ (algorithm.getLineLength (0), 54.7f * 0.001f * 48000.0f);
    EXPECT_GT (sumOfSquares (runImpulse (algorithm, 6000, controls).lateLeft, 0, 6000), 0.0);
}

TEST (AlgorithmType0, LateOutputsWaitForTheShortestLine)
{
    struct Case
    {
        double sampleRate;
        float sizePercent;
        size_t firstSample;
    };

    // The SMOOTH program's shortest line is 54.7 ms long at size 1.
    const Case cases[] { { 48000.0, 100.0f, 2626 }, { 96000.0, 100.0f, 5251 }, { 48000.0, 25.0f, 1786 } };

    for (const auto& c : cases)
    {
        AlgorithmType0 algorithm;
        loadLikeTheBank (algorithm, c.sampleRate, smoothBankId, c.sizePercent);
        const auto run = runImpulse (algorithm, (int) c.firstSample + 200, engineControls (2.0f));
        const double tolerance = 4.0 * c.sampleRate / 48000.0;
        EXPECT_NEAR ((double) run.firstLateSample(), (double) c.firstSample, tolerance)
            << c.sampleRate << " Hz, size " << c.sizePercent << " %";

        // The early pair answers at once.
        EXPECT_TRUE (run.earlyLeft[0] != 0.0f || run.earlyRight[0] != 0.0f);
    }
}

TEST (AlgorithmType0, DecayTimesFollowTheSettingPerBand)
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
    // clang-format off
    const Case cases[] {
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

    float renderedDecay = -1.0f;
    double fitEndDb = -25.0;
    AlgorithmRun ir;

    for (const auto& c : cases)
    {
        if (c.decay != renderedDecay)
        {
            AlgorithmType0 algorithm;
            loadLikeTheBank (algorithm, fs);

            // T30 where it is cheap, T20 for the longest decay to keep the run short; either way
            // long enough for the slowest band (the bass) to fall well below the end of the fit.
            fitEndDb = c.decay < 4.0f ? -35.0 : -25.0;
            const float lengthPerT60 = c.decay < 4.0f ? 0.9f : 0.6f;
            ir = runImpulse (algorithm, (int) ((1.48f * c.decay * lengthPerT60 + 0.4f) * fs), engineControls (c.decay),
                             0.25f);
            renderedDecay = c.decay;
        }

        const double t60 = octaveBandT60 (ir.lateLeft, fs, c.centreHz, fitEndDb);
        EXPECT_GE (t60, c.ratio * c.decay * (1.0 - c.below)) << "decay " << c.decay << " s, octave " << c.centreHz;
        EXPECT_LE (t60, c.ratio * c.decay * (1.0 + c.above)) << "decay " << c.decay << " s, octave " << c.centreHz;
    }
}

TEST (AlgorithmType0, DecayTimesHoldAtEverySampleRate)
{
    constexpr float decay = 1.0f;
    const double centres[] { 125.0, 2000.0, 12000.0 };

    const auto measure = [&] (double fs)
    {
        AlgorithmType0 algorithm;
        loadLikeTheBank (algorithm, fs);
        const auto ir = runImpulse (algorithm, (int) (1.3 * fs), engineControls (decay), 0.25f);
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

TEST (AlgorithmType0, MonoInputGivesDecorrelatedTails)
{
    constexpr double fs = 48000.0;
    AlgorithmType0 algorithm;
    loadLikeTheBank (algorithm, fs);
    const auto ir = runImpulse (algorithm, (int) fs, engineControls (2.0f));
    EXPECT_LT (std::abs (correlation (ir.lateLeft, ir.lateRight, (size_t) (0.1 * fs), (size_t) fs)), 0.5);
}

TEST (AlgorithmType0, FullScaleNoiseAtTheLongestDecayStaysBounded)
{
    constexpr double fs = 48000.0;
    AlgorithmType0 algorithm;
    loadLikeTheBank (algorithm, fs);
    WhiteNoise noise (7u);
    const auto run = runAlgorithm (algorithm, (int) (4.0 * fs), engineControls (40.0f),
                                   [&noise] (int, float& l, float& r)
                                   {
                                       l = noise.next();
                                       r = noise.next();
                                   });

    ASSERT_TRUE (run.allFinite());

    // The tail has built up by the second second; from then on its level holds.
    for (const auto* channel : { &run.lateLeft, &run.lateRight })
    {
        const double settled = rms (*channel, (size_t) (1.0 * fs), (size_t) (2.0 * fs));
        EXPECT_LE (rms (*channel, (size_t) (3.0 * fs), (size_t) (4.0 * fs)), 1.05 * settled);
        EXPECT_LT (settled, 1.0);
    }
}

TEST (AlgorithmType0, NothingIsAllocatedWhileProcessing)
{
    AlgorithmType0 algorithm;
    loadLikeTheBank (algorithm, 48000.0);
    WhiteNoise noise (11u);
    auto controls = engineControls (3.0f);

    ScopedAllocationCounter counter;
    const auto feed = [&] (int numSamples)
    {
        for (int n = 0; n < numSamples; ++n)
            algorithm.process (noise.next(), noise.next(), controls);
    };

    feed (4800);
    algorithm.setSize (1.3f, false); // glides
    feed (4800);
    algorithm.setProgram (107, 0.8f); // a program change inside the bank's crossfade
    controls.decaySeconds = 0.2f; // the input allpasses shorten with a crossfade
    feed (9600);
    algorithm.setNamedProgram (true);
    algorithm.reset();
    feed (4800);
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (AlgorithmType0, SizeAndProgramRetuneTheLines)
{
    constexpr double fs = 48000.0;
    AlgorithmType0 algorithm;
    loadLikeTheBank (algorithm, fs);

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

TEST (AlgorithmType0, ModulationIsTheSameAfterEveryPrepare)
{
    // The random part of the line modulation starts from a fixed seed, however often the type was
    // prepared before (the bank prepares again on every rate or block-size change).
    auto controls = engineControls (2.0f);
    controls.modDepth = 1.0f;

    AlgorithmType0 once;
    loadLikeTheBank (once, 48000.0);
    const auto reference = runImpulse (once, 24000, controls);

    for (const int earlierPrepares : { 1, 2 })
    {
        AlgorithmType0 again;

        for (int k = 0; k < earlierPrepares; ++k)
            again.prepare (k == 0 ? 44100.0 : 96000.0);

        loadLikeTheBank (again, 48000.0);
        const auto run = runImpulse (again, 24000, controls);
        EXPECT_TRUE (run.lateLeft == reference.lateLeft) << earlierPrepares;
        EXPECT_TRUE (run.lateRight == reference.lateRight) << earlierPrepares;
    }
}

TEST (AlgorithmType0, TailsEndInExactSilence)
{
    // Recirculating values below audibility are flushed, so a dying tail ends in exact zeros
    // instead of circulating denormals (which would slow the audio thread down).
    constexpr double fs = 48000.0;
    AlgorithmType0 algorithm;
    loadLikeTheBank (algorithm, fs);
    const auto run = runImpulse (algorithm, (int) (2.0 * fs), engineControls (0.1f));
    const auto quietFrom = (size_t) (1.75 * fs);

    for (size_t n = quietFrom; n < run.size(); ++n)
        ASSERT_TRUE (run.lateLeft[n] == 0.0f && run.lateRight[n] == 0.0f) << n;
}
