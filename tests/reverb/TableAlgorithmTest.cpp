#include "reverb/TableAlgorithm.h"
#include "reverb/AlgorithmTestSupport.h"
#include "reverb/BankTypeChecks.h"
#include "reverb/ReverbProgramTable.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using zel::TableAlgorithm;
using zel::test::engineControls;

constexpr int roomType = 8;
constexpr int tankType = 9;

const zel::NamedReverbProgram& record (int bankId)
{
    return zel::namedReverbPrograms[(size_t) (bankId - zel::ReverbProgramRange::firstNamed)];
}

int firstNonZero (const std::vector<float>& x)
{
    const auto it = std::find_if (x.begin(), x.end(), [] (float v) { return v != 0.0f; });
    return it == x.end() ? -1 : (int) (it - x.begin());
}
} // namespace

//==============================================================================
TEST (TableAlgorithm, FirstEarlyAndLateArrivalsLandOnTheTapAndLineTimes)
{
    struct Case
    {
        int bankId;
        float size;
    };

    const Case cases[] { { 493, 1.0f }, { 493, 0.35f }, { 556, 1.55f }, { 530, 1.0f },
                         { 557, 1.0f }, { 561, 0.35f }, { 620, 1.55f }, { 600, 1.0f } };

    for (const auto& c : cases)
    {
        constexpr double fs = 48000.0;
        const auto& p = record (c.bankId).params;
        const bool tank = c.bankId >= 557;
        TableAlgorithm reverb (tank);
        reverb.prepare (fs);
        reverb.loadRecord (c.bankId, c.size);
        reverb.reset();

        auto controls = engineControls (2.0f);
        controls.modDepth = 0.0f;
        const double lineMs = c.size * p[0];
        const double firstTap = lineMs * p[10] * 0.041 * 0.001 * fs;
        const double shortestLine = (tank ? 0.913 : 0.619) * lineMs * 0.001 * fs;
        // On the left alone: a mono input would cancel in line 0, whose two injections have opposite
        // signs.
        const auto run = zel::test::runAlgorithm (reverb, (int) shortestLine + 100, controls,
                                                  [] (int n, float& l, float&) { l = n == 0 ? 1.0f : 0.0f; });

        // The linear tap answers at its whole delay; the cubic line read one sample before its length.
        EXPECT_NEAR (firstNonZero (run.earlyLeft), std::floor (firstTap), 2.0) << c.bankId << " at size " << c.size;
        EXPECT_NEAR (firstNonZero (run.earlyRight), std::floor (firstTap), 2.0) << c.bankId << " at size " << c.size;
        EXPECT_NEAR ((double) run.firstLateSample(), std::floor (shortestLine) - 1.0, 2.0)
            << c.bankId << " at size " << c.size;
    }
}

TEST (TableAlgorithm, SilenceGivesExactZeros)
{
    zel::test::expectSilenceGivesExactZeros (zel::test::TypeInASet { roomType }, { 493, 530, 556 });
    zel::test::expectSilenceGivesExactZeros (zel::test::TypeInASet { tankType }, { 557, 590, 620 });
}

TEST (TableAlgorithm, EveryRoomProgramPlaysChangesAndDecays)
{
    zel::test::expectEveryProgramPlaysChangesAndDecays (roomType);
}

TEST (TableAlgorithm, EveryTankProgramPlaysChangesAndDecays)
{
    zel::test::expectEveryProgramPlaysChangesAndDecays (tankType);
}

// One run per rate and type, each size at least once; 556 and 620 have the longest lines, 521 and
// 561 to 564 a saturating loop.
TEST (TableAlgorithm, FullScaleNoiseThenSilenceStaysFiniteUpTo96kHz)
{
    zel::test::expectNoiseThenSilenceStaysFinite (
        zel::test::TypeInASet { roomType },
        { { 44100.0, 100.0f, 521 }, { 48000.0, 10.0f, 556 }, { 96000.0, 200.0f, 530 } });
    zel::test::expectNoiseThenSilenceStaysFinite (
        zel::test::TypeInASet { tankType },
        { { 44100.0, 200.0f, 561 }, { 48000.0, 100.0f, 564 }, { 96000.0, 10.0f, 590 } });
}

TEST (TableAlgorithm, FullScaleNoiseThenSilenceStaysFiniteAt192kHz)
{
    zel::test::expectNoiseThenSilenceStaysFinite (zel::test::TypeInASet { roomType }, { { 192000.0, 200.0f, 556 } });
    zel::test::expectNoiseThenSilenceStaysFinite (zel::test::TypeInASet { tankType }, { { 192000.0, 200.0f, 620 } });
}

TEST (TableAlgorithm, LateDecayFollowsTheDecayTime)
{
    zel::test::expectLateT60FollowsTheDecay (zel::test::TypeInASet { roomType },
                                             zel::test::atOneAndFourSeconds ({ 493, 530, 556 }));
    zel::test::expectLateT60FollowsTheDecay (zel::test::TypeInASet { tankType },
                                             zel::test::atOneAndFourSeconds ({ 557, 590, 620 }));
}

TEST (TableAlgorithm, BankChangesToAndFromTheTypesHoldThenFade)
{
    // Room and tank programs hold for 1.4 times their line time plus 30 ms.
    zel::test::expectChangesHoldThenFade (
        { { 6, 493, 13.94 * 1.4 + 30.0 }, { 493, 557, 38.54 * 1.4 + 30.0 }, { 557, 93, 110.0 }, { 620, 80, 40.0 } });
}

TEST (TableAlgorithm, RecordIndexIsLimitedToTheRoomAndTankRecords)
{
    struct Case
    {
        int bankId;
        int recordIndex;
    };

    for (const auto c : { Case { 493, 0 }, Case { 600, 107 }, Case { 620, 127 }, Case { 700, 127 }, Case { 12, 0 } })
    {
        TableAlgorithm reverb (true);
        reverb.prepare (48000.0);
        reverb.loadRecord (c.bankId, 1.0f);
        EXPECT_EQ (&reverb.getProgram(), &zel::namedReverbPrograms[(size_t) c.recordIndex]) << c.bankId;
    }
}

TEST (TableAlgorithm, NegativeAndNotANumberSizesKeepEveryLengthANumber)
{
    for (const bool tank : { false, true })
    {
        TableAlgorithm reverb (tank);
        reverb.prepare (48000.0);
        reverb.loadRecord (tank ? 600 : 530, -1.0f);
        reverb.reset();

        const auto lengthsAreNumbers = [&]
        {
            bool ok = std::isfinite (reverb.getInputAllpass (0).maxLength)
                && std::isfinite (reverb.getInputAllpass (1).maxLength);

            for (int i = 0; i < (tank ? 2 : 8); ++i)
                ok = ok && std::isfinite (reverb.getLine (i).getCurrentLength());

            for (int k = 0; k < TableAlgorithm::numTaps; ++k)
                ok = ok && std::isfinite (reverb.getTapDelay (k));

            return ok;
        };

        EXPECT_TRUE (lengthsAreNumbers()) << tank;
        reverb.setSize (std::numeric_limits<float>::quiet_NaN(), false);
        reverb.setSize (std::numeric_limits<float>::quiet_NaN(), true);
        EXPECT_TRUE (lengthsAreNumbers()) << tank;
        EXPECT_EQ (reverb.getSize(), -1.0f);

        zel::test::WhiteNoise noise (6u);
        const auto run = zel::test::runAlgorithm (reverb, 4800, engineControls (2.0f),
                                                  [&noise] (int, float& l, float& r)
                                                  {
                                                      l = noise.next();
                                                      r = noise.next();
                                                  });
        EXPECT_TRUE (run.allFinite()) << tank;

        // Back to a real size, the program plays again.
        reverb.setSize (1.0f, true);
        reverb.reset();
        const auto ir = zel::test::runImpulse (reverb, 12000, engineControls (2.0f));
        EXPECT_GT (zel::test::sumOfSquares (ir.lateLeft, 0, ir.size()), 0.0) << tank;
    }
}

TEST (TableAlgorithm, SizeChangesGlideAndTheSameSizeChangesNothing)
{
    TableAlgorithm reverb (false);
    reverb.prepare (48000.0);
    reverb.loadRecord (530, 1.0f);
    reverb.reset();
    const float before = reverb.getLine (0).getCurrentLength();
    EXPECT_FLOAT_EQ (before, 0.619f * record (530).params[0] * 48.0f);

    reverb.setSize (1.0f, false);
    EXPECT_FALSE (reverb.getLine (0).isGliding());

    reverb.setSize (1.3f, false);
    EXPECT_TRUE (reverb.getLine (0).isGliding());
    EXPECT_FLOAT_EQ (reverb.getLine (0).getOldLength(), before);
    EXPECT_FLOAT_EQ (reverb.getLine (0).getCurrentLength(), 1.3f * before);

    // The input allpasses follow the square root of the size.
    EXPECT_FLOAT_EQ (reverb.getInputAllpass (1).maxLength, std::sqrt (1.3f) * 4.73f * 48.0f);
}

TEST (TableAlgorithm, ProcessingAndRetuningDoNotAllocate)
{
    for (const bool tank : { false, true })
    {
        SCOPED_TRACE (tank ? "tank" : "room");
        TableAlgorithm reverb (tank);
        reverb.prepare (48000.0);
        reverb.loadRecord (tank ? 560 : 500, 1.0f);
        reverb.reset();
        zel::test::expectProcessingAndRetuningDoNotAllocate (
            reverb, [tank] (TableAlgorithm& r) { r.loadRecord (tank ? 610 : 540, 0.8f); });
    }
}
