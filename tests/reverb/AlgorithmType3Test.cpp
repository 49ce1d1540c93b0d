#include "reverb/AlgorithmType3.h"
#include "reverb/AlgorithmType3Tables.h"
#include "reverb/AlgorithmTypeChecks.h"
#include "reverb/BankTypeChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using zel::AlgorithmType3;
using zel::type3::Variant;
using namespace zel::test;

/** A plain program (base id 46) at size 100 %. */
struct Plain
{
    using Algorithm = AlgorithmType3;
    static constexpr int bankId = 46;
    static constexpr float sizePercent = 100.0f;
};

/** The first derived or named program that plays on baseId. */
int derivedProgramOf (int baseId)
{
    for (int id = zel::ReverbProgramRange::firstDerived; id < zel::ReverbProgramRange::numBankPrograms; ++id)
        if (zel::getBaseProgramId (id) == baseId && zel::getBankProgramInfo (id).algorithmType == 3)
            return id;

    return -1;
}
} // namespace

//==============================================================================
TEST (AlgorithmType3Tables, VoicingsByBaseId)
{
    using zel::type3::findVoicing;

    const struct
    {
        int id;
        Variant variant;
        float firstLineMs, lastLineMs, spreadMs;
        int bits;
    } cases[] {
        { 44, Variant::modulated, 31.1f, 102.1f, 72.0f, 14 },
        { 45, Variant::reverse, 23.9f, 88.1f, 110.0f, 13 },
        { 46, Variant::plain, 18.7f, 66.1f, 48.0f, 13 },
        { 48, Variant::reverse, 27.1f, 97.3f, 160.0f, 14 },
        { 49, Variant::gatedAlt, 14.9f, 52.7f, 38.0f, 14 },
        { 99, Variant::gated, 47.3f, 177.7f, 148.0f, 15 },
        { 100, Variant::reverse, 39.1f, 154.9f, 210.0f, 16 },
        { 101, Variant::gated, 43.1f, 169.1f, 132.0f, 15 },
        { 102, Variant::gated, 15.7f, 64.1f, 86.0f, 10 },
        { 103, Variant::modulated, 21.7f, 80.9f, 58.0f, 16 },
        // Ids without a row of their own play the default (gated) voicing.
        { 47, Variant::gated, 21.1f, 78.7f, 92.0f, 14 },
        { 0, Variant::gated, 21.1f, 78.7f, 92.0f, 14 },
    };

    for (const auto& c : cases)
    {
        const auto& v = findVoicing (c.id);
        EXPECT_EQ (v.variant, c.variant) << c.id;
        EXPECT_EQ (v.lineMs[0], c.firstLineMs) << c.id;
        EXPECT_EQ (v.lineMs[5], c.lastLineMs) << c.id;
        EXPECT_EQ (v.tapSpreadMs, c.spreadMs) << c.id;
        EXPECT_EQ (v.quantiserBits, c.bits) << c.id;
    }

    // Column sums weighted by (row + 1) catch a slipped digit in the rest of the table.
    double lines = 0, damp = 0, gains = 0, reverse = 0, mod = 0;

    for (int row = 0; row < zel::type3::numVoicings; ++row)
    {
        const auto& v = zel::type3::voicings[row];

        for (int i = 0; i < zel::type3::numLines; ++i)
            lines += (double) v.lineMs[i] * (row + 1) * (i + 1);

        damp += v.earlyDampHz * (row + 1);
        gains += (v.earlyGain + 2.0 * v.lateGain) * (row + 1);
        reverse += (v.reverseFeedback + 3.0 * v.reverseFadeMs) * (row + 1);
        mod += (v.modDepthMs + 5.0 * v.modDelayMs) * (row + 1);
    }

    EXPECT_NEAR (lines, 99818.0, 0.05);
    EXPECT_NEAR (damp, 741100.0, 0.5);
    EXPECT_NEAR (gains, 186.23, 1.0e-3);
    EXPECT_NEAR (reverse, 1165.38, 1.0e-3);
    EXPECT_NEAR (mod, 5279.8, 1.0e-3);

    for (const int id : { 45, 48, 100 })
        EXPECT_TRUE (zel::type3::playsBackwards (id)) << id;

    for (const int id : { 44, 46, 47, 49, 99, 0 })
        EXPECT_FALSE (zel::type3::playsBackwards (id)) << id;
}

//==============================================================================
TEST (AlgorithmType3, SilentForSilenceAndAfterReset)
{
    expectSilentForSilenceAndAfterReset<Plain> (
        [] (const AlgorithmType3& algorithm) { EXPECT_EQ (algorithm.getLineLength (0), 18.7f * 0.001f * 48000.0f); });

    // Every variant: plain, modulated, reverse, both gated, default.
    expectSilenceGivesExactZeros (TypeAlone<AlgorithmType3> {}, { 46, 44, 45, 49, 99, 47 }, flatControls (2.0f));
}

TEST (AlgorithmType3, NoiseThenSilenceStaysFiniteAtEveryRateAndSize)
{
    // Every rate and size at least once, with the gated, reverse, modulated and plain variants; the
    // long silence is costly, so one program per rate, and the high rates play two seconds of
    // noise and six of silence at decay 1 s.
    expectNoiseThenSilenceStaysFinite (TypeAlone<AlgorithmType3> {},
                                       {
                                           { 44100.0, 10.0f, 49, 4.0f, true },
                                           { 48000.0, 200.0f, 100, 4.0f, true },
                                           { 96000.0, 100.0f, 44, 1.0f, true, 2.0f, 6.0f },
                                           { 192000.0, 200.0f, 46, 1.0f, true, 2.0f, 6.0f },
                                       });
}

TEST (AlgorithmType3, LateDecayFollowsTheSetting)
{
    // The plain and the modulated variants; the others shape their decay on purpose.
    expectLateT60FollowsTheDecay (TypeAlone<AlgorithmType3> {},
                                  { { 46, 1.0f }, { 46, 4.0f }, { 44, 1.0f }, { 103, 4.0f } });
}

TEST (AlgorithmType3, ReverseIsSilentUntilTheSliceEndsThenSwells)
{
    constexpr double fs = 48000.0;
    constexpr float decay = 0.5f;
    const int slice = (int) std::ceil (fs * decay);

    for (const int id : { 45, 48, 100 })
    {
        AlgorithmType3 algorithm;
        loadProgram (algorithm, fs, id);
        auto controls = flatControls (decay);
        controls.diffusion = 1.0f; // swells from silence
        WhiteNoise noise (9u);
        const auto run = runAlgorithm (algorithm, 2 * slice, controls,
                                       [&noise] (int, float& l, float& r)
                                       {
                                           l = 0.5f * noise.next();
                                           r = 0.5f * noise.next();
                                       });

        // The first slice is recorded for its whole length before anything is heard.
        std::vector<float> sum (run.size());

        for (size_t n = 0; n < run.size(); ++n)
            sum[n] = std::abs (run.earlyLeft[n]) + std::abs (run.lateLeft[n]) + std::abs (run.lateRight[n]);

        for (int n = 0; n < slice - 1; ++n)
            ASSERT_EQ (sum[(size_t) n], 0.0f) << id << " at " << n;

        // Played backwards with a swell: each quarter of the slice louder than the one before.
        double previous = 0.0, first = 0.0;

        for (int quarter = 0; quarter < 4; ++quarter)
        {
            const auto begin = (size_t) (slice + quarter * slice / 4);
            const double level = sumOfSquares (run.lateLeft, begin, begin + (size_t) slice / 4)
                + sumOfSquares (run.earlyLeft, begin, begin + (size_t) slice / 4);
            EXPECT_GT (level, previous) << id << ", quarter " << quarter;
            previous = level;

            if (quarter == 0)
                first = level;
        }

        EXPECT_GT (previous, 4.0 * first) << id;
    }
}

TEST (AlgorithmType3, ReverseWithoutSwellPlaysFlatBetweenFades)
{
    constexpr double fs = 48000.0;
    AlgorithmType3 algorithm;
    loadProgram (algorithm, fs, 48);
    auto controls = flatControls (0.5f);
    controls.diffusion = 0.0f;

    // A steady tone: the recorded tail is steady, so each slice plays back at one level.
    const auto run = runAlgorithm (algorithm, 72000, controls,
                                   [] (int n, float& l, float& r) { l = r = 0.3f * (float) std::sin (0.05 * n); });
    const double first = rms (run.lateLeft, 48000, 54000), second = rms (run.lateLeft, 60000, 66000);
    EXPECT_GT (first, 1.0e-3);
    EXPECT_NEAR (second, first, 0.25 * first);
}

TEST (AlgorithmType3, GateEnvelopeFollowsTheDiffusion)
{
    constexpr double fs = 48000.0;
    constexpr float decay = 1.0f;

    // Gain at fractions p of the gate time: (1 - p)^0.48 at diffusion 0, flat at 0.5, smoothstep at 1.
    const struct
    {
        int id;
        float diffusion, p, gain;
    } cases[] {
        { 49, 0.0f, 0.5f, 0.7170f },  { 49, 0.0f, 0.8f, 0.4618f },  { 49, 0.5f, 0.3f, 1.0f },
        { 49, 0.5f, 0.9f, 1.0f },     { 99, 1.0f, 0.25f, 0.1563f }, { 99, 1.0f, 0.75f, 0.8438f },
        { 99, 0.25f, 0.5f, 0.8585f },
    };

    for (const auto& c : cases)
    {
        AlgorithmType3 algorithm;
        loadProgram (algorithm, fs, c.id);
        auto controls = flatControls (decay);
        controls.diffusion = c.diffusion;
        const int at = (int) (c.p * decay * fs);
        runImpulse (algorithm, at + 1, controls);
        EXPECT_TRUE (algorithm.isGateOpen());
        EXPECT_NEAR (algorithm.getGateGain(), c.gain, 2.0e-3) << c.id << " d " << c.diffusion << " p " << c.p;
    }
}

TEST (AlgorithmType3, GateClosesAfterTheDecayTime)
{
    constexpr double fs = 48000.0;

    // The gate stays open for D seconds after the onset, falls within min (50 ms, D / 10) and the
    // 3 ms gain glide, then the lines die in 0.1 s.
    for (const float decay : { 0.25f, 2.0f })
    {
        AlgorithmType3 algorithm;
        loadProgram (algorithm, fs, 99);
        auto controls = flatControls (decay);
        controls.diffusion = 0.5f;
        const int open = (int) (decay * fs);
        const int closing = (int) std::min (0.05 * fs, 0.1 * open);

        runImpulse (algorithm, open - closing, controls);
        EXPECT_TRUE (algorithm.isGateOpen()) << decay;
        EXPECT_NEAR (algorithm.getGateGain(), 1.0f, 0.01f) << decay;

        runSilence (algorithm, closing - 1, controls);
        EXPECT_TRUE (algorithm.isGateOpen()) << decay;
        runSilence (algorithm, 1, controls);
        EXPECT_FALSE (algorithm.isGateOpen()) << decay;

        const auto after = runSilence (algorithm, (int) (0.003 * fs) + 1, controls);
        EXPECT_EQ (algorithm.getGateGain(), 0.0f) << decay;
        EXPECT_EQ (after.lateLeft.back(), 0.0f) << decay;
    }
}

TEST (AlgorithmType3, OnsetsWithin60MsOpenTheGateOnce)
{
    constexpr double fs = 48000.0;
    const auto controls = flatControls (0.5f);
    const int gateSamples = (int) (0.5 * fs);

    // A click at 0 and another after `second`: the gate closes 0.5 s after the onset that counts.
    const struct
    {
        int second;
        int closesAt;
    } cases[] { { (int) (0.03 * fs), gateSamples }, { (int) (0.2 * fs), (int) (0.2 * fs) + gateSamples } };

    for (const auto& c : cases)
    {
        AlgorithmType3 algorithm;
        loadProgram (algorithm, fs, 49);
        int closedAt = -1;

        for (int n = 0; n < c.closesAt + 100 && closedAt < 0; ++n)
        {
            const float x = n == 0 || n == c.second ? 0.5f : 0.0f;
            algorithm.process (x, x, controls);

            if (! algorithm.isGateOpen())
                closedAt = n;
        }

        EXPECT_NEAR (closedAt, c.closesAt, 1) << c.second;
    }

    // Silence never opens it.
    AlgorithmType3 quiet;
    loadProgram (quiet, fs, 49);
    runAlgorithm (quiet, 4800, controls, [] (int, float& l, float& r) { l = r = 1.0e-7f; });
    EXPECT_FALSE (quiet.isGateOpen());
}

TEST (AlgorithmType3, NegativeOrNonFiniteSizeKeepsTheLengths)
{
    AlgorithmType3 algorithm;
    loadProgram (algorithm, 48000.0, 44);
    const float before = algorithm.getLineLength (3);

    for (const float size : { -1.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        algorithm.setSize (size, false);
        EXPECT_EQ (algorithm.getLineLength (3), before);
        algorithm.setSize (size, true);
        EXPECT_EQ (algorithm.getLineLength (3), before);
        WhiteNoise noise (2u);
        const auto run = runAlgorithm (algorithm, 4800, flatControls (1.0f),
                                       [&noise] (int, float& l, float& r) { l = r = noise.next(); });
        EXPECT_TRUE (run.allFinite());
    }
}

//==============================================================================
TEST (AlgorithmType3ThroughTheBank, EveryProgramPlays)
{
    std::vector<int> ids { 44, 45, 46, 47, 48, 49, 99, 100, 101, 102, 103 };

    for (const int id : derivedProgramsOfType (3, 4))
        ids.push_back (id);

    expectProgramsPlayThroughTheBank (ids);
}

TEST (AlgorithmType3ThroughTheBank, ChangesHoldThenFade)
{
    // 55 ms for type 3; the reverse programs (and what derives from them) hold until their first
    // slice is recorded: clamp (decay, 0.1, 2.4) s, 1 s here.
    const int derivedReverse = derivedProgramOf (48);
    ASSERT_GT (derivedReverse, 0);
    const int derivedHold = std::max ((int) (48.0 * zel::getBankProgramInfo (derivedReverse).crossfadeMs), 48000);

    expectChangesHoldThenFade ({
        { 6, 46, 55.0 },
        { 46, 44, 55.0 },
        { 34, 49, 55.0 },
        { 49, 18, 50.0 },
        { 6, 48, 1000.0 },
        { 46, 45, 1000.0 },
        { 44, 100, 1000.0 },
        { 6, derivedReverse, derivedHold / 48.0 },
    });
}

TEST (AlgorithmType3ThroughTheBank, NothingAllocatesAfterPrepare)
{
    expectBankChangesDoNotAllocate (46, { 44, 45, 49, 99, 100, 103, 47 }, 150.0f, 0.3f);
}
