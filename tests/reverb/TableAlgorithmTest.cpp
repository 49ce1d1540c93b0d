/*
 * Checks TableAlgorithm, the reverb that plays room and tank banks from the named program table.
 * The first test derives when the first early and late samples should arrive from a record's
 * parameters, the size and the rate, then compares those times with an impulse run. Most other
 * tests hand banks and rates to shared helpers that check silence, decay, finiteness, bank changes
 * and allocation. Direct tests pin how bank ids clamp to records, how negative and NaN sizes are
 * handled and how a size change glides. The last two tests feed ReverbTapLine and GlideDelayLine
 * the same noise as a reference line and require bit-identical reads.
 */
#include "reverb/TableAlgorithm.h"
#include "reverb/AlgorithmTestSupport.h"
#include "reverb/BankTypeChecks.h"
#include "reverb/GlideDelayLine.h"
#include "reverb/ReverbDelayLine.h"
#include "reverb/ReverbProgramTable.h"
#include "reverb/ReverbTapLine.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace
{
using zel::TableAlgorithm;
using zel::test::engineControls;

// Type numbers passed to the shared helpers; the banks these tests give to room run from 493 to
// 556, and those given to tank run from 557 to 620.
constexpr int roomType = 8;
constexpr int tankType = 9;

// Maps a bank id to its table entry by its offset from the first named id, with no bounds check,
// so callers pass only ids inside the named range.
const zel::NamedReverbProgram& record (int bankId)
{
    return zel::namedReverbPrograms[(size_t) (bankId - zel::ReverbProgramRange::firstNamed)];
}

// Returns the index of the first sample that is not exactly zero, or -1 when every sample is zero
// or the vector is empty; for {0, 0, 0.5} it returns 2.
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

    // Covers both types at sizes 0.35, 1 and 1.55, so the expected times must scale with size.
    const Case cases[] { { 493, 1.0f }, { 493, 0.35f }, { 556, 1.55f }, { 530, 1.0f },
                         { 557, 1.0f }, { 561, 0.35f }, { 620, 1.55f }, { 600, 1.0f } };

    for (const auto& c : cases)
    {
        constexpr double fs = 48000.0;
        const auto& p = record (c.bankId).params;
        // The constructor's tank flag must agree with the bank, because the expected late time
        // uses a different factor for each type.
        const bool tank = c.bankId >= 557;
        TableAlgorithm reverb (tank);
        reverb.prepare (fs);
        reverb.loadRecord (c.bankId, c.size);
        reverb.reset();

        auto controls = engineControls (2.0f);
        // Sets modulation depth to zero so the arrivals are compared against fixed lengths.
        controls.modDepth = 0.0f;
        // The line time in ms is the record's first parameter scaled by size; the tap and line
        // times below are fractions of it, converted to samples with 0.001 × fs.
        const double lineMs = c.size * p[0];
        const double firstTap = lineMs * p[10] * 0.041 * 0.001 * fs;
        // Worked example: a record with p[0] of 20 ms at size 0.35 and 48 kHz gives lineMs 7 and a
        // room shortestLine of 0.619 × 7 × 48 ≈ 207.98 samples, so the run is 307 samples long and
        // the first late sample is expected near 206.
        const double shortestLine = (tank ? 0.913 : 0.619) * lineMs * 0.001 * fs;
        // On the left alone: a mono input would cancel in line 0, whose two injections have opposite
        // signs.
        const auto run = zel::test::runAlgorithm (reverb, (int) shortestLine + 100, controls,
                                                  [] (int n, float& l, float&) { l = n == 0 ? 1.0f : 0.0f; });

        // The linear tap answers at its whole delay; the cubic line read one sample before its length.
        EXPECT_NEAR (firstNonZero (run.earlyLeft), std::floor (firstTap), 2.0) << c.bankId << " at size " << c.size;
        // Each expectation allows two samples either side of the computed index.
        EXPECT_NEAR (firstNonZero (run.earlyRight), std::floor (firstTap), 2.0) << c.bankId << " at size " << c.size;
        EXPECT_NEAR ((double) run.firstLateSample(), std::floor (shortestLine) - 1.0, 2.0)
            << c.bankId << " at size " << c.size;
    }
}

TEST (TableAlgorithm, SilenceGivesExactZeros)
{
    // Uses the first, a middle and the last bank of each type.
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
    // At 192 kHz each type runs alone, on the bank with its longest lines.
    zel::test::expectNoiseThenSilenceStaysFinite (zel::test::TypeInASet { roomType }, { { 192000.0, 200.0f, 556 } });
    zel::test::expectNoiseThenSilenceStaysFinite (zel::test::TypeInASet { tankType }, { { 192000.0, 200.0f, 620 } });
}

TEST (TableAlgorithm, LateDecayFollowsTheDecayTime)
{
    // Checks decay times of one and four seconds on the first, a middle and the last bank of each
    // type.
    zel::test::expectLateT60FollowsTheDecay (zel::test::TypeInASet { roomType },
                                             zel::test::atOneAndFourSeconds ({ 493, 530, 556 }));
    zel::test::expectLateT60FollowsTheDecay (zel::test::TypeInASet { tankType },
                                             zel::test::atOneAndFourSeconds ({ 557, 590, 620 }));
}

// Each entry is a bank change with its expected hold in ms. The change into room bank 493 expects
// 13.94 × 1.4 + 30 = 49.516, and the change into tank bank 557 expects 38.54 × 1.4 + 30 = 83.956.
// The last two entries leave tank banks, with holds of 110 and 40 ms given outright.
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

    // Banks 493, 600 and 620 land on records 0, 107 and 127, their offsets from 493. Bank 700,
    // above the range, is expected on the last record, and bank 12, below it, on the first.
    for (const auto c : { Case { 493, 0 }, Case { 600, 107 }, Case { 620, 127 }, Case { 700, 127 }, Case { 12, 0 } })
    {
        TableAlgorithm reverb (true);
        reverb.prepare (48000.0);
        reverb.loadRecord (c.bankId, 1.0f);
        // Comparing addresses rather than contents proves which table entry the program refers to.
        EXPECT_EQ (&reverb.getProgram(), &zel::namedReverbPrograms[(size_t) c.recordIndex]) << c.bankId;
    }
}

TEST (TableAlgorithm, NegativeAndNotANumberSizesKeepEveryLengthANumber)
{
    for (const bool tank : { false, true })
    {
        TableAlgorithm reverb (tank);
        reverb.prepare (48000.0);
        // A negative size is accepted and stored, as the later getSize check shows, and the
        // lengths it yields must still be finite.
        reverb.loadRecord (tank ? 600 : 530, -1.0f);
        reverb.reset();

        // Checks both input allpasses, every line of the type (eight for room, two for tank) and
        // every tap delay.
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
        // Offers NaN on both the false and the true path of setSize; neither may replace the
        // stored size, which stays at -1.
        reverb.setSize (std::numeric_limits<float>::quiet_NaN(), false);
        reverb.setSize (std::numeric_limits<float>::quiet_NaN(), true);
        EXPECT_TRUE (lengthsAreNumbers()) << tank;
        EXPECT_EQ (reverb.getSize(), -1.0f);

        // Full-scale noise on both channels at the negative size must give only finite output.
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
        // Resets so that energy left over from the noise run can't pass as the impulse's late
        // response.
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

    // Setting the size already in force starts no glide.
    reverb.setSize (1.0f, false);
    EXPECT_FALSE (reverb.getLine (0).isGliding());

    reverb.setSize (1.3f, false);
    EXPECT_TRUE (reverb.getLine (0).isGliding());
    // During the glide the old length is kept, while the current length jumps to 1.3 times it.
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
        // The retune loads a different bank of the same type at size 0.8 inside the allocation
        // check.
        zel::test::expectProcessingAndRetuningDoNotAllocate (
            reverb, [tank] (TableAlgorithm& r) { r.loadRecord (tank ? 610 : 540, 0.8f); });
    }
}

TEST (TableAlgorithm, TapLineReadsAsTheDelayLineThroughFillingWrapsAndClears)
{
    // Short lines so that the reads wrap often; taps from the newest sample to the longest read.
    constexpr int size = 37;
    // The delays have whole parts from 1 to 33 and fractions of 0, 0.75, 0.5, 0.125 and 0.999, all
    // under the line size of 37.
    const float delays[] { 1.0f, 1.75f, 9.5f, 20.125f, 33.999f };
    std::array<zel::ReverbTapLine::Tap, std::size (delays)> taps;

    for (size_t k = 0; k < taps.size(); ++k)
        taps[k] = { (int) delays[k], delays[k] - (float) (int) delays[k] };

    zel::ReverbTapLine line;
    zel::ReverbDelayLine reference;
    line.resize (size);
    reference.resize (size);
    zel::test::WhiteNoise noise (11u);
    int mismatches = 0;

    // 400 samples wrap the 37-sample lines more than ten times, and the clear at sample 150 tests
    // refilling from empty.
    for (int n = 0; n < 400; ++n)
    {
        // Cleared mid-run, and fed values the lines must not store.
        if (n == 150)
        {
            line.clear();
            reference.clear();
        }

        float x = noise.next();

        // NaN arrives at samples 7, 60, 113 and so on, and 1e-35 at samples 5, 66, 127 and so on.
        if (n % 53 == 7)
            x = std::numeric_limits<float>::quiet_NaN();
        else if (n % 61 == 5)
            x = 1.0e-35f;

        line.write (x);
        reference.write (x);

        float read[taps.size()];
        line.readLinear (taps, size - 4, read);

        for (size_t k = 0; k < taps.size(); ++k)
        {
            const float expected = reference.readLinear (delays[k]);
            // The comparison is exact, so any rounding difference counts as a mismatch. A NaN read
            // also counts, since NaN never equals NaN, so neither line may let the NaN inputs
            // through.
            mismatches += read[k] == expected ? 0 : 1;
        }
    }

    EXPECT_EQ (mismatches, 0);
}

TEST (TableAlgorithm, LengthReadsMatchGlideReadsThroughGlidesAndResizes)
{
    // Both lines get the same writes and length changes. The tested line is read through
    // glideReadAtLength and through cubic point gathering, and the reference through glideRead.
    zel::GlideDelayLine line, reference;
    zel::test::WhiteNoise noise (12u);
    int mismatches = 0;

    for (auto* l : { &line, &reference })
    {
        l->resize (64);
        // Both lines start at 10.3 samples, set at once, so the first reads are steady.
        l->setLength (10.3f, 48000.0, true);
    }

    for (int n = 0; n < 12000; ++n)
    {
        // A glide, one waiting behind it, a jump, and a length beyond the line.
        for (const auto& [at, length, immediate] :
             { std::tuple { 100, 30.7f, false }, std::tuple { 200, 5.0f, false }, std::tuple { 10000, 2.5f, true },
               std::tuple { 11000, 500.0f, true } })
            if (n == at)
            {
                line.setLength (length, 48000.0, immediate);
                reference.setLength (length, 48000.0, immediate);
            }

        const float x = noise.next();
        line.write (x);
        reference.write (x);
        float p0, p1, p2, p3, t;
        // Steadiness is taken before the reads, so the cubic check runs only on samples where the
        // line was not gliding.
        const bool steady = ! line.isGliding();
        // Gathers the four points and the fraction at offset 0.25; Catmull-Rom then combines them
        // into one value.
        line.steadyCubicPoints (0.25f, p0, p1, p2, p3, t);
        const float lanes = zel::ReverbDelayLine::catmullRom (p0, p1, p2, p3, t);
        const float atLength = line.glideReadAtLength();
        const float expected = reference.glideRead (0.0f);
        mismatches += atLength == expected ? 0 : 1;

        // The gathered points of a steady line interpolate as its read at the same offset.
        if (steady)
        {
            // Reads from a copy, so whatever glideRead changes stays out of the reference's read
            // at offset 0 on the next sample.
            zel::GlideDelayLine probe = reference;
            mismatches += lanes == probe.glideRead (0.25f) ? 0 : 1;
        }
    }

    EXPECT_EQ (mismatches, 0);
}
