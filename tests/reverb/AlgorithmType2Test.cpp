#include "reverb/AlgorithmType2.h"
#include "reverb/AlgorithmTestSupport.h"
#include "reverb/AlgorithmType2Tables.h"
#include "support/AllocationCounter.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using zel::AlgorithmType2;
namespace type2 = zel::type2;

/** The product's reverb styles on this type, LARGE and STUDIO: bank ids that are base programs, so
    the set hands the type the bank id itself as the base id. */
constexpr int largeProgram = 34;
constexpr int studioProgram = 35;

using zel::test::engineControls;
using Outputs = zel::test::AlgorithmRun;

/** Prepared and loaded as the bank does it: prepare, program (a base program's size is not
    scaled by a variation), reset. */
void loadLikeTheBank (AlgorithmType2& reverb, double sampleRate, int baseId, float sizePercent = 100.0f,
                      bool named = false)
{
    reverb.prepare (sampleRate);
    reverb.setNamedProgram (named);
    reverb.setProgram (baseId, zel::test::typeSizeFor (baseId, sizePercent));
    reverb.reset();
}

/** Renders with denormals flushed by the CPU, as the processor runs every block, unless the test
    is about what the type itself flushes. */
template <typename Input>
Outputs render (AlgorithmType2& reverb, int numSamples, const zel::AlgorithmControls& controls, Input&& input,
                bool cpuFlushesDenormals = true)
{
    std::optional<juce::ScopedNoDenormals> noDenormals;

    if (cpuFlushesDenormals)
        noDenormals.emplace();

    return zel::test::runAlgorithm (reverb, numSamples, controls, std::forward<Input> (input));
}

Outputs renderImpulse (AlgorithmType2& reverb, int numSamples, const zel::AlgorithmControls& controls,
                       float amplitude = 0.5f, bool cpuFlushesDenormals = true)
{
    return render (
        reverb, numSamples, controls, [amplitude] (int n, float& l, float& r) { l = r = n == 0 ? amplitude : 0.0f; },
        cpuFlushesDenormals);
}

Outputs renderSilence (AlgorithmType2& reverb, int numSamples)
{
    return render (
        reverb, numSamples, engineControls (2.0f), [] (int, float&, float&) {}, false);
}

int firstNonZero (const std::vector<float>& x)
{
    const auto it = std::find_if (x.begin(), x.end(), [] (float v) { return v != 0.0f; });
    return it == x.end() ? -1 : (int) (it - x.begin());
}

bool silentFrom (const Outputs& o, size_t begin)
{
    for (const auto* channel : { &o.earlyLeft, &o.earlyRight, &o.lateLeft, &o.lateRight })
        if (! std::all_of (channel->begin() + (std::ptrdiff_t) begin, channel->end(),
                           [] (float v) { return v == 0.0f; }))
            return false;

    return true;
}

bool identical (const Outputs& a, const Outputs& b)
{
    return a.earlyLeft == b.earlyLeft && a.earlyRight == b.earlyRight && a.lateLeft == b.lateLeft
        && a.lateRight == b.lateRight;
}

/** A checksum over a voicing row in which every value is weighted by its position, so a slipped
    digit and two swapped values both show. Every value of the table has at most two decimals. */
std::int64_t rowChecksum (const type2::Voicing& v)
{
    std::vector<double> values;

    for (const auto* column : { v.lineMs, v.allpassAMs, v.allpassBMs, v.loopAllpassMs })
        values.insert (values.end(), column, column + type2::numLines);

    for (const float x : { v.gainA, v.gainB, v.loopGain, v.modDepthMain, v.modDepthSecond, v.earlyGain, v.lateGain })
        values.push_back (x);

    values.push_back (v.quantiserBits);
    std::int64_t sum = 0;

    for (size_t k = 0; k < values.size(); ++k)
        sum += (std::int64_t) (k + 1) * std::llround (values[k] * 100.0);

    return sum;
}

//==============================================================================
TEST (AlgorithmType2Tables, VoicingRowsMatchTheirChecksums)
{
    const std::int64_t expected[type2::numVoicings] {
        1002870, 800363, 1289112, 785084, 1091623, 1230224, 1391992, 850993,  635703, 909229,  1292032,
        1457280, 672681, 1107790, 918576, 1192894, 1380338, 1467236, 1039842, 598148, 1096798, 1176894,
    };

    for (int row = 0; row < type2::numVoicings; ++row)
    {
        const auto& v = type2::voicings[row];
        EXPECT_EQ (v.baseId, row < type2::numVoicings - 1 ? type2::firstOwnBaseId + row : -1) << "row " << row;
        EXPECT_EQ (rowChecksum (v), expected[row]) << "row for base id " << v.baseId;
    }
}

TEST (AlgorithmType2Tables, SpotValuesAndLookup)
{
    const auto& large = type2::voicingFor (largeProgram);
    EXPECT_FLOAT_EQ (large.lineMs[0], 83.3f);
    EXPECT_FLOAT_EQ (large.loopAllpassMs[7], 23.3f);
    EXPECT_FLOAT_EQ (large.modDepthSecond, 0.68f);
    EXPECT_EQ (large.quantiserBits, 20);

    const auto& studio = type2::voicingFor (studioProgram);
    EXPECT_FLOAT_EQ (studio.lineMs[0], 24.7f);
    EXPECT_FLOAT_EQ (studio.allpassBMs[3], 8.3f);
    EXPECT_FLOAT_EQ (studio.lateGain, 0.68f);

    EXPECT_FLOAT_EQ (type2::voicingFor (40).lineMs[7], 216.1f);
    EXPECT_EQ (type2::voicingFor (29).quantiserBits, 15);
    EXPECT_EQ (type2::voicingFor (31).quantiserBits, 15);
    EXPECT_FLOAT_EQ (type2::voicingFor (42).earlyGain, 1.0f);

    // Ids without a row of their own, base id 22 among them, play the default row.
    for (const int id : { 22, 0, -5, 44, 107 })
        EXPECT_EQ (&type2::voicingFor (id), &type2::voicings[type2::numVoicings - 1]) << id;

    // Row 38 is the default row with the quantiser off.
    auto row38 = type2::voicingFor (38);
    row38.baseId = -1;
    row38.quantiserBits = 16;
    EXPECT_EQ (rowChecksum (row38), rowChecksum (type2::voicingFor (22)));
    EXPECT_EQ (type2::voicingFor (22).quantiserBits, 16);
}

TEST (AlgorithmType2Tables, PerLineSignsAndSeeds)
{
    const float side[] { +1, -1, -1, +1, +1, -1, +1, -1 };
    const float a[] { +1, -1, +1, -1, -1, +1, -1, +1 };
    const float b[] { -1, -1, +1, +1, +1, -1, -1, +1 };
    const std::uint32_t seeds[] { 0x11, 0xE688, 0x1CD00, 0x2B379, 0x399F0, 0x48068, 0x566E1, 0x64D58 };

    for (int i = 0; i < type2::numLines; ++i)
    {
        EXPECT_EQ (type2::sideSigns[i], side[i]) << i;
        EXPECT_EQ (type2::allpassASigns[i], a[i]) << i;
        EXPECT_EQ (type2::allpassBSigns[i], b[i]) << i;
        EXPECT_EQ (type2::lfoSeedOffsets[i], seeds[i]) << i;
    }
}

//==============================================================================
TEST (AlgorithmType2, SilentInputGivesExactSilence)
{
    for (const int id : { largeProgram, studioProgram, 23 })
    {
        AlgorithmType2 reverb;
        loadLikeTheBank (reverb, 48000.0, id);
        EXPECT_TRUE (renderSilence (reverb, 12000).allZero()) << "program " << id;
    }
}

TEST (AlgorithmType2, LateOutputsStartWithTheShortestLine)
{
    struct Case
    {
        int baseId;
        float sizePercent;
        int expectedOnset;
    };

    // 83.3 ms and 24.7 ms at 48 kHz; the size factor (0.68 at 25 %, 1.55 at 200 %) scales the lines.
    const Case cases[] { { largeProgram, 100.0f, 3998 },
                         { studioProgram, 100.0f, 1186 },
                         { studioProgram, 25.0f, 806 },
                         { studioProgram, 200.0f, 1838 } };

    for (const auto& c : cases)
    {
        AlgorithmType2 reverb;
        loadLikeTheBank (reverb, 48000.0, c.baseId, c.sizePercent);
        const auto out = renderImpulse (reverb, c.expectedOnset + 100, engineControls (2.0f));

        // Line 0, the shortest, feeds the right channel; the left one starts with line 1, at least
        // 18 % longer.
        const auto label = "program " + std::to_string (c.baseId) + " at size " + std::to_string (c.sizePercent);
        EXPECT_NEAR (firstNonZero (out.lateRight), c.expectedOnset, 4) << label;
        EXPECT_EQ (firstNonZero (out.lateLeft), -1) << label;

        // The early pair is the diffused input itself: it answers at once.
        EXPECT_EQ (firstNonZero (out.earlyLeft), 0);
        EXPECT_EQ (firstNonZero (out.earlyRight), 0);
    }
}

/** The reverberation time per octave of the late left output at one rate. */
struct BandTimes
{
    double low, mid, high;
};

BandTimes measureBands (int baseId, float decaySeconds, double sampleRate)
{
    AlgorithmType2 reverb;
    loadLikeTheBank (reverb, sampleRate, baseId);

    // The fit ends 25 dB down; the slowest band (the bass, about 1.5 x the decay) is rendered until
    // 40 dB down, where the cut-off tail no longer bends the integrated curve.
    const int n = (int) ((40.0 / 60.0 * 1.5 * decaySeconds + 0.15) * sampleRate);
    const auto out = renderImpulse (reverb, n, engineControls (decaySeconds));

    return { zel::test::octaveBandT60 (out.lateLeft, sampleRate, 125.0),
             zel::test::octaveBandT60 (out.lateLeft, sampleRate, 2000.0),
             zel::test::octaveBandT60 (out.lateLeft, sampleRate, 12000.0) };
}

TEST (AlgorithmType2, DecayFollowsTheDecayTimeInEachBand)
{
    for (const int id : { largeProgram, studioProgram })
        for (const float d : { 0.5f, 2.0f, 8.0f })
        {
            const auto t = measureBands (id, d, 48000.0);
            EXPECT_NEAR (t.mid, d, 0.15 * d) << "program " << id << ", decay " << d << " s, 2 kHz";
            EXPECT_NEAR (t.low, 1.48 * d, 0.15 * 1.48 * d) << "program " << id << ", decay " << d << " s, 125 Hz";

            // The cubic line reads take a little of the top octave on every trip round the loop,
            // which shortens it further at long decays (0.49..0.55 D at 8 s).
            if (d < 4.0f)
                EXPECT_NEAR (t.high, 0.67 * d, 0.15 * 0.67 * d) << "program " << id << ", decay " << d << " s, 12 kHz";
            else
                EXPECT_NEAR (t.high, 0.6 * d, 0.15 * d) << "program " << id << ", decay " << d << " s, 12 kHz";
        }
}

TEST (AlgorithmType2, DecayIsTheSameAtEverySampleRate)
{
    // STUDIO has the shortest lines and so the most trips round the loop per second: any loss per
    // trip that depends on the rate shows most there.
    constexpr float decay = 1.0f;
    const auto reference = measureBands (studioProgram, decay, 48000.0);

    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        // The decay filter splits off its top band with a one-pole whose response an octave above
        // the damping frequency depends on the rate: at 192 kHz the 12 kHz octave loses about 11 %
        // more per trip than at 48 kHz, by that filter alone.
        const double highTolerance = rate > 100000.0 ? 0.15 : 0.1;
        const auto t = measureBands (studioProgram, decay, rate);
        EXPECT_NEAR (t.low, reference.low, 0.1 * reference.low) << rate << " Hz, 125 Hz octave";
        EXPECT_NEAR (t.mid, reference.mid, 0.1 * reference.mid) << rate << " Hz, 2 kHz octave";
        EXPECT_NEAR (t.high, reference.high, highTolerance * reference.high) << rate << " Hz, 12 kHz octave";
    }
}

TEST (AlgorithmType2, MonoInputGivesDecorrelatedTails)
{
    constexpr double fs = 48000.0;

    for (const int id : { largeProgram, studioProgram })
    {
        AlgorithmType2 reverb;
        loadLikeTheBank (reverb, fs, id);
        const auto out = renderImpulse (reverb, (int) fs, engineControls (2.0f));
        const double rho = zel::test::correlation (out.lateLeft, out.lateRight, (size_t) (0.1 * fs), (size_t) fs);
        EXPECT_LT (std::abs (rho), 0.5) << "program " << id;
    }
}

TEST (AlgorithmType2, FullScaleNoiseAtTheLongestDecayLevelsOff)
{
    constexpr double fs = 44100.0;
    constexpr int second = (int) fs;
    constexpr int seconds = 5;

    for (const int id : { largeProgram, studioProgram })
    {
        AlgorithmType2 reverb;
        loadLikeTheBank (reverb, fs, id);
        zel::test::WhiteNoise noiseL (11), noiseR (12);
        const auto out = render (reverb, seconds * second, engineControls (40.0f),
                                 [&] (int, float& l, float& r)
                                 {
                                     l = noiseL.next();
                                     r = noiseR.next();
                                 });

        ASSERT_TRUE (out.allFinite()) << "program " << id;

        // The level builds up for a few seconds, then holds: no runaway.
        const auto level = [&] (int s, const std::vector<float>& x)
        { return zel::test::rms (x, (size_t) (s * second), (size_t) ((s + 1) * second)); };

        for (const auto* channel : { &out.lateLeft, &out.lateRight })
        {
            EXPECT_LT (level (seconds - 1, *channel), 1.03 * level (seconds - 2, *channel)) << "program " << id;
            EXPECT_LT (level (seconds - 1, *channel), 1.0) << "program " << id;
        }
    }
}

TEST (AlgorithmType2, ResetGivesSilence)
{
    AlgorithmType2 reverb;
    loadLikeTheBank (reverb, 48000.0, largeProgram);
    zel::test::WhiteNoise noise (5);
    const auto controls = engineControls (8.0f);
    render (reverb, 20000, controls, [&] (int, float& l, float& r) { l = r = noise.next(); });

    reverb.reset();
    EXPECT_TRUE (renderSilence (reverb, 12000).allZero());
}

TEST (AlgorithmType2, ProcessingAndRetuningDoNotAllocate)
{
    AlgorithmType2 reverb;
    loadLikeTheBank (reverb, 48000.0, largeProgram);
    auto controls = engineControls (2.0f);
    zel::test::WhiteNoise noise (3);

    zel::test::ScopedAllocationCounter counter;

    for (int n = 0; n < 4000; ++n)
    {
        if (n == 1000)
            reverb.setSize (1.4f, false);

        if (n == 2000)
            reverb.setProgram (studioProgram, 0.8f);

        if (n == 3000)
            reverb.reset();

        controls.decaySeconds = n < 2500 ? 2.0f : 0.2f;
        reverb.process (noise.next(), noise.next(), controls);
    }

    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (AlgorithmType2, BlocksOnEitherRegisterWidthPlayExactlyAsSampleBySample)
{
    // Input loud enough to drive the loop saturator past its series. At 8 kHz and size 0.372,
    // program 42's shortest line (64.6 samples, give or take its modulation) is about as long as the
    // longest blocks.
    zel::test::expectBlocksPlayAsSampleBySample<AlgorithmType2> ({ { largeProgram, 48000.0, 2.0f, 0.5f, 1.0f },
                                                                   { studioProgram, 44100.0, 0.3f, 30.0f, 1.0f },
                                                                   { 42, 8000.0, 8.0f, 4.0f, 1.0f },
                                                                   { 42, 8000.0, 1.0f, 0.5f, 0.372f } });
}

//==============================================================================
TEST (AlgorithmType2, RepeatedPrepareStartsFromTheSameSeeds)
{
    constexpr double fs = 48000.0;
    const auto controls = engineControls (2.0f);

    AlgorithmType2 once;
    loadLikeTheBank (once, fs, largeProgram);

    // Two prepares: combining the offset into the state on each would cancel it out.
    AlgorithmType2 twice;
    twice.prepare (96000.0);
    loadLikeTheBank (twice, fs, largeProgram);

    for (int i = 0; i < type2::numLines; ++i)
        EXPECT_EQ (twice.getLfo (i).getResetSeed(), zel::ReverbLfo::initialState ^ type2::lfoSeedOffsets[i]) << i;

    // The random part of the modulation moves the reads, so the tails differ unless the seeds agree.
    EXPECT_TRUE (identical (renderImpulse (once, 30000, controls), renderImpulse (twice, 30000, controls)));
}

TEST (AlgorithmType2, OnlyANamedProgramResetRestartsTheModulation)
{
    constexpr double fs = 48000.0;
    const auto controls = engineControls (2.0f);

    for (const bool named : { true, false })
    {
        AlgorithmType2 fresh;
        loadLikeTheBank (fresh, fs, studioProgram, 100.0f, named);
        const auto reference = renderImpulse (fresh, 30000, controls);

        // Other programs' oscillators carry on from where they were.
        AlgorithmType2 used;
        loadLikeTheBank (used, fs, studioProgram, 100.0f, named);
        zel::test::WhiteNoise noise (9);
        render (used, 70000, controls, [&] (int, float& l, float& r) { l = r = noise.next(); });
        used.reset();

        EXPECT_EQ (identical (renderImpulse (used, 30000, controls), reference), named) << "named " << named;
    }
}

TEST (AlgorithmType2, NonFiniteInputSampleActsAsSilence)
{
    constexpr double fs = 48000.0;
    const auto controls = engineControls (2.0f);
    const auto withAt100 = [&] (float bad)
    {
        AlgorithmType2 reverb;
        loadLikeTheBank (reverb, fs, largeProgram);
        return render (reverb, 12000, controls,
                       [bad] (int n, float& l, float& r)
                       {
                           l = n == 0 ? 0.5f : (n == 100 ? bad : 0.0f);
                           r = n == 0 ? -0.25f : 0.0f;
                       });
    };

    const auto reference = withAt100 (0.0f);

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        const auto out = withAt100 (bad);
        EXPECT_TRUE (out.allFinite());
        EXPECT_TRUE (identical (out, reference));
    }
}

TEST (AlgorithmType2, TailEndsInExactSilence)
{
    // Without a flush at the loop writes a dying tail would crawl through denormals for ever (the
    // CPU's own flush is off here).
    constexpr double fs = 48000.0;
    AlgorithmType2 reverb;
    loadLikeTheBank (reverb, fs, largeProgram);
    auto controls = engineControls (0.1f);
    controls.shape = 0.0f;
    // From 0 dBFS a 0.1 s decay (0.15 s in the bass) is 600 dB down after about 1.5 s.
    const auto out = renderImpulse (reverb, (int) (2.2 * fs), controls, 1.0f, false);
    EXPECT_TRUE (silentFrom (out, (size_t) (1.9 * fs)));
}

TEST (AlgorithmType2, QuantisedVoicingsSilenceTailsBelowTheirLastStep)
{
    // A 16-bit loop rounds an input far below half a step away; a 20-bit voicing keeps it.
    constexpr double fs = 48000.0;
    const auto controls = engineControls (2.0f);

    for (const auto& [id, expectLate] : { std::pair { 23, false }, std::pair { largeProgram, true } })
    {
        AlgorithmType2 reverb;
        loadLikeTheBank (reverb, fs, id);
        const auto out = renderImpulse (reverb, 9000, controls, 1.0e-6f);
        EXPECT_EQ (firstNonZero (out.lateLeft) >= 0, expectLate) << "program " << id;
        EXPECT_EQ (firstNonZero (out.earlyLeft), 0) << "program " << id;
    }
}

TEST (AlgorithmType2, SizeChangesGlideAndNegativeSizesStaySafe)
{
    constexpr double fs = 48000.0;
    AlgorithmType2 reverb;
    loadLikeTheBank (reverb, fs, largeProgram);
    const float before = reverb.getLine (0).getCurrentLength();

    reverb.setSize (1.5f, false);
    EXPECT_TRUE (reverb.getLine (0).isFading());
    EXPECT_FLOAT_EQ (reverb.getLine (0).getCurrentLength(), 1.5f * 83.3f * 48.0f);
    EXPECT_FLOAT_EQ (reverb.getLine (0).getOldLength(), before);

    // The allpasses follow the square root of the size.
    const float inputBase = std::sqrt (1.5f) * 3.1f * 0.001f * 48000.0f;
    const float loopBase = std::sqrt (1.5f) * 5.9f * 0.001f * 48000.0f;
    EXPECT_FLOAT_EQ (reverb.getInputAllpassA (0).baseLength, inputBase);
    EXPECT_FLOAT_EQ (reverb.getLoopAllpass (0).baseLength, loopBase);

    reverb.setSize (-1.0f, true);
    EXPECT_FLOAT_EQ (reverb.getInputAllpassA (0).baseLength, inputBase);
    EXPECT_FLOAT_EQ (reverb.getLoopAllpass (0).baseLength, loopBase);

    for (int i = 0; i < type2::numLines; ++i)
        EXPECT_EQ (reverb.getLine (i).getCurrentLength(), 1.0f) << i;

    zel::test::WhiteNoise noise (2);
    const auto out = render (reverb, 4000, engineControls (2.0f),
                             [&] (int, float& l, float& r)
                             {
                                 l = noise.next();
                                 r = noise.next();
                             });
    EXPECT_TRUE (out.allFinite());
}
} // namespace
