#include "reverb/AlgorithmType5.h"
#include "reverb/AlgorithmType5Tables.h"
#include "reverb/AlgorithmTypeChecks.h"
#include "reverb/BankTypeChecks.h"
#include "reverb/OscillatorChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using zel::AlgorithmType5;
using namespace zel::test;

/** Base id 74 at size 100 %. */
struct Program74
{
    using Algorithm = AlgorithmType5;
    static constexpr int bankId = 74;
    static constexpr float sizePercent = 100.0f;
};

/** The type's eight oscillators as they are set up and stepped, one sample at a time: line i's at
    (0.1 + 0.02 i) x the rate, its value times the depth in samples as the line's read offset. They
    are never named, so a reset never returns their generators to the seed. */
struct OscillatorModel
{
    static constexpr int numLines = 8;
    zel::ReverbLfo lines[numLines];

    OscillatorModel (int, bool)
    {
        for (int i = 0; i < numLines; ++i)
            setUpOscillator (lines[i], 17u + 79000u * (std::uint32_t) i, 0.79f * (float) i,
                             0.79f * (float) i * 0.618034f, 0.17f + 0.031f * (float) i, 0.071f + 0.018f * (float) i,
                             false);

        reset();
    }

    void reset()
    {
        for (auto& lfo : lines)
            lfo.reset();
    }

    void step (const zel::AlgorithmControls& c, double sampleRate, float offsets[numLines])
    {
        const float depthSamples = c.modDepth * 0.0001f * (float) sampleRate;

        for (int i = 0; i < numLines; ++i)
            offsets[i] = lines[i].next ((0.1f + 0.02f * (float) i) * c.modRateHz, sampleRate) * depthSamples;
    }

    const zel::ReverbLfo& line (int i) const { return lines[i]; }

    double otherError (const AlgorithmType5&) const { return 0.0; }
};
} // namespace

//==============================================================================
TEST (AlgorithmType5Tables, VoicingsByBaseId)
{
    using zel::type5::findVoicing;

    const struct
    {
        int id;
        float firstLineMs, lastLineMs, chainGain, resonance;
    } cases[] {
        { 74, 73.1f, 163.7f, 0.8f, 0.34f },
        { 75, 61.3f, 143.9f, 0.87f, 0.46f },
        { 104, 121.1f, 276.1f, 0.92f, 0.58f },
        { 105, 42.1f, 98.3f, 0.78f, 0.52f },
        { 106, 52.7f, 121.1f, 0.83f, 0.48f },
        // Ids without a row of their own play the default voicing.
        { 73, 89.3f, 203.9f, 0.84f, 0.42f },
        { 0, 89.3f, 203.9f, 0.84f, 0.42f },
    };

    for (const auto& c : cases)
    {
        const auto& v = findVoicing (c.id);
        EXPECT_EQ (v.lineMs[0], c.firstLineMs) << c.id;
        EXPECT_EQ (v.lineMs[7], c.lastLineMs) << c.id;
        EXPECT_EQ (v.chainGain, c.chainGain) << c.id;
        EXPECT_EQ (v.resonance, c.resonance) << c.id;
    }

    // Weighted sums catch a slipped digit or a swapped pair in the rest of the table.
    double lines = 0, others = 0;

    for (int row = 0; row < zel::type5::numVoicings; ++row)
    {
        const auto& v = zel::type5::voicings[row];
        const float rest[] { v.chainGain, v.drive,    v.crossCoupling, v.resonance,
                             v.earlyGain, v.lateGain, v.lateCross,     v.spread };

        for (int i = 0; i < 8; ++i)
        {
            lines += (double) v.lineMs[i] * (row + 1) * (i + 1);
            others += (double) rest[i] * (row + 1) * (i + 1);
        }
    }

    EXPECT_NEAR (lines, 93972.0, 0.05);
    EXPECT_NEAR (others, 342.13, 1.0e-4);
}

TEST (AlgorithmType5, ResonatorsAndChainCoefficients)
{
    AlgorithmType5 algorithm;
    loadProgram (algorithm, 48000.0, 73);

    // Resonance 0.42: resonator 0 at 96 + 30.24 Hz with radius 0.96808.
    EXPECT_NEAR (algorithm.getResonatorA1 (0), 1.9358957f, 2.0e-6f);
    EXPECT_NEAR (algorithm.getResonatorA2 (0), -0.9371789f, 2.0e-6f);

    // Chain gain 0.92 for id 104: falling by 4.6 % per stage, the sign alternating with i + j.
    algorithm.setProgram (104, 1.0f);
    const struct
    {
        int stage, line;
        float coefficient;
    } cases[] { { 0, 0, 0.92f }, { 0, 1, -0.92f }, { 1, 0, -0.87768f }, { 11, 0, -0.454480f }, { 11, 3, 0.454480f } };

    for (const auto& c : cases)
        EXPECT_NEAR (algorithm.getChainCoefficient (c.stage, c.line), c.coefficient, 1.0e-5f)
            << c.stage << ", " << c.line;
}

TEST (AlgorithmType5, SizeIsLimitedAndNonFiniteSizesKeepTheLengths)
{
    AlgorithmType5 algorithm;
    loadProgram (algorithm, 48000.0, 74);
    const auto lengthAt = [&] (float size)
    {
        algorithm.setSize (size, true);
        return algorithm.getLineLength (5);
    };

    // 101.3 ms x (1 + 0.045) x sqrt (clamp (size, 0.55, 1.65)).
    EXPECT_NEAR (lengthAt (1.0f), 101.3f * 1.045f * 48.0f, 0.01f);
    EXPECT_EQ (lengthAt (0.2f), lengthAt (0.55f));
    EXPECT_EQ (lengthAt (-3.0f), lengthAt (0.55f));
    EXPECT_EQ (lengthAt (2.4f), lengthAt (1.65f));
    EXPECT_NEAR (lengthAt (1.65f), 101.3f * 1.045f * 48.0f * std::sqrt (1.65f), 0.01f);

    const float before = lengthAt (1.2f);
    EXPECT_EQ (lengthAt (std::numeric_limits<float>::quiet_NaN()), before);
    EXPECT_EQ (lengthAt (std::numeric_limits<float>::infinity()), before);
}

TEST (AlgorithmType5, SilentForSilenceAndAfterReset)
{
    expectSilentForSilenceAndAfterReset<Program74>();
    expectSilenceGivesExactZeros (TypeAlone<AlgorithmType5> {}, { 73, 75, 104, 105, 106 }, flatControls (2.0f));
}

TEST (AlgorithmType5, NoiseThenSilenceStaysFiniteAtEveryRateAndSize)
{
    // Every rate and size at least once; the long silence is costly, so one program per rate, and
    // the high rates play two seconds of noise and six of silence at decay 1 s.
    expectNoiseThenSilenceStaysFinite (TypeAlone<AlgorithmType5> {},
                                       {
                                           { 44100.0, 10.0f, 73, 4.0f, true },
                                           { 48000.0, 200.0f, 75, 4.0f, true },
                                           { 96000.0, 100.0f, 105, 1.0f, true, 2.0f, 6.0f },
                                           { 192000.0, 200.0f, 104, 1.0f, true, 2.0f, 6.0f },
                                       });
}

TEST (AlgorithmType5, LateDecayFollowsTheSetting)
{
    expectLateT60FollowsTheDecay (TypeAlone<AlgorithmType5> {},
                                  { { 73, 1.0f }, { 73, 4.0f }, { 105, 1.0f }, { 104, 4.0f } });
}

// The modulation of every line follows oscillators stepped sample by sample over a long run, through
// rate changes, the random parts' new targets, and a reset.
TEST (AlgorithmType5, OscillatorsStepEverySample)
{
    // The offsets span +-0.1 ms, +-4.8 samples at 48 kHz.
    expectOscillatorsStepEverySample<AlgorithmType5, OscillatorModel> (
        {
            { 48000.0, 104, false, { { 10.0, 2.53f }, { 5.0, 9.5f } } },
            { 44100.0, 73, false, { { 3.0, 2.53f }, { 3.0, 0.05f }, { 3.0, 4.0f, true } } },
        },
        1.0e-5);
}

TEST (AlgorithmType5, TailsEndInExactSilence)
{
    expectTailsEndInExactSilence<Program74>();
}

TEST (AlgorithmType5, ModulationIsTheSameAfterEveryPrepare)
{
    expectModulationIsTheSameAfterEveryPrepare<Program74>();
}

//==============================================================================
TEST (AlgorithmType5ThroughTheBank, EveryProgramPlays)
{
    std::vector<int> ids { 73, 74, 75, 104, 105, 106 };

    for (const int id : derivedProgramsOfType (5, 4))
        ids.push_back (id);

    expectProgramsPlayThroughTheBank (ids);
}

TEST (AlgorithmType5ThroughTheBank, ChangesHoldThenFade)
{
    // 100 ms for type 5.
    expectChangesHoldThenFade ({ { 6, 74, 100.0 }, { 74, 104, 100.0 }, { 105, 35, 75.0 } });
}

TEST (AlgorithmType5ThroughTheBank, NothingAllocatesAfterPrepare)
{
    expectBankChangesDoNotAllocate (73, { 74, 104, 6, 105 }, 180.0f);
}
