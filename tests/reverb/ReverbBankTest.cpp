/*
 * Tests a stereo reverb bank: its lookup tables (calibration gain by program and rate, loudness
 * compensation over decay, per-program EQ, size and shape curves), how it cleans parameters, and
 * how it changes program. A program change is followed through its phases: phase 1 holds the old
 * program while the idle algorithm set already carries the new id, phase 2 crossfades, and then
 * the sets swap and phase 0 returns. Requests that arrive during a fade wait as one pending
 * program. Most behavioural tests run two banks on identical input and demand bit-identical
 * output, against an unchanged reference, a freshly prepared bank after a reset, or the sample
 * path against the block path.
 */
#include "reverb/ReverbBank.h"
#include "reverb/ReverbBankTables.h"
#include "reverb/ReverbProgramTable.h"
#include "support/AllocationCounter.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <tuple>
#include <vector>

namespace
{
using zel::ReverbBank;
using zel::ReverbParameters;

/** A bank prepared at a rate on a program, as the engine prepares it for the product. */
std::unique_ptr<ReverbBank> makeBank (double sampleRate, int bankId, std::uint32_t typeMask = 0b111,
                                      bool modulationUnits = false)
{
    // The type mask, the modulation flag and the parameters are all set before prepare, so prepare
    // loads the program straight away; the test at the calibration check shows no ramp follows.
    auto bank = std::make_unique<ReverbBank>();
    bank->typeMask = typeMask;
    bank->modulationUnitsEnabled = modulationUnits;
    auto p = ReverbParameters::bankDefaults();
    p.programIndex = bankId;
    p.decaySeconds = 4.0f;
    p.mode = 1;
    bank->setParameters (p);
    bank->prepare (sampleRate, 512);
    return bank;
}

// Copies the bank's current parameters and changes only the program, so a request differs from the
// running state in that field alone.
ReverbParameters withProgram (const ReverbBank& bank, int bankId)
{
    auto p = bank.getParameters();
    p.programIndex = bankId;
    return p;
}

struct Run
{
    std::vector<float> left, right;
};

// Each sample draws two noise values, left then right, both halved; two runs match only if their
// generators start from the same seed and are drawn the same number of times.
Run runNoise (ReverbBank& bank, int numSamples, zel::test::WhiteNoise& noise)
{
    Run run;

    for (int n = 0; n < numSamples; ++n)
    {
        const float l = 0.5f * noise.next(), r = 0.5f * noise.next();
        const auto [a, b] = bank.processSample (l, r);
        run.left.push_back (a);
        run.right.push_back (b);
    }

    return run;
}

// The 0.0 start makes std::accumulate sum in double, not float.
double tableSum (const std::array<float, 20>& row)
{
    return std::accumulate (row.begin(), row.end(), 0.0);
}
} // namespace

//==============================================================================
TEST (ReverbBankTables, CalibrationGainByProgramAndRate)
{
    // Tabled cells are compared exactly with EXPECT_EQ, so any change to a stored cell breaks
    // these lines.
    EXPECT_EQ (zel::calibrationGain (6, 1, 48000.0), 1.2065908f);
    EXPECT_EQ (zel::calibrationGain (35, 0, 96000.0), 1.8211008f);
    EXPECT_EQ (zel::calibrationGain (34, 2, 44100.0), 1.4159894f);
    EXPECT_EQ (zel::calibrationGain (18, 1, 176400.0), 1.2079362f);
    EXPECT_EQ (zel::calibrationGain (6, 1, 192000.0), 1.214816f);
    // 70000 Hz lies between the tabled 48000 and 88200 (a gap of 40200), so the gain is the
    // straight-line blend of program 18's two cells, with weight 22000 / 40200 ≈ 0.547 on the
    // upper one.
    EXPECT_NEAR (zel::calibrationGain (18, 1, 70000.0),
                 1.1951709f + (1.1995214f - 1.1951709f) * (70000.0f - 48000.0f) / 40200.0f, 1.0e-6f);

    // Held beyond the tabled rates; the mode does not matter; other ids are uncalibrated.
    EXPECT_EQ (zel::calibrationGain (35, 1, 200000.0), 1.8272312f);
    // Below the lowest tabled rate the value is held, as above the highest.
    EXPECT_EQ (zel::calibrationGain (35, 1, 8000.0), 1.8104665f);
    EXPECT_EQ (zel::calibrationGain (34, 0, 88200.0), zel::calibrationGain (34, 2, 88200.0));
    EXPECT_EQ (zel::calibrationGain (0, 1, 48000.0), 1.0f);

    // Every cell, by the sum over the rates of each row.
    const struct
    {
        int id;
        double sum;
    } sums[] { { 6, 7.2497082 }, { 18, 7.2018616 }, { 34, 8.5403212 }, { 35, 10.9141965 } };
    // The six tabled rates; summing mode 1 over them checks every cell of each row at once, while
    // the exact checks above cover single cells.
    const double rates[] { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

    for (const auto& s : sums)
    {
        double sum = 0.0;

        for (const double rate : rates)
            sum += zel::calibrationGain (s.id, 1, rate);

        EXPECT_NEAR (sum, s.sum, 1.0e-6) << s.id;
    }
}

TEST (ReverbBankTables, LoudnessCompensationRowsAndInterpolation)
{
    const struct
    {
        int id;
        double sum;
        float first, last;
    } rows[] { { 6, 47.903, 10.003f, -7.615f },
               { 18, 26.038, 6.055f, -8.087f },
               { 34, 33.528, 8.179f, -9.037f },
               { 35, 21.936, 5.563f, -5.741f } };

    for (const auto& r : rows)
    {
        // A row exists only for the four calibrated ids; id 7 gets nullptr below.
        const auto* row = zel::getBankLoudnessRow (r.id);
        ASSERT_NE (row, nullptr);
        EXPECT_NEAR (tableSum (*row), r.sum, 1.0e-4) << r.id;
        // 4 s is where every row reads 0 dB; 0.05 s and 60 s give the first and last cells.
        EXPECT_EQ (zel::bankLoudnessDb (*row, 4.0f), 0.0f);
        EXPECT_EQ (zel::bankLoudnessDb (*row, 0.05f), r.first);
        EXPECT_EQ (zel::bankLoudnessDb (*row, 60.0f), r.last);
    }

    EXPECT_NEAR (tableSum (zel::bankLoudnessDecayAxis), 149.42, 1.0e-4);
    EXPECT_EQ (zel::getBankLoudnessRow (7), nullptr);

    // Between two points the value follows the logarithm of the decay: 5.6 s lies between 4 and 8.
    const auto& row = *zel::getBankLoudnessRow (6);
    // 6 s falls between axis points 5.6 and 8, and the weight is taken on a log scale: t =
    // log(6/5.6) / log(8/5.6) ≈ 0.069 / 0.357 ≈ 0.19 of the way from -1.335 toward -2.714.
    const float t = std::log (6.0f / 5.6f) / std::log (8.0f / 5.6f);
    EXPECT_NEAR (zel::bankLoudnessDb (row, 6.0f), -1.335f + (-2.714f + 1.335f) * t, 1.0e-5f);
}

TEST (ReverbBankTables, ProgramEqRows)
{
    const struct
    {
        int id;
        float g1, f1, g2, f2;
    } rows[] { { 1, -1.5f, 300.0f, 2.5f, 2500.0f },    { 2, 1.5f, 250.0f, -3.5f, 4500.0f },
               { 54, 2.0f, 350.0f, -1.75f, 4500.0f },  { 68, 3.5f, 1500.0f, 1.5f, 5500.0f },
               { 90, 2.5f, 180.0f, -3.5f, 3000.0f },   { 91, -1.5f, 450.0f, 2.75f, 5500.0f },
               { 105, -1.5f, 300.0f, 2.25f, 2200.0f }, { 106, 2.0f, 500.0f, -2.0f, 5000.0f } };

    for (const auto& r : rows)
    {
        const auto* eq = zel::getBankProgramEq (r.id);
        ASSERT_NE (eq, nullptr) << r.id;
        EXPECT_EQ (eq->first.gainDb, r.g1);
        EXPECT_EQ (eq->first.frequencyHz, r.f1);
        EXPECT_EQ (eq->second.gainDb, r.g2);
        EXPECT_EQ (eq->second.frequencyHz, r.f2);
    }

    // Ids with no EQ row, including the four calibrated ones and the neighbours of tabled ids (53,
    // 107).
    for (const int id : { 0, 6, 18, 34, 35, 53, 107 })
        EXPECT_EQ (zel::getBankProgramEq (id), nullptr) << id;
}

TEST (ReverbBankTables, SizeFactorAndShapeCurve)
{
    // Only the exact points use EXPECT_EQ; the others allow 1e-6 of float error.
    EXPECT_EQ (zel::bankSizeFactor (25.0f), 0.68f);
    EXPECT_EQ (zel::bankSizeFactor (100.0f), 1.0f);
    EXPECT_NEAR (zel::bankSizeFactor (5.0f), 0.35f, 1.0e-6f);
    EXPECT_NEAR (zel::bankSizeFactor (250.0f), 1.55f, 1.0e-6f);
    EXPECT_NEAR (zel::bankSizeFactor (17.5f), 0.515f, 1.0e-6f);
    EXPECT_NEAR (zel::bankSizeFactor (150.0f), 1.275f, 1.0e-6f);

    EXPECT_EQ (zel::shapeCurve (0.0f), 0.0f);
    EXPECT_EQ (zel::shapeCurve (25.0f), 0.5f);
    EXPECT_EQ (zel::shapeCurve (50.0f), 1.0f);
    EXPECT_EQ (zel::shapeCurve (100.0f), 2.25f);
    // The curve is held at its value for 100 above 100, and NaN maps to 0.
    EXPECT_EQ (zel::shapeCurve (150.0f), 2.25f);
    EXPECT_EQ (zel::shapeCurve (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

//==============================================================================
TEST (ReverbBankSanitising, DefaultsRangesAndUnpreparedTypes)
{
    // Sanitising needs no prepare; it reads only the type mask to decide which programs are
    // playable.
    ReverbBank bank;
    bank.typeMask = 0b111;

    auto p = ReverbParameters::bankDefaults();
    p.decaySeconds = std::numeric_limits<float>::quiet_NaN();
    p.mix = std::numeric_limits<float>::quiet_NaN();
    p.mode = 7;
    p.programIndex = -3;
    p.lowPassHz = 100.0f;
    auto s = bank.sanitiseParameters (p);
    // A NaN decay falls back to 3.5 s, mix to 1, mode 7 is clamped to 2, a negative id to 0 and
    // the low-pass is raised to 300 Hz.
    EXPECT_EQ (s.decaySeconds, 3.5f);
    EXPECT_EQ (s.mix, 1.0f);
    EXPECT_EQ (s.mode, 2);
    EXPECT_EQ (s.programIndex, 0);
    EXPECT_EQ (s.lowPassHz, 300.0f);

    const struct
    {
        std::uint32_t mask;
        int program, expected;
    } cases[] {
        { 0b111, 44, 0 }, // type 3 is not prepared
        { 0b110, 6, 12 }, // the first program of type 1
        { 0b100, 18, 22 }, // the first program of type 2
        { 0b111, 34, 34 },
        { 0xFFFFFFFFu, 749, 749 }, // the early-late type (10) only with its bit
        { 0b111, 750, 0 },
        { 0b1000, 6, 44 }, // the first program of type 3
        { 1u << 12, 6, 6 }, // no prepared type at all: the id stays
        { 0b111, 900, 0 }, // 750 is the early-late type
    };

    // An id whose algorithm type is not in the mask moves to the first program of the lowest
    // prepared type; when no tabled type is in the mask, the id is left as it is.
    for (const auto& c : cases)
    {
        bank.typeMask = c.mask;
        p.programIndex = c.program;
        EXPECT_EQ (bank.sanitiseParameters (p).programIndex, c.expected) << c.mask << " " << c.program;
    }
}

//==============================================================================
TEST (ReverbBankProgram, PrepareLoadsTheCalibrationWithoutARamp)
{
    auto bank = makeBank (48000.0, 6);

    for (int i = 0; i < 2; ++i)
    {
        // Both pre-blocks start at the target gain, so no calibration ramp runs after prepare.
        EXPECT_EQ (bank->getPreBlock (i).getCalibration(), 1.2065908f);
        EXPECT_EQ (bank->getPreBlock (i).getCalibrationTarget(), 1.2065908f);
    }

    EXPECT_EQ (bank->getActiveSet().getBankId(), 6);
    EXPECT_EQ (bank->getIdleSet().getBankId(), 6);
    // Pre-delay is 18 ms here: 18 × 48 samples per ms = 864 samples.
    EXPECT_FLOAT_EQ (bank->getPreDelaySamples(), 18.0f * 48.0f);
    EXPECT_EQ (bank->getSizeFactor(), 1.0f);
}

class ReverbBankChange : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reference = makeBank (48000.0, 34);
        bank = makeBank (48000.0, 34);
    }

    /** Runs both banks on the same noise; returns whether the outputs stayed identical. */
    bool runBoth (int numSamples)
    {
        bool same = true;

        for (int n = 0; n < numSamples; ++n)
        {
            // Two generators give left and right their own sequences, and each is drawn once per
            // sample whichever bank runs.
            const float l = 0.5f * noiseA.next(), r = 0.5f * noiseB.next();
            const auto a = reference->processSample (l, r);
            const auto b = bank->processSample (l, r);
            // Once any sample differs, same stays false for the rest of the call.
            same = same && a == b;
        }

        return same;
    }

    std::unique_ptr<ReverbBank> reference, bank;
    zel::test::WhiteNoise noiseA { 5 }, noiseB { 6 };
};

TEST_F (ReverbBankChange, HoldsThenFadesOverAQuarterSecond)
{
    ASSERT_TRUE (runBoth (4800));
    bank->setParameters (withProgram (*bank, 35));
    EXPECT_EQ (bank->getChangePhase(), 1);
    // 3600 samples is 75 ms at 48 kHz; the fade step 1/12000 spreads the crossfade over 12000
    // samples, 0.25 s.
    EXPECT_EQ (bank->getHoldRemaining(), 3600); // 75 ms
    EXPECT_EQ (bank->getFadeStep(), 1.0f / 12000.0f);
    EXPECT_EQ (bank->getIdleSet().getBankId(), 35);
    // The incoming set's pre-block takes program 35's gain at once, since that set is not heard
    // during the hold.
    EXPECT_EQ (bank->getPreBlock (1).getCalibration(), 1.8125082f);

    EXPECT_TRUE (runBoth (3599));
    EXPECT_EQ (bank->getChangePhase(), 1);
    // The sample that ends the hold also starts the fade at weight 0, so output is still
    // identical.
    EXPECT_TRUE (runBoth (1)); // the last hold sample, and the first of the fade (s = 0)
    EXPECT_EQ (bank->getChangePhase(), 2);
    EXPECT_TRUE (runBoth (1));
    // The second fade sample still matches; within the next 200 samples the outputs differ.
    EXPECT_FALSE (runBoth (200));

    // The fade has now run 12000 samples counting the one that ended the hold and is still in
    // phase 2; the swap lands within the next two.
    runBoth (12000 - 202);
    EXPECT_EQ (bank->getChangePhase(), 2);
    runBoth (2);
    EXPECT_EQ (bank->getChangePhase(), 0);
    EXPECT_EQ (bank->getCurrentProgram(), 35);
    EXPECT_EQ (bank->getActiveSet().getBankId(), 35);
}

TEST_F (ReverbBankChange, ReturningDuringTheHoldAbandonsTheChange)
{
    runBoth (2400);
    bank->setParameters (withProgram (*bank, 35));
    // During the hold nothing of program 35 is audible.
    EXPECT_TRUE (runBoth (1000));
    bank->setParameters (withProgram (*bank, 34));
    // Asking for the current program during the hold cancels the change, and output stays
    // identical to the reference for 20000 more samples.
    EXPECT_EQ (bank->getChangePhase(), 0);
    EXPECT_TRUE (runBoth (20000));
}

TEST_F (ReverbBankChange, ANewIdDuringTheHoldRestartsIt)
{
    bank->setParameters (withProgram (*bank, 35));
    runBoth (1000);
    bank->setParameters (withProgram (*bank, 35));
    // 3600 − 1000 = 2600: asking again for the incoming id leaves the hold running as it was.
    EXPECT_EQ (bank->getHoldRemaining(), 2600); // the incoming id again: ignored
    bank->setParameters (withProgram (*bank, 18));
    EXPECT_EQ (bank->getIdleSet().getBankId(), 18);
    // A different id reloads the idle set and restarts the hold at 48000 × 0.001 × 50 = 2400
    // samples, 50 ms, shorter than a first request's 3600.
    EXPECT_EQ (bank->getHoldRemaining(), (int) (48000.0 * 0.001 * 50.0));
}

TEST_F (ReverbBankChange, RequestsDuringTheFadeWaitForTheSwap)
{
    bank->setParameters (withProgram (*bank, 35));
    // 3700 samples passes the 3600-sample hold and leaves 100 samples into the fade.
    runBoth (3600 + 100);
    ASSERT_EQ (bank->getChangePhase(), 2);

    // The incoming program: nothing to wait for.
    bank->setParameters (withProgram (*bank, 35));
    EXPECT_FALSE (bank->hasPendingProgram());

    // A third one waits, and only the latest.
    bank->setParameters (withProgram (*bank, 6));
    bank->setParameters (withProgram (*bank, 18));
    EXPECT_TRUE (bank->hasPendingProgram());
    // Only the latest request is kept: 6 is replaced by 18.
    EXPECT_EQ (bank->getPendingProgram(), 18);

    runBoth (12000);
    EXPECT_EQ (bank->getCurrentProgram(), 35);
    // Once the fade to 35 completes, the pending 18 starts a fresh change at once: phase 1 with
    // the idle set loaded, and nothing left pending.
    EXPECT_EQ (bank->getChangePhase(), 1);
    EXPECT_EQ (bank->getIdleSet().getBankId(), 18);
    EXPECT_FALSE (bank->hasPendingProgram());
}

TEST (ReverbBankProgram, ModulationUnitsRunOnlyWhenEnabled)
{
    for (const bool enabled : { false, true })
    {
        auto bank = makeBank (48000.0, 6, 0b111, enabled);
        zel::test::WhiteNoise noise (3);
        const auto run = runNoise (*bank, 2000, noise);
        // Unit A follows the flag given to makeBank; unit B stays inactive either way with this
        // setup.
        EXPECT_EQ (bank->getPreBlock (0).isUnitAActive(), enabled);
        EXPECT_FALSE (bank->getPreBlock (0).isUnitBActive());
        EXPECT_GT (zel::test::rms (run.left, 1000, 2000), 1.0e-3);
    }
}

TEST (ReverbBankProgram, EveryPreparedTypeSoundsAtEveryRate)
{
    for (const double rate : { 44100.0, 96000.0 })
        for (const int id : { 6, 18, 34, 35, 0, 12, 22, 54, 150, 700 })
        {
            auto bank = makeBank (rate, id);
            zel::test::WhiteNoise noise (8);
            // A quarter second of noise at each rate; the RMS is read over the second half, once
            // the tail has built up.
            const auto run = runNoise (*bank, (int) (0.25 * rate), noise);

            for (size_t i = 0; i < run.left.size(); ++i)
                ASSERT_TRUE (std::isfinite (run.left[i]) && std::isfinite (run.right[i])) << id;

            const double level = zel::test::rms (run.left, run.left.size() / 2, run.left.size());
            EXPECT_GT (level, 1.0e-3) << id << " at " << rate;
            EXPECT_LT (level, 4.0) << id << " at " << rate;
        }
}

TEST (ReverbBankProgram, NothingAllocatesAfterPrepare)
{
    auto bank = makeBank (48000.0, 6);
    zel::test::WhiteNoise noise (4);

    // Allocations are counted from here on, after prepare.
    zel::test::ScopedAllocationCounter counter;
    const int programs[] { 18, 34, 35, 6, 150, 700 };

    for (int step = 0; step < 6; ++step)
    {
        auto p = withProgram (*bank, programs[step]);
        p.decaySeconds = 1.0f + (float) step;
        p.sizePercent = 50.0f + 20.0f * (float) step;
        bank->setParameters (p);

        // 6000 samples is less than a 3600 hold plus a 12000 fade, so each new request lands
        // during a change and exercises the pending path too.
        for (int n = 0; n < 6000; ++n)
            bank->processSample (noise.next(), noise.next());
    }

    bank->resetAll();
    bank->processSample (1.0f, 1.0f);
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (ReverbBankProgram, AResetSoundsLikeAFreshBank)
{
    // Units on and off; a program change in progress or not. resetAll (alone or fused with a new
    // record) must leave nothing of what played before, the modulation units included.
    struct Case
    {
        bool units;
        int before, after;
        bool fused;
    };

    for (const auto& c : { Case { false, 6, 6, false }, Case { true, 6, 6, false }, Case { true, 6, 35, true },
                           Case { false, 35, 6, true }, Case { true, 18, 35, true } })
    {
        SCOPED_TRACE (testing::Message() << "units " << c.units << ", " << c.before << " to " << c.after
                                         << (c.fused ? " fused" : ""));
        auto fresh = makeBank (48000.0, c.after, 0b111, c.units);
        auto used = makeBank (48000.0, c.before, 0b111, c.units);
        zel::test::WhiteNoise noise (5);
        runNoise (*used, 3000, noise);

        // Leave a change half done, so the reset has to abandon it.
        used->setParameters (withProgram (*used, c.after == 6 ? 18 : 6));
        runNoise (*used, 500, noise);

        if (c.fused)
        {
            used->setParametersAndResetAll (withProgram (*used, c.after));
        }
        else
        {
            used->setParameters (withProgram (*used, c.after));
            used->resetAll();
        }

        EXPECT_EQ (used->getChangePhase(), 0);

        // Equal seeds give both banks the same input, so any leftover state shows as a bit
        // difference.
        zel::test::WhiteNoise a (9), b (9);
        const auto expected = runNoise (*fresh, 2000, a);
        const auto got = runNoise (*used, 2000, b);

        for (size_t n = 0; n < expected.left.size(); ++n)
        {
            ASSERT_EQ (got.left[n], expected.left[n]) << n;
            ASSERT_EQ (got.right[n], expected.right[n]) << n;
        }
    }
}

TEST (ReverbBankBlocks, BlocksSoundExactlyLikeSamples)
{
    // The block path works out the controls once per stretch and runs each stage over it; it must
    // give every sample exactly as processSample does, through ramps and program changes too.
    struct Case
    {
        int bankId;
        /** A program (and other settings) to change to part way through, or -1 to hold still. */
        int changeTo;
        int blockSize;
        bool units;
        int mode;
        double rate;
    };

    // clang-format off
    std::vector<Case> cases {
        { 150, 6, 37, false, 1, 48000.0 },   // a derived program (variation stage), then type 0
        { 54, 18, 64, false, 2, 44100.0 },   // the program EQ and the drive, then type 1
        { 6, -1, 1, true, 1, 48000.0 },      // the modulation units
        { 700, 34, 100, false, 0, 48000.0 }, // a named program, then type 2
        { 749, 6, 512, false, 1, 48000.0 },  // the early-late type and back
    };
    // clang-format on

    // The lowest id of every algorithm type, held still in long blocks.
    for (int type = 0; type <= 10; ++type)
        for (int id = 0; id < zel::ReverbProgramRange::numBankPrograms; ++id)
            if (zel::getBankProgramInfo (id).algorithmType == type)
            {
                cases.push_back ({ id, -1, 512, false, 1, 48000.0 });
                break;
            }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "program " << c.bankId << " to " << c.changeTo << ", blocks of "
                                         << c.blockSize << (c.units ? ", units" : "") << ", mode " << c.mode);
        // All mask bits are set so every type, the early-late one included, is prepared.
        auto bySample = makeBank (c.rate, c.bankId, 0xFFFFFFFFu, c.units);
        auto byBlock = makeBank (c.rate, c.bankId, 0xFFFFFFFFu, c.units);
        auto p = bySample->getParameters();
        p.mode = c.mode;
        p.shapePercent = 70.0f;
        // Both banks are reset onto the same mode and shape, so they start from identical state.
        bySample->setParametersAndResetAll (p);
        byBlock->setParametersAndResetAll (p);

        // Long enough for a change's hold and crossfade to end and the bank to hold still again.
        const int length = c.changeTo < 0 ? 8000 : (int) (0.6 * c.rate);
        // Rounds 2000 up to a whole block so the change falls on a block boundary: with blocks of
        // 37 it is 55 × 37 = 2035; with 64 it is 2048.
        const int changeAt = (2000 + c.blockSize - 1) / c.blockSize * c.blockSize;
        auto changed = p;
        changed.programIndex = c.changeTo;
        changed.decaySeconds = 2.5f;
        changed.mix = 0.7f;
        changed.sizePercent = 140.0f;
        changed.preDelayMs = 40.0f;

        zel::test::WhiteNoise noise (21);
        std::vector<float> left ((size_t) length), right ((size_t) length);

        for (int n = 0; n < length; ++n)
        {
            left[(size_t) n] = 0.5f * noise.next();
            right[(size_t) n] = 0.5f * noise.next();
        }

        // Both paths process in place: the sample path overwrites left and right, the block path
        // its own copies.
        std::vector<float> blockLeft = left, blockRight = right;

        for (int start = 0; start < length; start += c.blockSize)
        {
            if (start == changeAt && c.changeTo >= 0)
            {
                bySample->setParameters (changed);
                byBlock->setParameters (changed);
            }

            const int count = std::min (c.blockSize, length - start);

            for (int n = start; n < start + count; ++n)
                std::tie (left[(size_t) n], right[(size_t) n]) =
                    bySample->processSample (left[(size_t) n], right[(size_t) n]);

            byBlock->processBlock (blockLeft.data() + start, blockRight.data() + start, count);
        }

        // Both paths must have finished the change to the same program.
        EXPECT_EQ (byBlock->getCurrentProgram(), bySample->getCurrentProgram());
        EXPECT_GT (zel::test::rms (left, 0, (size_t) length), 1.0e-4); // not a comparison of silences

        for (size_t n = 0; n < left.size(); ++n)
        {
            ASSERT_EQ (blockLeft[n], left[n]) << n;
            ASSERT_EQ (blockRight[n], right[n]) << n;
        }
    }
}
