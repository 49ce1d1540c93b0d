#include "reverb/AlgorithmType7.h"
#include "reverb/AlgorithmTestSupport.h"
#include "reverb/AlgorithmType7Tables.h"
#include "reverb/AlgorithmTypeChecks.h"
#include "reverb/BankTypeChecks.h"
#include "reverb/OscillatorChecks.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using zel::AlgorithmType7;
namespace type7 = zel::type7;
using zel::test::engineControls;

constexpr int type = 7;

/** A base program of the type, for the shared checks. */
struct Program93
{
    using Algorithm = AlgorithmType7;
    static constexpr int bankId = 93;
    static constexpr float sizePercent = 100.0f;
};

void load (AlgorithmType7& reverb, double sampleRate, int baseId, float size = 1.0f)
{
    reverb.prepare (sampleRate);
    reverb.setProgram (baseId, size);
    reverb.reset();
}

/** A checksum over a voicing row in which every value is weighted by its position, so a slipped
    digit and two swapped values both show. Every value has at most three decimals. */
std::int64_t rowChecksum (const type7::Voicing& v)
{
    std::vector<double> values { (double) v.lateMode };

    for (const auto* column : { v.lineMs, v.allpassAMs, v.allpassBMs })
        values.insert (values.end(), column, column + type7::numLines);

    for (const float x : { v.allpassAGain, v.allpassBGain, v.modDepthA, v.modDepthB, v.earlyGain, v.lateGain, v.drive,
                           v.modeAmount, v.slowLfoRate, v.rotationDepth, v.sideInput, v.lateWidth })
        values.push_back (x);

    std::int64_t sum = 0;

    for (size_t k = 0; k < values.size(); ++k)
        sum += (std::int64_t) (k + 1) * std::llround (values[k] * 1000.0);

    return sum;
}

/** The type's nine oscillators as they are set up and stepped, one sample at a time: for each line
    i in order, its own oscillator at (0.21 + 0.041 i) x the rate, then the oscillator three lines on
    at 0.073 x the rate; then the slow one at its voicing's share of the rate, never below 0.01 Hz. */
struct OscillatorModel
{
    static constexpr int numLines = 8;
    zel::ReverbLfo lines[numLines], slow;
    const type7::Voicing& voicing;
    float slowValue = 0.0f;

    OscillatorModel (int baseId, bool named)
        : voicing (type7::voicingFor (baseId))
    {
        for (int i = 0; i < numLines; ++i)
            zel::test::setUpOscillator (lines[i], 17u + 43000u * (std::uint32_t) i, 0.43f * (float) i,
                                        0.43f * (float) i * 0.618034f, 0.29f + 0.047f * (float) i,
                                        0.11f + 0.029f * (float) i, named);

        zel::test::setUpOscillator (slow, 71317u, 0.713f, 0.4406582f, 0.37f, 0.13f, named);
        reset();
    }

    void reset()
    {
        for (auto& lfo : lines)
            lfo.reset();

        slow.reset();
    }

    /** One sample: each line's read offset in samples, and the slow oscillator's value. */
    void step (const zel::AlgorithmControls& c, double sampleRate, float offsets[numLines])
    {
        const float depthSamples = c.modDepth * 0.0012f * (float) sampleRate;

        for (int i = 0; i < numLines; ++i)
        {
            const float a = lines[i].next ((0.21f + 0.041f * (float) i) * c.modRateHz, sampleRate);
            const float b = lines[(i + 3) % numLines].next (0.073f * c.modRateHz, sampleRate);
            offsets[i] = (voicing.modDepthB * 0.34f * b + voicing.modDepthA * a) * depthSamples;
        }

        slowValue = slow.next (std::max (voicing.slowLfoRate * c.modRateHz, 0.01f), sampleRate);
    }

    const zel::ReverbLfo& line (int i) const { return lines[i]; }

    double otherError (const AlgorithmType7& reverb) const
    {
        if (reverb.getSlowLfo().getState() != slow.getState())
            return 1.0;

        return std::abs ((double) reverb.getSlowValue() - slowValue);
    }
};
} // namespace

//==============================================================================
TEST (AlgorithmType7Tables, VoicingRowsLookupAndPerLineConstants)
{
    const std::int64_t expected[type7::numVoicings] { 13382380, 8703240, 12495000, 18564180, 10326210,
                                                      11254600, 7074180, 6113190,  13225610, 15395560 };

    for (int row = 0; row < type7::numVoicings; ++row)
    {
        const int id = row < type7::numVoicings - 1 ? type7::firstOwnBaseId + row : -1;
        EXPECT_EQ (type7::voicings[row].baseId, id);
        EXPECT_EQ (rowChecksum (type7::voicings[row]), expected[row]) << "row for base id " << id;
    }

    for (const int id : { 89, 88, 99, 0, -2 })
        EXPECT_EQ (&type7::voicingFor (id), &type7::voicings[type7::numVoicings - 1]) << id;

    const float side[] { +1, -1, +1, -1, -1, +1, -1, +1 };
    const float b[] { -1, -1, +1, +1, +1, -1, -1, +1 };

    for (int i = 0; i < type7::numLines; ++i)
    {
        EXPECT_EQ (type7::sideSigns[i], side[i]);
        EXPECT_EQ (type7::allpassBSigns[i], b[i]);
        EXPECT_EQ (type7::lfoSeedOffsets[i], 17u + 43000u * (std::uint32_t) i);
    }
}

//==============================================================================
TEST (AlgorithmType7, SilenceGivesExactZeros)
{
    zel::test::expectSilenceGivesExactZeros (zel::test::TypeInASet { type }, { 89, 92, 93, 98, 721 });
}

TEST (AlgorithmType7, EveryProgramPlaysChangesAndDecays)
{
    zel::test::expectEveryProgramPlaysChangesAndDecays (type);
}

// One run per rate, each size at least once; 93 has the longest lines, 97 and 98 the strongest
// modulation.
TEST (AlgorithmType7, FullScaleNoiseThenSilenceStaysFiniteUpTo96kHz)
{
    zel::test::expectNoiseThenSilenceStaysFinite (
        zel::test::TypeInASet { type }, { { 44100.0, 100.0f, 98 }, { 48000.0, 10.0f, 93 }, { 96000.0, 200.0f, 97 } });
}

TEST (AlgorithmType7, FullScaleNoiseThenSilenceStaysFiniteAt192kHz)
{
    zel::test::expectNoiseThenSilenceStaysFinite (zel::test::TypeInASet { type }, { { 192000.0, 200.0f, 93 } });
}

TEST (AlgorithmType7, LateDecayFollowsTheDecayTime)
{
    zel::test::expectLateT60FollowsTheDecay (zel::test::TypeInASet { type },
                                             zel::test::atOneAndFourSeconds ({ 89, 93, 97 }));
}

TEST (AlgorithmType7, BankChangesToAndFromTheTypeHoldThenFade)
{
    zel::test::expectChangesHoldThenFade ({ { 6, 93, 110.0 }, { 93, 80, 40.0 }, { 89, 98, 110.0 } });
}

TEST (AlgorithmType7, EarlyPairAnswersAtOnceAndLatePairWithItsShortestLines)
{
    struct Case
    {
        int baseId;
        float size;
        double shortestMs;
    };

    // Sizes are clamped to 0.55..1.65.
    const Case cases[] { { 90, 1.0f, 93.1 },
                         { 93, 1.0f, 137.3 },
                         { 93, 0.3f, 0.55 * 137.3 },
                         { 97, 2.0f, 1.65 * 34.7 } };

    for (const auto& c : cases)
    {
        AlgorithmType7 reverb;
        load (reverb, 48000.0, c.baseId, c.size);
        auto controls = engineControls (2.0f);
        controls.modDepth = 0.0f;
        const auto run = zel::test::runAlgorithm (reverb, 9000, controls,
                                                  [] (int n, float& l, float&) { l = n == 0 ? 1.0f : 0.0f; });

        EXPECT_NE (run.earlyLeft[0], 0.0f) << c.baseId;
        EXPECT_NE (run.earlyRight[0], 0.0f) << c.baseId;

        // The cubic read of the shortest line reaches the impulse one sample early.
        EXPECT_NEAR ((double) run.firstLateSample(), c.shortestMs * 48.0 - 1.0, 2.0)
            << c.baseId << " at size " << c.size;
    }
}

TEST (AlgorithmType7, SizesAreClampedAndNonFiniteSizesKeepTheLengths)
{
    struct Case
    {
        float size;
        float applied;
    };

    for (const auto c : { Case { 0.2f, 0.55f }, Case { 0.55f, 0.55f }, Case { 1.2f, 1.2f }, Case { 3.0f, 1.65f } })
    {
        AlgorithmType7 reverb;
        load (reverb, 48000.0, 93, c.size);
        EXPECT_FLOAT_EQ (reverb.getLine (7).getCurrentLength(), c.applied * 304.7f * 48.0f) << c.size;
        EXPECT_FLOAT_EQ (reverb.getAllpassB (7).baseLength, std::sqrt (c.applied) * 67.7f * 48.0f) << c.size;
    }

    AlgorithmType7 reverb;
    load (reverb, 48000.0, 93);

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        reverb.setSize (bad, true);
        EXPECT_FLOAT_EQ (reverb.getLine (0).getCurrentLength(), 137.3f * 48.0f);
        EXPECT_FLOAT_EQ (reverb.getAllpassA (0).baseLength, 5.3f * 48.0f);
    }
}

// The modulation of every line and the slow oscillator follow oscillators stepped sample by sample
// over a long run, through rate changes (down to the slow oscillator's 0.01 Hz floor), the random
// parts' new targets, and a reset that restarts a named program's generators.
TEST (AlgorithmType7, OscillatorsStepEverySample)
{
    // 98 and 97 modulate the most, their late modes read the slow oscillator. The offsets span
    // about +-130 samples at 48 kHz.
    zel::test::expectOscillatorsStepEverySample<AlgorithmType7, OscillatorModel> (
        {
            { 48000.0, 98, false, { { 15.0, 2.53f }, { 15.0, 9.5f } } },
            { 44100.0, 97, true, { { 4.0, 2.53f }, { 4.0, 0.05f }, { 4.0, 4.0f, true } } },
        },
        1.0e-4);
}

TEST (AlgorithmType7, ModulationIsTheSameAfterEveryPrepare)
{
    zel::test::expectModulationIsTheSameAfterEveryPrepare<Program93>();
}

TEST (AlgorithmType7, NothingIsAllocatedWhileProcessing)
{
    zel::test::expectNothingIsAllocatedWhileProcessing<Program93> (1.3f, 96);
}
