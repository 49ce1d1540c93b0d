/*
 * Checks an early/late reverb against its own promises: exact silence, an exact dry path at mix 0,
 * sanitised settings, level, decay, pre-delay and bloom, click-free changes, identical bits from
 * blocks and single samples, and no allocation while processing. The helpers in the anonymous
 * namespace build a reverb that is already prepared, drive it one sample at a time through render
 * with an input callback, and reduce the result to energy, decibels, largest steps or raw float
 * bits. Later groups check the whole-sample delay line and length switch, the generated program
 * tables, and how a bank and an engine send program ids to the reverb.
 */
#include "reverb/EarlyLateReverb.h"
#include "reverb/EarlyLateTables.h"
#include "reverb/ReverbBank.h"
#include "reverb/ReverbEngine.h"
#include "reverb/ReverbMath.h"
#include "support/AllocationCounter.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace zel
{
namespace
{
using test::WhiteNoise;

/** The early and late parts and the plain output over a run. */
struct Render
{
    // earlyLeft and lateLeft only hold real parts when render was asked for them; otherwise they
    // are copied from an AlgorithmOutputs that processSample never received.
    std::vector<float> left, right, earlyLeft, lateLeft;
};

// Starts from a default ReverbParameters and sets only the program and decay, so every other field
// keeps its default; tests that need more change fields on the returned copy.
ReverbParameters programParameters (int program, float decaySeconds = 4.0f)
{
    ReverbParameters p;
    p.programIndex = program;
    p.decaySeconds = decaySeconds;
    return p;
}

// setParameters runs before prepare, so the reverb starts on the requested settings instead of
// ramping toward them, as the sanitising test shows for settings stored before prepare.
std::unique_ptr<EarlyLateReverb> makeReverb (const ReverbParameters& p, double rate)
{
    auto reverb = std::make_unique<EarlyLateReverb>();
    reverb->setParameters (p);
    reverb->prepare (rate, 512);
    return reverb;
}

/** Runs numSamples; input (n, l&, r&) fills each sample; withParts asks for the early/late split. */
template <typename Input> Render render (EarlyLateReverb& reverb, int numSamples, bool withParts, Input&& input)
{
    Render r;

    // All four vectors are sized up front so each sample is written by index, and the two parts
    // vectors are filled even when withParts is false.
    for (auto* v : { &r.left, &r.right, &r.earlyLeft, &r.lateLeft })
        v->resize ((size_t) numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        // Both channels start at zero on each sample, so a callback that writes nothing, as in the
        // silence test, feeds silence.
        float l = 0.0f, rr = 0.0f;
        input (n, l, rr);
        // A fresh AlgorithmOutputs for each sample; when withParts is false its address is
        // withheld and the early/late values copied below come from this untouched object.
        AlgorithmOutputs parts;
        const auto out = reverb.processSample (l, rr, withParts ? &parts : nullptr);
        const auto i = (size_t) n;
        r.left[i] = out.first;
        r.right[i] = out.second;
        r.earlyLeft[i] = parts.earlyLeft;
        r.lateLeft[i] = parts.lateLeft;
    }

    return r;
}

Render renderImpulse (EarlyLateReverb& reverb, int numSamples, bool withParts)
{
    // A unit impulse on both channels at sample 0, then silence.
    return render (reverb, numSamples, withParts, [] (int n, float& l, float& r) { l = r = n == 0 ? 1.0f : 0.0f; });
}

bool allFinite (const Render& r)
{
    // All four vectors are checked, so a NaN that reaches only the early or late path fails even
    // when the mixed output is finite.
    for (const auto* v : { &r.left, &r.right, &r.earlyLeft, &r.lateLeft })
        for (float x : *v)
            if (! std::isfinite (x))
                return false;

    return true;
}

// Sums in double over [begin, end), with end clamped to the size, so a window past the end just
// counts fewer samples; for x = {1, 2, 3}, begin 1 and end 10 give 4 + 9 = 13.
double sumSquares (const std::vector<float>& x, size_t begin, size_t end)
{
    double s = 0.0;
    for (size_t i = begin; i < std::min (end, x.size()); ++i)
        s += (double) x[i] * x[i];
    return s;
}

double db (double power)
{
    // Power is floored at 1e-30, so a silent window gives -300 dB instead of minus infinity; a
    // power of 0.01 gives -20 dB.
    return 10.0 * std::log10 (std::max (power, 1.0e-30));
}

std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    // memcpy copies the exact bit pattern, so a comparison of bits tells -0 from +0 and compares
    // NaNs by their bits; the block test relies on this for bit-exact equality.
    std::memcpy (&b, &x, sizeof b);
    return b;
}

float largestStep (const std::vector<float>& x, size_t begin, size_t end)
{
    float m = 0.0f;
    // Starts at index 1 at the earliest so x[i - 1] stays in range; unlike sumSquares, end is not
    // clamped, so callers pass an end no larger than the size.
    for (size_t i = std::max (begin, (size_t) 1); i < end; ++i)
        m = std::max (m, std::abs (x[i] - x[i - 1]));
    return m;
}
} // namespace

//==============================================================================
TEST (EarlyLateReverb, SilenceGivesExactZeroAndMixZeroPassesTheInputForEveryProgramAndRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int program = 0; program < earlylate::numPrograms; ++program)
        {
            SCOPED_TRACE (testing::Message() << "program " << program << " at " << rate);
            auto reverb = makeReverb (programParameters (program), rate);

            // After reset, 1024 silent samples with and without parts must give exactly 0.0f on
            // every output, so any residue, however small, fails.
            for (const bool withParts : { false, true })
            {
                reverb->reset();
                const auto r = render (*reverb, 1024, withParts, [] (int, float&, float&) {});
                for (const auto* v : { &r.left, &r.right, &r.earlyLeft, &r.lateLeft })
                    ASSERT_TRUE (std::all_of (v->begin(), v->end(), [] (float x) { return x == 0.0f; }));
            }

            // With mix 0 the whole output must equal the noise input exactly, as whole vectors, so
            // any gain on the dry path other than exactly 1 fails.
            auto dry = programParameters (program);
            dry.mix = 0.0f;
            reverb->setParameters (dry);
            reverb->reset();
            // The seed depends on the program, so each program is fed different noise.
            WhiteNoise noise (7u + (std::uint32_t) program);
            std::vector<float> inL (1024), inR (1024);
            for (size_t i = 0; i < inL.size(); ++i)
            {
                inL[i] = noise.next();
                inR[i] = noise.next();
            }

            const auto r = render (*reverb, 1024, false,
                                   [&] (int n, float& l, float& rr)
                                   {
                                       l = inL[(size_t) n];
                                       rr = inR[(size_t) n];
                                   });
            ASSERT_EQ (r.left, inL);
            ASSERT_EQ (r.right, inR);
        }
    }
}

TEST (EarlyLateReverb, SanitisingAndSettingsStoredBeforePrepare)
{
    // Each row gives raw settings and what sanitiseParameters must return. The first two rows are
    // out of range (program 19 or -1, mode 3 or -2, 30 kHz filters) and must come back at program
    // 0 and mode 0 with the listed frequencies; the third is in range and must pass through
    // unchanged.
    struct Case
    {
        int program, mode;
        float lowPassHz, highPassHz, dampingHz, crossoverHz;
        int expectedProgram, expectedMode;
        float expectedLowPass, expectedDamping;
    };
    const Case cases[] {
        { 19, 3, 500.0f, 800.0f, 900.0f, 1900.0f, 0, 0, 1600.0f, 2375.0f },
        { -1, -2, 30000.0f, 5.0f, 30000.0f, 10.0f, 0, 0, 22000.0f, 20000.0f },
        { 18, 2, 8000.0f, 10.0f, 6000.0f, 700.0f, 18, 2, 8000.0f, 6000.0f },
    };

    for (const auto& c : cases)
    {
        ReverbParameters p;
        p.programIndex = c.program;
        p.mode = c.mode;
        p.lowPassHz = c.lowPassHz;
        p.highPassHz = c.highPassHz;
        p.dampingHz = c.dampingHz;
        p.crossoverHz = c.crossoverHz;
        // Every row sends a NaN decay, which must come back as 4 seconds.
        p.decaySeconds = std::numeric_limits<float>::quiet_NaN();
        const auto s = EarlyLateReverb::sanitiseParameters (p);
        EXPECT_EQ (s.programIndex, c.expectedProgram);
        EXPECT_EQ (s.mode, c.expectedMode);
        EXPECT_FLOAT_EQ (s.lowPassHz, c.expectedLowPass);
        EXPECT_FLOAT_EQ (s.dampingHz, c.expectedDamping);
        EXPECT_EQ (s.decaySeconds, 4.0f);
    }

    // Before prepare it only stores and stays silent; prepare then applies the stored settings at
    // once, without a ramp.
    EarlyLateReverb reverb;
    auto p = programParameters (10);
    p.preDelayMs = 50.0f;
    reverb.setParameters (p);
    // Before prepare, even a unit input must give exactly zero on both channels.
    EXPECT_EQ (reverb.processSample (1.0f, 1.0f), std::make_pair (0.0f, 0.0f));
    reverb.prepare (48000.0, 64);
    // 50 ms at 48 kHz is 0.05 × 48000 = 2400 samples, and that must be the value right after
    // prepare, with no ramp.
    EXPECT_FLOAT_EQ (reverb.getPreDelaySamples(), 2400.0f);
    // Program 10 runs the swirl and not the early pattern, as the stage test states, and these
    // flags must already say so right after prepare.
    EXPECT_TRUE (reverb.isSwirlActive());
    EXPECT_FALSE (reverb.isPatternActive());
}

TEST (EarlyLateReverb, EveryProgramSoundsLikeAReverbAtASaneLevel)
{
    // A quarter second of noise, then half a second of tail: every program answers, at a level
    // within a sane range of program 0's, decays after the input stops and keeps its channels
    // apart. Program 6 lifts its late sound only after transients, so steady noise plays it lower.
    constexpr double rate = 48000.0;
    // Program 0 comes first in the loop, so its level during the noise becomes the reference for
    // every later program.
    double reference = 0.0;

    for (int program = 0; program < earlylate::numPrograms; ++program)
    {
        SCOPED_TRACE (testing::Message() << "program " << program);
        auto reverb = makeReverb (programParameters (program, 2.0f), rate);
        WhiteNoise noise (99u);
        // 36000 samples at 48 kHz is 0.75 s: 12000 samples (0.25 s) of noise scaled by 0.25, then
        // 24000 samples of silence.
        const auto r = render (*reverb, 36000, false,
                               [&] (int n, float& l, float& rr)
                               {
                                   l = n < 12000 ? 0.25f * noise.next() : 0.0f;
                                   rr = n < 12000 ? 0.25f * noise.next() : 0.0f;
                               });

        ASSERT_TRUE (allFinite (r));
        // Mean power in dB over the second half of the noise (samples 6000 to 12000) and over the
        // last 6000 samples, which start 0.375 s after the input stops.
        const double during = db (sumSquares (r.left, 6000, 12000) / 6000.0);
        const double tail = db (sumSquares (r.left, 30000, 36000) / 6000.0);

        if (program == 0)
            reference = during;

        EXPECT_NEAR (during, reference, 12.0);
        // 0.25 × 0.25 / 3 is the mean power of a signal spread evenly over ±0.25, about -16.8 dB,
        // so the floor is about -38.8 dB for program 6 and -34.8 dB for the others.
        EXPECT_GT (during, db (0.25 * 0.25 / 3.0) - (program == 6 ? 22.0 : 18.0));
        EXPECT_LT (tail, during - 6.0);
        // Correlation below 0.9 between left and right over the noise window shows the channels
        // are not copies of each other.
        EXPECT_LT (test::correlation (r.left, r.right, 6000, 12000), 0.9);
    }
}

TEST (EarlyLateReverb, NonFiniteInputsLeaveEveryOutputFiniteAndTheTailDecays)
{
    for (const int program : { 0, 6, 10, 16 })
    {
        for (const bool withParts : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "program " << program << (withParts ? " with parts" : ""));
            // A 1 s decay over a 48000-sample (1 s) run.
            auto reverb = makeReverb (programParameters (program, 1.0f), 48000.0);
            WhiteNoise noise (3u);
            const auto r = render (*reverb, 48000, withParts,
                                   [&] (int n, float& l, float& rr)
                                   {
                                       // 4800 samples of noise at 0.5, with a NaN on the left at
                                       // 1000, +infinity on the right at 2000 and -infinity on the
                                       // left at 3000.
                                       l = n < 4800 ? 0.5f * noise.next() : 0.0f;
                                       rr = n < 4800 ? 0.5f * noise.next() : 0.0f;
                                       if (n == 1000)
                                           l = std::numeric_limits<float>::quiet_NaN();
                                       if (n == 2000)
                                           rr = std::numeric_limits<float>::infinity();
                                       if (n == 3000)
                                           l = -std::numeric_limits<float>::infinity();
                                   });

            ASSERT_TRUE (allFinite (r));
            // The 0.1 s right after the noise must still carry energy, so a non-finite sample may
            // not simply mute the reverb, and the last 0.1 s must lie 30 dB below it.
            const double after = sumSquares (r.left, 4800, 9600) + sumSquares (r.right, 4800, 9600);
            const double late = sumSquares (r.left, 43200, 48000) + sumSquares (r.right, 43200, 48000);
            EXPECT_GT (after, 1.0e-6);
            EXPECT_LT (db (late), db (after) - 30.0);
        }
    }
}

//==============================================================================
struct DecayCase
{
    // expectedSeconds is the T60 the late part must show; it equals decaySeconds in every row
    // except program 10, where a requested 4 s must measure 1.36 s.
    int program, mode;
    float decaySeconds, expectedSeconds;
};

TEST (EarlyLateReverb, LateDecayFollowsDecaySeconds)
{
    constexpr double rate = 48000.0;
    const DecayCase cases[] {
        { 0, 0, 1.0f, 1.0f },  { 0, 0, 4.0f, 4.0f },  { 0, 0, 10.0f, 10.0f }, { 10, 0, 4.0f, 1.36f },
        { 16, 0, 2.0f, 2.0f }, { 16, 1, 2.0f, 2.0f }, { 16, 2, 2.0f, 2.0f },  { 18, 0, 2.0f, 2.0f },
        { 18, 1, 2.0f, 2.0f }, { 18, 2, 2.0f, 2.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "program " << c.program << " mode " << c.mode << " decay "
                                         << c.decaySeconds);
        auto p = programParameters (c.program, c.decaySeconds);
        p.mode = c.mode;
        // The mid band spans the octave measured; the modulation stays as the program has it.
        p.dampingHz = 12000.0f;
        p.crossoverHz = 300.0f;
        auto reverb = makeReverb (p, rate);

        // Long enough for the decay curve to fall 20 dB past the first 5.
        const int numSamples = (int) (rate * (0.15 + c.expectedSeconds * 0.5));
        const auto r = renderImpulse (*reverb, numSamples, true);
        // Only the late left part is measured, in the band at 2 kHz, so the early reflections and
        // the dry signal do not enter the estimate.
        const double t60 = test::octaveBandT60 (r.lateLeft, rate, 2000.0, -20.0);
        // The tolerance is 20 % of the expected time, for example ±0.8 s around 4 s.
        EXPECT_NEAR (t60, c.expectedSeconds, 0.2 * c.expectedSeconds);
    }
}

TEST (EarlyLateReverb, PreDelayKeepsEverythingSilentUntilItHasPassed)
{
    // 100 ms at 48 kHz is 4800 samples; every mixed left sample before that must be exactly zero,
    // including sample 0, where the impulse enters.
    auto p = programParameters (0);
    p.preDelayMs = 100.0f;
    auto reverb = makeReverb (p, 48000.0);
    const auto r = renderImpulse (*reverb, 7200, true);

    for (size_t n = 0; n < 4800; ++n)
        ASSERT_EQ (r.left[n], 0.0f) << n;

    // The early part must carry energy in the 50 ms after the pre-delay ends (samples 4800 to
    // 7200).
    EXPECT_GT (sumSquares (r.earlyLeft, 4800, 7200), 1.0e-4);

    // Below one sample the input passes the pre-delay undelayed.
    p.preDelayMs = 0.0f;
    // With diffusion off and no pre-delay, the early part must answer within the first 600 samples
    // (12.5 ms).
    p.diffusionPercent = 0.0f;
    reverb->setParameters (p);
    // reset after setParameters clears the 100 ms run's state so it cannot leak into this one.
    reverb->reset();
    const auto direct = renderImpulse (*reverb, 600, true);
    EXPECT_GT (sumSquares (direct.earlyLeft, 0, 600), 1.0e-4);
}

TEST (EarlyLateReverb, BloomOfProgramSixSwellsAfterEachTransientAndFadesBetweenThem)
{
    // Program 6 lifts its late sound for 115 ms after a transient and releases it over 260 ms, so
    // well after an impulse the late part has fallen far below what its decay alone would leave,
    // and a second impulse brings it back.
    constexpr double rate = 48000.0;
    // An 8 s decay over 96000 samples (2 s), with impulses at sample 0 and at sample 72000 (1.5
    // s).
    auto reverb = makeReverb (programParameters (6, 8.0f), rate);
    const auto r = render (*reverb, 96000, true,
                           [] (int n, float& l, float& rr) { l = rr = (n == 0 || n == 72000) ? 1.0f : 0.0f; });

    // Energy of the late left part between two times given in seconds, in dB.
    const auto window = [&] (double from, double to)
    { return db (sumSquares (r.lateLeft, (size_t) (from * rate), (size_t) (to * rate))); };

    // T60 8 x 0.52 s: over the 1.1 s between these windows the decay alone loses about 16 dB.
    const double swell = window (0.1, 0.3);
    const double faded = window (1.2, 1.4);
    // A fall of 30 dB is about 14 dB more than the roughly 16 dB the decay alone explains, so the
    // release must account for the rest.
    EXPECT_LT (faded, swell - 30.0);

    // 1.55 to 1.75 s is 50 to 250 ms after the second impulse, inside the 115 ms lift and its
    // release, so the late part must rise 20 dB above the faded window.
    const double again = window (1.55, 1.75);
    EXPECT_GT (again, faded + 20.0);
}

//==============================================================================
struct SwitchCase
{
    // name labels the case in failure messages; before and after are the settings on either side
    // of the switch.
    const char* name;
    ReverbParameters before, after;
};

TEST (EarlyLateReverb, ProgramSizeAndPreDelayChangesUnderNoiseStayFiniteWithoutSteps)
{
    constexpr double rate = 48000.0;
    // Builds the settings of one side of a switch with a 2 s decay; sizes are in percent and the
    // pre-delay in milliseconds.
    const auto with = [] (int program, float size, float preDelayMs)
    {
        auto p = programParameters (program, 2.0f);
        p.sizePercent = size;
        p.preDelayMs = preDelayMs;
        return p;
    };

    const SwitchCase cases[] {
        { "program 0 to 7", with (0, 100, 20), with (7, 100, 20) },
        { "program 7 to 10", with (7, 100, 20), with (10, 100, 20) },
        { "program 10 to 16", with (10, 100, 20), with (16, 100, 20) },
        { "program 2 to 6", with (2, 100, 20), with (6, 100, 20) },
        { "program 16 to 1", with (16, 100, 20), with (1, 100, 20) },
        { "size 100 to 40", with (0, 100, 20), with (0, 40, 20) },
        { "size 100 to 190", with (12, 100, 20), with (12, 190, 20) },
        { "pre-delay 20 to 27 ms", with (4, 100, 20), with (4, 100, 27) },
        { "pre-delay 20 to 140 ms", with (4, 100, 20), with (4, 100, 140) },
    };

    // The returned callback refers to the given generator, which must outlive every render it is
    // passed to; renders that share one generator continue a single noise stream.
    const auto noiseInput = [] (WhiteNoise& noise)
    {
        return [&noise] (int, float& l, float& r)
        {
            l = 0.3f * noise.next();
            r = 0.3f * noise.next();
        };
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The steady step of each setting alone.
        float steady = 0.0f;
        // For each setting alone, a fresh reverb gets 0.6 s of noise from seed 11, and the largest
        // step after the first 0.2 s, on either channel, becomes the bar.
        for (const auto* p : { &c.before, &c.after })
        {
            auto alone = makeReverb (*p, rate);
            WhiteNoise noise (11u);
            const auto r = render (*alone, 28800, false, noiseInput (noise));
            steady = std::max ({ steady, largestStep (r.left, 9600, 28800), largestStep (r.right, 9600, 28800) });
        }

        // The switched reverb gets 0.2 s under the old setting, then the change and 0.4 s more of
        // the same noise stream; a step more than twice the steady bar means the change itself
        // made a click.
        auto reverb = makeReverb (c.before, rate);
        WhiteNoise noise (11u);
        render (*reverb, 9600, false, noiseInput (noise));
        reverb->setParameters (c.after);
        const auto r = render (*reverb, 19200, false, noiseInput (noise));

        ASSERT_TRUE (allFinite (r));
        EXPECT_LE (std::max (largestStep (r.left, 0, r.left.size()), largestStep (r.right, 0, r.right.size())),
                   2.0f * steady);
    }
}

TEST (EarlyLateReverb, StagesAProgramDoesNotUseFadeOutAndStop)
{
    // Program 0 runs the early pattern and the four-line loop, program 10 the swirl and the
    // resonators, program 7 none of them.
    auto reverb = makeReverb (programParameters (0), 48000.0);
    EXPECT_TRUE (reverb->isPatternActive());
    EXPECT_TRUE (reverb->isLoopActive());
    EXPECT_FALSE (reverb->isSwirlActive());

    WhiteNoise noise (6u);
    const auto noiseInput = [&noise] (int, float& l, float& r)
    {
        l = 0.3f * noise.next();
        r = 0.3f * noise.next();
    };
    // 0.1 s of noise on program 0, then a full second of noise on program 7: the pattern and the
    // loop must stop while input still arrives, not only once it is silent.
    render (*reverb, 4800, false, noiseInput);
    reverb->setParameters (programParameters (7));
    render (*reverb, 48000, false, noiseInput);
    EXPECT_FALSE (reverb->isPatternActive());
    EXPECT_FALSE (reverb->isLoopActive());

    reverb->setParameters (programParameters (10));
    render (*reverb, 4800, false, noiseInput);
    EXPECT_TRUE (reverb->isSwirlActive());
    EXPECT_TRUE (reverb->areResonatorsActive());
    reverb->setParameters (programParameters (7));
    // Moving from program 10 to program 7 and running two seconds of silence must turn the swirl
    // and the resonators off and leave the output finite.
    const auto r = render (*reverb, 96000, false, [] (int, float&, float&) {});
    EXPECT_FALSE (reverb->isSwirlActive());
    EXPECT_FALSE (reverb->areResonatorsActive());
    EXPECT_TRUE (allFinite (r));
}

TEST (EarlyLateReverb, BlocksGiveTheSameBitsAsSampleBySampleThroughChangesAndResets)
{
    // Changes land between blocks, so some blocks start mid-ramp or mid-crossfade; a reset and a
    // non-finite sample come in between. In-place blocks of uneven sizes; the early and late parts
    // (as the algorithm set asks for them) in stretches of at most 64 samples.
    constexpr int blockSizes[] { 1, 7, 64, 512, 33, 200 };

    for (const bool withParts : { false, true })
    {
        for (int program : { 0, 6, 10, 16, 18 })
        {
            SCOPED_TRACE (testing::Message() << "program " << program << (withParts ? ", parts" : ", mixed"));
            // Two identical reverbs get the same inputs and the same changes at the same sample
            // positions: bySample through processSample, byBlock through processBlock.
            auto bySample = makeReverb (programParameters (program), 48000.0);
            auto byBlock = makeReverb (programParameters (program), 48000.0);
            WhiteNoise noise ((std::uint32_t) program + 3u);
            int next = 0, changes = 0;
            std::vector<float> left (512), right (512);
            AlgorithmOutputBlock parts;

            for (int block = 0; next < 19200; ++block)
            {
                // Blocks 4, 13, 22 and so on change the program to (program + 5 × changes) mod 19,
                // the size to 40, 70 or 100 %, and the pre-delay to 2 ms per change; for program 0
                // the first change gives program 5, 70 % and 2 ms.
                if (block % 9 == 4)
                {
                    auto p = programParameters ((program + 5 * ++changes) % 19);
                    p.sizePercent = 40.0f + 30.0f * (float) (changes % 3);
                    p.preDelayMs = 2.0f * (float) changes;
                    bySample->setParameters (p);
                    byBlock->setParameters (p);
                }

                if (block == 30)
                {
                    bySample->reset();
                    byBlock->reset();
                }

                const int size = blockSizes[block % 6];
                // With parts, the block is cut to the length an AlgorithmOutputBlock can hold.
                const int count = withParts ? std::min (size, AlgorithmOutputBlock::maxLength) : size;

                for (int i = 0; i < count; ++i)
                {
                    left[(size_t) i] = noise.next() * 0.5f;
                    // Overall sample 7000 on the right is NaN, in whichever block holds it;
                    // noise.next() is skipped there, and both reverbs read the same buffers, so
                    // they still see identical input.
                    right[(size_t) i] =
                        next + i == 7000 ? std::numeric_limits<float>::quiet_NaN() : noise.next() * 0.5f;
                }

                std::vector<std::pair<float, float>> expected;
                std::vector<AlgorithmOutputs> expectedParts ((size_t) count);

                // The per-sample reference is computed first, because processBlock overwrites the
                // input buffers in place.
                for (int i = 0; i < count; ++i)
                    expected.push_back (bySample->processSample (left[(size_t) i], right[(size_t) i],
                                                                 withParts ? &expectedParts[(size_t) i] : nullptr));

                // The same pointers go in as input and output, so the block call works in place.
                byBlock->processBlock (left.data(), right.data(), left.data(), right.data(), count,
                                       withParts ? &parts : nullptr);

                for (int i = 0; i < count; ++i)
                {
                    const auto at = (size_t) i;
                    // Bits are compared, not values, so even a last-bit rounding difference
                    // between the two paths fails.
                    ASSERT_EQ (bitsOf (left[at]), bitsOf (expected[at].first)) << "sample " << next + i;
                    ASSERT_EQ (bitsOf (right[at]), bitsOf (expected[at].second)) << "sample " << next + i;

                    if (withParts)
                    {
                        const auto& e = expectedParts[at];
                        ASSERT_EQ (bitsOf (parts.earlyLeft[i]), bitsOf (e.earlyLeft)) << "sample " << next + i;
                        ASSERT_EQ (bitsOf (parts.earlyRight[i]), bitsOf (e.earlyRight)) << "sample " << next + i;
                        ASSERT_EQ (bitsOf (parts.lateLeft[i]), bitsOf (e.lateLeft)) << "sample " << next + i;
                        ASSERT_EQ (bitsOf (parts.lateRight[i]), bitsOf (e.lateRight)) << "sample " << next + i;
                    }
                }

                // next counts the samples done; the loop stops once 19200 have run.
                next += count;
            }
        }
    }
}

TEST (EarlyLateReverb, ProcessingAllocatesNothing)
{
    auto reverb = makeReverb (programParameters (10), 48000.0);
    WhiteNoise noise (5u);
    std::vector<float> left (512, 0.25f), right (512, -0.25f);
    // The counter starts after prepare, so it sees only 4800 samples with parts asked on every odd
    // sample, a program change at 2400, a 512-sample in-place block and a reset.
    test::ScopedAllocationCounter counter;

    for (int n = 0; n < 4800; ++n)
    {
        if (n == 2400)
            reverb->setParameters (programParameters (0));

        AlgorithmOutputs parts;
        reverb->processSample (noise.next(), noise.next(), (n & 1) != 0 ? &parts : nullptr);
    }

    reverb->processBlock (left.data(), right.data(), left.data(), right.data(), 512);

    reverb->reset();
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (EarlyLateReverb, ResonatorLevelDoesNotRiseWithTheSampleRate)
{
    // Program 10's resonators ring at 397, 481, 593 and 739 Hz: a quiet tone at 481 Hz gives the
    // same early level at 48 and 192 kHz.
    double level[2] {};

    for (int i = 0; i < 2; ++i)
    {
        const double rate = i == 0 ? 48000.0 : 192000.0;
        auto reverb = makeReverb (programParameters (10), rate);
        // Radians per sample for 481 Hz, so the 1 s tone at amplitude 0.02 holds the same
        // frequency at either rate.
        const double w = 2.0 * 3.141592653589793 * 481.0 / rate;
        const int numSamples = (int) (rate * 1.0);
        const auto r = render (*reverb, numSamples, true,
                               [w] (int n, float& l, float& rr) { l = rr = 0.02f * (float) std::sin (w * n); });
        // Mean early-left power over the second half of the tone, leaving out the onset; at 48 kHz
        // that is samples 24000 to 48000.
        level[i] = db (sumSquares (r.earlyLeft, (size_t) (numSamples / 2), (size_t) numSamples) / (numSamples / 2));
    }

    // The levels at 48 and 192 kHz must agree within 2 dB.
    EXPECT_NEAR (level[1], level[0], 2.0);
}

TEST (EarlyLateBlocks, WholeReadsAndLengthSwitches)
{
    WholeReadLine line;
    // A capacity of 100 samples.
    line.resize (100);

    // Nothing older than what was written since the line was emptied is ever read.
    for (int n = 1; n <= 10; ++n)
        line.write ((float) n);

    // Delay 1 is the newest sample, so after writing 1 to 10, delay 10 reads 1 and delay 1.25 lies
    // a quarter of the way from 10 to 9, giving 9.75; delay 10.5 would need an eleventh sample and
    // gives 0, not half of it.
    EXPECT_EQ (line.readWhole (10.0f), 1.0f);
    EXPECT_EQ (line.readWhole (10.5f), 0.0f);
    EXPECT_FLOAT_EQ (line.readWhole (1.25f), 9.75f);
    // After clear only the 5 is readable: delay 2 gives 0, a NaN delay still reads the 5, and an
    // infinity that is written reads back as 0.
    line.clear();
    line.write (5.0f);
    EXPECT_EQ (line.readWhole (2.0f), 0.0f);
    EXPECT_EQ (line.readWhole (std::numeric_limits<float>::quiet_NaN()), 5.0f);
    line.write (std::numeric_limits<float>::infinity());
    EXPECT_EQ (line.readWhole (1.0f), 0.0f);

    // A gain of 0 passes the input and leaves the line alone.
    EXPECT_EQ (processAllpass (line, 0.3f, 1.0f, 0.0f), 0.3f);
    // The count is still two, the 5 and the infinity written since clear, so processAllpass with
    // gain 0 wrote nothing.
    EXPECT_EQ (line.getFilled(), 2);

    // Steps of at most 2 samples or 0.25 % jump; larger ones crossfade over 120 ms.
    struct Case
    {
        float from, to;
        bool crossfades;
    };
    // For a length of 2000, 0.25 % is 5 samples, so 2004.9 still jumps and 2005.1 crossfades; for
    // 100 to 102 the step of 2 samples jumps, and 100 to 40 crossfades.
    for (const auto& c : { Case { 100.0f, 102.0f, false }, Case { 2000.0f, 2004.9f, false },
                           Case { 2000.0f, 2005.1f, true }, Case { 100.0f, 40.0f, true } })
    {
        LengthSwitch sw;
        sw.set (c.from, c.to, 48000.0);
        EXPECT_EQ (sw.crossfading, c.crossfades) << c.from << " to " << c.to;

        if (c.crossfades)
        {
            int steps = 0;
            // The 10000 cap makes a switch that never ends fail instead of hanging.
            while (sw.crossfading && steps < 10000)
            {
                sw.advance();
                ++steps;
            }
            // 120 ms at 48 kHz is 0.12 × 48000 = 5760 calls to advance.
            EXPECT_NEAR (steps, 5760, 1);
        }
    }
}

TEST (EarlyLateBlocks, ReadsAheadGiveTheReadsOfEachSampleOrRefuse)
{
    // A 100-sample line (128 stored): delays start + slope t read ahead for count samples, against
    // readWhole on each sample with a write in between.
    struct Case
    {
        const char* what;
        int written;
        float start, slope;
        int count;
        bool readable;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto& c :
         { Case { "one whole delay", 200, 40.25f, 0.001f, 16, true },
           Case { "a whole delay crossed", 200, 40.9f, 0.02f, 16, true },
           Case { "still filling", 30, 35.0f, 0.1f, 16, true },
           Case { "beyond the longest", 200, 120.0f, -0.5f, 16, true },
           Case { "wrapping round the storage", 261, 20.5f, 0.0f, 16, true },
           Case { "short of the run", 200, 10.0f, 0.0f, 16, false }, Case { "shorter run", 200, 10.0f, 0.0f, 8, true },
           Case { "not a number", 200, nan, 0.0f, 16, false } })
    {
        SCOPED_TRACE (c.what);
        WholeReadLine line;
        line.resize (100);

        for (int n = 0; n < c.written; ++n)
            line.write (std::sin (0.37f * (float) n) + 0.01f * (float) n);

        // 16-byte aligned; delays is filled over all of aheadLength even when count is shorter.
        alignas (16) float delays[WholeReadLine::aheadLength], ahead[WholeReadLine::aheadLength];
        for (int t = 0; t < WholeReadLine::aheadLength; ++t)
            delays[t] = c.start + c.slope * (float) t;

        // The return value says whether the run can be served; when it is false, ahead is not
        // compared.
        ASSERT_EQ (line.readWholeAhead (delays, c.count, ahead), c.readable);

        // The reads made up front must match live reads with one write between them, so they must
        // allow for the samples written meanwhile; this is why delay 10 is refused over 16 samples
        // but served over 8.
        for (int t = 0; c.readable && t < c.count; ++t)
        {
            EXPECT_EQ (bitsOf (ahead[t]), bitsOf (line.readWhole (delays[t]))) << "sample " << t;
            line.write (-1.0f - (float) t);
        }
    }
}

//==============================================================================
TEST (EarlyLateProgramTables, GivenBlocksAreKeptAndEveryValueIsInItsRange)
{
    // p6[51] matches the 260 ms release and p10[97] the 739 Hz resonator named in the earlier
    // tests, and p6[49] is program 6's positive bloom entry.
    const auto& p0 = earlylate::blockOfProgram (0);
    const auto& p6 = earlylate::blockOfProgram (6);
    const auto& p10 = earlylate::blockOfProgram (10);
    EXPECT_FLOAT_EQ (p0[0], 73.1f);
    EXPECT_FLOAT_EQ (p0[41], 3.2f);
    EXPECT_FLOAT_EQ (p6[49], 1.0f);
    EXPECT_FLOAT_EQ (p6[51], 260.0f);
    EXPECT_FLOAT_EQ (p10[46], 0.34f);
    EXPECT_FLOAT_EQ (p10[93], 0.9974f);
    EXPECT_FLOAT_EQ (p10[97], 739.0f);

    struct Range
    {
        int first, last;
        float low, high;
    };
    // Inclusive ranges of entry indices, each with its lowest and highest allowed value; entries
    // in no range are not checked.
    const Range ranges[] {
        { 0, 7, 4.7f, 281.9f },       { 8, 39, 0.18f, 55.9f },     { 40, 40, 0.27f, 0.47f },
        { 41, 41, 2.15f, 3.45f },     { 42, 42, 0.18f, 1.72f },    { 43, 43, 0.045f, 1.34f },
        { 44, 44, -0.49f, 0.43f },    { 45, 45, 0.0f, 2.16f },     { 46, 46, 0.09f, 1.72f },
        { 47, 47, 0.34f, 1.78f },     { 48, 48, 0.16f, 1.46f },    { 49, 49, 0.0f, 1.0f },
        { 52, 52, 0.07f, 1.0f },      { 53, 53, 0.14f, 1.0f },     { 54, 54, 0.0f, 118.0f },
        { 55, 55, 560.0f, 22000.0f }, { 56, 56, 10.0f, 1150.0f },  { 57, 57, 0.0f, 0.145f },
        { 58, 58, 0.0f, 0.91f },      { 59, 59, 400.0f, 1850.0f }, { 63, 63, 1.0f, 1.0f },
        { 68, 75, 0.0f, 1489.0f },    { 76, 83, 0.0f, 0.88f },     { 92, 92, 0.0f, 0.92f },
        { 93, 93, 0.995f, 0.99905f }, { 94, 97, 163.0f, 3671.0f },
    };

    double checksum = 0.0;

    for (int program = 0; program < earlylate::numPrograms; ++program)
    {
        const auto& b = earlylate::blockOfProgram (program);

        for (const auto& r : ranges)
            for (int e = r.first; e <= r.last; ++e)
                EXPECT_TRUE (b[(size_t) e] >= r.low && b[(size_t) e] <= r.high) << program << " E" << e;

        // Only program 6 blooms; every block is used by exactly one program.
        EXPECT_EQ (b[49] > 0.0f, program == 6);
        // The first eight entries of each block may not decrease.
        EXPECT_TRUE (std::is_sorted (b.begin(), b.begin() + 8));

        for (size_t e = 0; e < b.size(); ++e)
            checksum += (double) b[e] * (double) (e + 1) * (program + 1);
    }

    std::vector<int> blocks;
    for (const auto& row : earlylate::programMap)
        blocks.push_back (row.block);
    // Sorted, the blocks must be exactly 0 to numPrograms - 1: each block appears once and none is
    // skipped.
    std::sort (blocks.begin(), blocks.end());
    for (int i = 0; i < earlylate::numPrograms; ++i)
        EXPECT_EQ (blocks[(size_t) i], i);

    // The generated blocks (tools/generate-early-late-programs.py); this sum catches an edit by
    // hand or a generator change that was not meant to move any value.
    EXPECT_NEAR (checksum, 443640614.31, 0.5);
}

//==============================================================================
TEST (EarlyLateInBank, TypeTenPlaysIdsSevenFortyNineAndSevenFiftyWithAHundredAndTenMsHold)
{
    constexpr double rate = 48000.0;

    for (const int id : { 749, 750 })
    {
        SCOPED_TRACE (id);
        ReverbBank bank;
        // Every type bit is set, so the bank may build the early-late type.
        bank.typeMask = 0xFFFFFFFFu;
        auto p = ReverbParameters::bankDefaults();
        p.programIndex = 0;
        bank.setParameters (p);
        bank.prepare (rate, 512);

        p.programIndex = id;
        bank.setParameters (p);
        // A switch from program 0 to the id starts phase 1 with a hold of 0.11 × 48000 = 5280
        // samples.
        EXPECT_EQ (bank.getChangePhase(), 1);
        EXPECT_EQ (bank.getHoldRemaining(), (int) (rate * 0.11));

        WhiteNoise noise (1u);
        double energy = 0.0;

        for (int n = 0; n < 48000; ++n)
        {
            const auto [l, r] = bank.processSample (0.3f * noise.next(), 0.3f * noise.next());
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));

            // Sample 5279 is the 5280th processed, the last one of the hold, and by then the phase
            // must be 2.
            if (n == 5279)
            {
                EXPECT_EQ (bank.getChangePhase(), 2);
            }

            // Energy is summed over the second half second only, after the change has settled.
            if (n > 24000)
                energy += (double) l * l;
        }

        EXPECT_EQ (bank.getCurrentProgram(), id);
        EXPECT_EQ (bank.getActiveSet().getAlgorithmType(), 10);
        ASSERT_NE (bank.getActiveSet().earlyLate, nullptr);
        // Id 749 must reach early-late program 18 and id 750 program 16.
        EXPECT_EQ (bank.getActiveSet().earlyLate->getParameters().programIndex, id == 749 ? 18 : 16);
        EXPECT_GT (energy, 1.0e-3);
    }
}

TEST (EarlyLateInBank, WithTheProductsMaskIdSevenFortyNinePlaysIdZero)
{
    const auto renderBank = [] (int id)
    {
        ReverbBank bank;
        // With only the three low type bits, no early-late reverb is built, and 9600 samples of id
        // 749 must match id 0 exactly.
        bank.typeMask = 0b111u;
        auto p = ReverbParameters::bankDefaults();
        p.programIndex = id;
        bank.setParameters (p);
        bank.prepare (48000.0, 512);
        EXPECT_EQ (bank.getActiveSet().earlyLate, nullptr);

        WhiteNoise noise (2u);
        std::vector<float> out;
        for (int n = 0; n < 9600; ++n)
        {
            const auto [l, r] = bank.processSample (noise.next(), noise.next());
            out.push_back (l);
            out.push_back (r);
        }
        return out;
    };

    EXPECT_EQ (renderBank (749), renderBank (0));
}

//==============================================================================
namespace
{
/** Noise through an engine (work buffers of 256 samples) in calls of blockSize samples, with a
    change of program at sample switchAt; the two channels interleaved. */
std::vector<float> renderEngine (bool earlyLateAllowed, int programId, int numSamples, int switchTo = -1,
                                 int switchAt = 0, int blockSize = 256)
{
    ReverbEngine engine;
    // Whether the engine may use the early-late reverb.
    engine.earlyLateAllowed = earlyLateAllowed;
    ReverbParameters p;
    p.programId = programId;
    p.mix = 0.5f;
    engine.setParameters (p);
    engine.prepare (48000.0, 256);

    WhiteNoise noise (4u);
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::vector<float> out;

    // Each call covers a whole blockSize, so the output holds numSamples rounded up to a multiple
    // of blockSize, two values per sample.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        // The change lands only if switchAt is a multiple of blockSize; 6144 is 24 × 256, 12 × 512
        // and 384 × 16, so every call size in the last test meets it.
        if (start == switchAt && switchTo >= 0)
        {
            p.programId = switchTo;
            engine.setParameters (p);
        }

        // Noise is drawn channel 0 then channel 1 for each sample, so the input stream is the same
        // whatever the block size.
        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.3f * noise.next());

        engine.process (buffer);

        for (int i = 0; i < blockSize; ++i)
        {
            out.push_back (buffer.getSample (0, i));
            out.push_back (buffer.getSample (1, i));
        }
    }

    return out;
}
} // namespace

TEST (EarlyLateInEngine, WithTheFlagOffProgramFiveIsProgramNineteen)
{
    // With the flag off, program 5 must give exactly the output of program 19.
    EXPECT_EQ (renderEngine (false, 5, 10240), renderEngine (false, 19, 10240));
}

TEST (EarlyLateInEngine, PlaysProgramsZeroToEighteenAndCrossfadesToTheBank)
{
    // Program 5 for 10240 samples, then 25, against the bank's program 19 alone.
    const auto early = renderEngine (true, 5, 20480, 25, 10240);
    const auto bank = renderEngine (false, 19, 10240);

    EXPECT_TRUE (std::all_of (early.begin(), early.end(), [] (float x) { return std::isfinite (x); }));
    // The first half is the early-late program, not the bank's first program.
    EXPECT_FALSE (std::equal (bank.begin(), bank.end(), early.begin()));

    float steady = 0.0f, during = 0.0f;
    // Stepping by 2 from index 4 compares left samples only; the first half sets the steady bar,
    // and after the switch to 25 no step may exceed twice that bar.
    for (size_t i = 4; i < early.size(); i += 2)
        (i < early.size() / 2 ? steady : during) =
            std::max (i < early.size() / 2 ? steady : during, std::abs (early[i] - early[i - 2]));
    EXPECT_LE (during, 2.0f * steady);
}

// The engine hands the early-late reverb whatever its caller hands it: the same sound from calls of
// one sample, of the wet chain's sixteen, and of more than the work buffers hold, through a change
// of program within the kind. (A change to the bank's kind ends its hold and its crossfade at the
// end of a call, so that one depends on the call size by design.)
TEST (EarlyLateInEngine, CallSizeDoesNotChangeTheOutput)
{
    constexpr int length = 30720, change = 6144;

    for (const int to : { 12, 16 })
    {
        // The reference uses the default 256-sample calls, and calls of 1, 16 and 512 must match
        // it exactly, both for the switch to 12 and the switch to 16.
        const auto reference = renderEngine (true, 5, length, to, change);

        for (const int blockSize : { 1, 16, 512 })
            EXPECT_EQ (renderEngine (true, 5, length, to, change, blockSize), reference)
                << "to program " << to << ", calls of " << blockSize;
    }
}
} // namespace zel
