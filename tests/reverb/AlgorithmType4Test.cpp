#include "reverb/AlgorithmType4.h"
#include "reverb/AlgorithmType4Tables.h"
#include "reverb/AlgorithmTypeChecks.h"
#include "reverb/BankTypeChecks.h"
#include "reverb/OscillatorChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using zel::AlgorithmType4;
using namespace zel::test;

/** Base id 64 (the longest lines) at size 100 %. */
struct Program64
{
    using Algorithm = AlgorithmType4;
    static constexpr int bankId = 64;
    static constexpr float sizePercent = 100.0f;
};

/** The type's thirteen oscillators as they are set up and stepped, one sample at a time: line i's
    at (0.31 + 0.027 i) x the rate, its value times the depth in samples as the line's read offset;
    then, while the voicing sways the width at a depth above 0, the width oscillator at 0.075 x the
    rate, never below 0.015 Hz. */
struct OscillatorModel
{
    static constexpr int numLines = 12;
    zel::ReverbLfo lines[numLines], width;
    const zel::type4::Voicing& voicing;

    OscillatorModel (int baseId, bool named)
        : voicing (zel::type4::findVoicing (baseId))
    {
        for (int i = 0; i < numLines; ++i)
            setUpOscillator (lines[i], 17u + 37000u * (std::uint32_t) i, 0.37f * (float) i,
                             0.37f * (float) i * 0.618034f, 0.43f + 0.041f * (float) i, 0.17f + 0.023f * (float) i,
                             named);

        setUpOscillator (width, 213017u, 2.13f, 1.3164124f, 0.11f, 0.07f, named);
        reset();
    }

    void reset()
    {
        for (auto& lfo : lines)
            lfo.reset();

        width.reset();
    }

    void step (const zel::AlgorithmControls& c, double sampleRate, float offsets[numLines])
    {
        const float depthSamples = c.modDepth * voicing.modDepthScale * 0.00038f * (float) sampleRate;

        for (int i = 0; i < numLines; ++i)
            offsets[i] = lines[i].next ((0.31f + 0.027f * (float) i) * c.modRateHz, sampleRate) * depthSamples;

        if (std::clamp (c.modDepth, 0.0f, 1.5f) * voicing.widthModAmount > 1.0e-6f)
            width.next (std::max (0.075f * c.modRateHz, 0.015f), sampleRate);
    }

    const zel::ReverbLfo& line (int i) const { return lines[i]; }

    double otherError (const AlgorithmType4& reverb) const
    {
        const auto& lfo = reverb.getWidthLfo();

        if (lfo.getState() != width.getState())
            return 1.0;

        return std::max (std::abs ((double) lfo.getPhaseA() - width.getPhaseA()),
                         std::abs ((double) lfo.getRandomValue() - width.getRandomValue()));
    }
};
} // namespace

//==============================================================================
TEST (AlgorithmType4Tables, VoicingsByBaseId)
{
    using zel::type4::findVoicing;

    const struct
    {
        int id;
        float firstLineMs, lastLineMs, spreadMs, widthMod;
    } cases[] {
        { 51, 53.1f, 252.7f, 118.0f, 0.0f },
        { 55, 24.1f, 107.3f, 46.0f, 0.65f },
        { 64, 82.3f, 389.9f, 166.0f, 0.0f },
        { 71, 12.7f, 64.3f, 24.0f, 0.45f },
        { 72, 58.3f, 285.7f, 122.0f, 0.0f },
        // Ids without a row of their own play the default voicing.
        { 50, 19.7f, 90.7f, 38.0f, 0.0f },
        { 0, 19.7f, 90.7f, 38.0f, 0.0f },
        { 73, 19.7f, 90.7f, 38.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        const auto& v = findVoicing (c.id);
        EXPECT_EQ (v.lineMs[0], c.firstLineMs) << c.id;
        EXPECT_EQ (v.lineMs[11], c.lastLineMs) << c.id;
        EXPECT_EQ (v.earlySpreadMs, c.spreadMs) << c.id;
        EXPECT_EQ (v.widthModAmount, c.widthMod) << c.id;
    }

    // Weighted sums catch a slipped digit or a swapped pair in the rest of the table.
    double lines = 0, others = 0;

    for (int row = 0; row < zel::type4::numVoicings; ++row)
    {
        const auto& v = zel::type4::voicings[row];
        const float rest[] { v.earlySpreadMs, v.earlyDecay,    v.stage1Ms,  v.stage2Ms,      v.stage1Gain,
                             v.stage2Gain,    v.modDepthScale, v.earlyGain, v.lateGain,      v.rotationAmount,
                             v.diffuserBlend, v.earlyWidth,    v.lateWidth, v.widthModAmount };

        for (int i = 0; i < 12; ++i)
            lines += (double) v.lineMs[i] * (row + 1) * (i + 1);

        for (int k = 0; k < 14; ++k)
            others += (double) rest[k] * (row + 1) * (k + 1);
    }

    EXPECT_NEAR (lines, 2783523.0, 0.5);
    EXPECT_NEAR (others, 55486.555, 2.0e-3);
}

TEST (AlgorithmType4, LengthsFollowTheSize)
{
    AlgorithmType4 algorithm;
    loadProgram (algorithm, 48000.0, 64);

    // Lines scale with the size, the line allpasses with its square root; stage 3 of line 11 is
    // 2.31 x 1.385 x 17.3 ms.
    EXPECT_NEAR (algorithm.getLineLength (11), 389.9f * 48.0f, 0.01f);
    EXPECT_NEAR (algorithm.getStageBaseLength (2, 11), 2656.74f, 0.01f);
    EXPECT_NEAR (algorithm.getStageBaseLength (0, 0), 5.5f * 48.0f, 0.01f);

    algorithm.setSize (2.0f, true);
    EXPECT_NEAR (algorithm.getLineLength (11), 2.0f * 389.9f * 48.0f, 0.05f);
    EXPECT_NEAR (algorithm.getStageBaseLength (2, 11), 2656.74f * std::sqrt (2.0f), 0.02f);

    // A negative size puts the lines at 1 sample and leaves the line allpasses as they were; the
    // output stays finite.
    algorithm.setSize (-0.5f, false);
    EXPECT_EQ (algorithm.getLineLength (3), 1.0f);
    EXPECT_NEAR (algorithm.getStageBaseLength (2, 11), 2656.74f * std::sqrt (2.0f), 0.02f);
    WhiteNoise noise (2u);
    const auto run = runAlgorithm (algorithm, 9600, flatControls (2.0f),
                                   [&noise] (int, float& l, float& r) { l = r = noise.next(); });
    EXPECT_TRUE (run.allFinite());

    // The rotation: 0.08 rad x the voicing's amount (0.03 for the default voicing).
    loadProgram (algorithm, 48000.0, 50);
    EXPECT_NEAR (algorithm.getRotationSin(), std::sin (0.0024f), 1.0e-7f);
}

TEST (AlgorithmType4, LinesHoldTheLargestReachableSize)
{
    // Every program of this type at size 200 %: its longest line fits, at every rate.
    float largest = 0.0f;

    for (int id = 0; id < zel::ReverbProgramRange::numBankPrograms; ++id)
        if (zel::getBankProgramInfo (id).algorithmType == 4)
            largest = std::max (largest, typeSizeFor (id, 200.0f));

    EXPECT_GT (largest, 1.55f);
    EXPECT_LE (largest, zel::type4::largestSize);

    for (const double fs : { 44100.0, 192000.0 })
    {
        AlgorithmType4 algorithm;
        loadProgram (algorithm, fs, 64);
        algorithm.setSize (largest, true);
        const float longest = largest * 389.9f * 0.001f * (float) fs;
        EXPECT_NEAR (algorithm.getLineLength (11), longest, 0.01f * longest) << fs;
        // Room for the cubic read and the deepest modulation on top.
        EXPECT_GE ((float) algorithm.getLineCapacity(), longest + 0.001f * (float) fs) << fs;
    }
}

TEST (AlgorithmType4, SilentForSilenceAndAfterReset)
{
    expectSilentForSilenceAndAfterReset<Program64>();
    expectSilenceGivesExactZeros (TypeAlone<AlgorithmType4> {}, { 50, 55, 62, 71 }, flatControls (2.0f));
}

TEST (AlgorithmType4, NoiseThenSilenceStaysFiniteAtEveryRateAndSize)
{
    // Every rate and size at least once. This is the costliest type, so only the longest lines at
    // the largest size (48 kHz) play the full three seconds of noise and twenty of silence; 44.1 kHz
    // plays two and six at decay 1 s, the high rates one and two at decay 0.5 s.
    expectNoiseThenSilenceStaysFinite (TypeAlone<AlgorithmType4> {},
                                       {
                                           { 44100.0, 10.0f, 71, 1.0f, true, 2.0f, 6.0f },
                                           { 48000.0, 200.0f, 64, 4.0f, true },
                                           { 96000.0, 100.0f, 55, 0.5f, true, 1.0f, 2.0f },
                                           { 192000.0, 200.0f, 56, 0.5f, true, 1.0f, 2.0f },
                                       });
}

TEST (AlgorithmType4, LateDecayFollowsTheSetting)
{
    expectLateT60FollowsTheDecay (TypeAlone<AlgorithmType4> {},
                                  { { 50, 1.0f }, { 50, 4.0f }, { 64, 4.0f }, { 61, 1.0f } });
}

TEST (AlgorithmType4, WidthSwaysOnlyWithDepth)
{
    // Id 55 modulates its width; without depth its oscillator stands still.
    for (const float depth : { 0.0f, 0.5f })
    {
        AlgorithmType4 algorithm;
        loadProgram (algorithm, 48000.0, 55);
        auto controls = flatControls (1.0f);
        controls.modDepth = depth;
        runImpulse (algorithm, 4800, controls);
        EXPECT_EQ (algorithm.getWidthLfo().getPhaseA() != 0.0f, depth > 0.0f) << depth;
    }
}

// The modulation of every line and the width oscillator follow oscillators stepped sample by sample
// over a long run, sample by sample and in blocks, through rate changes (down to the width
// oscillator's 0.015 Hz floor), the random parts' new targets, and a reset that restarts a named
// program's generators.
TEST (AlgorithmType4, OscillatorsStepEverySample)
{
    // 59 modulates its lines the most, 67 sways its width the most. The offsets span +-0.18 x 0.38
    // ms, about +-3.3 samples at 48 kHz.
    expectOscillatorsStepEverySample<AlgorithmType4, OscillatorModel> (
        {
            { 48000.0, 59, false, { { 8.0, 2.53f }, { 4.0, 9.5f, false, 64 } } },
            { 44100.0, 67, true, { { 3.0, 2.53f, false, 37 }, { 3.0, 0.05f }, { 3.0, 4.0f, true } } },
        },
        1.0e-5);
}

TEST (AlgorithmType4, TailsEndInExactSilence)
{
    expectTailsEndInExactSilence<Program64>();
}

TEST (AlgorithmType4, ModulationIsTheSameAfterEveryPrepare)
{
    expectModulationIsTheSameAfterEveryPrepare<Program64>();
}

TEST (AlgorithmType4, NothingIsAllocatedWhileProcessing)
{
    expectNothingIsAllocatedWhileProcessing<Program64> (1.9f, 55);
}

//==============================================================================
TEST (AlgorithmType4ThroughTheBank, EveryProgramPlays)
{
    std::vector<int> ids { 50, 51, 55, 61, 64, 71 };

    for (const int id : derivedProgramsOfType (4, 3))
        ids.push_back (id);

    expectProgramsPlayThroughTheBank (ids);
}

TEST (AlgorithmType4ThroughTheBank, ChangesHoldThenFade)
{
    // 90 ms for type 4.
    expectChangesHoldThenFade ({ { 6, 64, 90.0 }, { 64, 55, 90.0 }, { 71, 18, 50.0 } });
}
