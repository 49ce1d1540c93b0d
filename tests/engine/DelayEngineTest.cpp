/*
 * Exercises the delay engine in two ways: through EngineHarness, which drives the whole processor
 * by parameter id, and through StandaloneEngine, which feeds a DelayEngine plain values through a
 * raw parameter array. The tests render impulses, bursts, tones or noise, then measure where peaks
 * land, how their levels compare, and whether output stays finite and bounded. They cover tempo
 * sync, spread, ping-pong, mix, ducking, style-change tails, bypass resets, block-size
 * independence and allocation-free rendering. The expected sample positions treat a harness built
 * without a rate as 48 kHz, so 250 ms is 12000 samples.
 */
#include "engine/DelayEngine.h"
#include "dsp/DspMath.h"
#include "engine/DelayTiming.h"
#include "parameters/ParameterLayout.h"
#include "support/AllocationCounter.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::EngineHarness;
namespace ids = zel::ids;

// Used to build the 1 kHz sine bursts as sin(twoPi * 1000 * i / 48000).
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// While Tone ramps the tilt takes one power per sample: the low shelf gain is the reciprocal of the
// high one. Over the whole Tone range both stay within 2 units in the last place of the powers.
TEST (DelayEngine, ToneTiltRampGainsMatchThePowersOverTheToneRange)
{
    // Counts nextafter steps from a toward b, capped at 100 so that a value far off returns 100
    // quickly instead of stepping through millions of floats.
    const auto ulpsApart = [] (float a, float b)
    {
        int steps = 0;

        for (; a != b && steps < 100; ++steps)
            a = std::nextafter (a, b);

        return steps;
    };

    // The tone accumulates in float, so its values are not exact hundredths. That does not matter,
    // because the expected gains are built from the same tone value.
    for (float tone = 0.0f; tone <= 100.0f; tone += 0.01f)
    {
        // Maps 0..100 onto -24..+24 dB: tone 0 gives -24, 50 gives 0 and 100 gives +24.
        const float db = tone * 48.0f / 100.0f - 24.0f;
        const auto [high, low] = zel::toneTiltRampGains (tone);
        // The high shelf gain must equal gainFromDb exactly; only the reciprocal low gain is
        // allowed to drift, by up to 2 ulps.
        ASSERT_EQ (high, zel::gainFromDb (db)) << tone;
        ASSERT_LE (ulpsApart (low, zel::gainFromDb (-db)), 2) << tone;
    }

    // Out of range tones hold the ends: -24 dB and +24 dB.
    EXPECT_NEAR (zel::toneTiltRampGains (-5.0f).first, 0.0630957f, 1.0e-6f);
    // A tone of 120 holds at +24 dB, so the low shelf sits at -24 dB, the same 0.0630957 as the
    // high gain at a tone of -5.
    EXPECT_NEAR (zel::toneTiltRampGains (120.0f).second, 0.0630957f, 1.0e-6f);
    // Tone 50 is 0 dB, so the low gain must come out exactly 1.
    EXPECT_EQ (zel::toneTiltRampGains (50.0f).second, 1.0f);
}

TEST (DelayEngine, RepeatsLandEveryDelayPeriod)
{
    EngineHarness h;
    h.set (ids::delayTimeMs, 250.0f);
    h.set (ids::delayFeedback, 50.0f);
    // Room for four repeats at 12000-sample spacing plus 2000 samples after the last.
    const auto out = h.impulseResponse (12000 * 4 + 2000);

    // Each peak is searched within ±600 samples of its multiple and must land within 2 samples of
    // it.
    for (int k = 1; k <= 4; ++k)
        EXPECT_NEAR (EngineHarness::peakIndex (out, 0, 12000 * k - 600, 12000 * k + 600), 12000 * k, 2)
            << "repeat " << k;

    // Covers samples 200 to 11200, which ends 800 samples before the first repeat at 12000.
    EXPECT_LT (out.getMagnitude (0, 200, 11000), 1.0e-4f) << "nothing before the first repeat";
}

// The shortest taps read what was written a dozen samples earlier: every repeat still lands one
// tap delay after the last on each side (within a sample per pass for the voicing filters), down
// to 1 ms at 22.05 kHz with the spread at its limit (half the delay), and each repeat is about the
// feedback gain (0.5) quieter than the one before.
TEST (DelayEngine, ShortRepeatsLandEveryTapDelayAtEveryRate)
{
    // One rate, delay time and spread to try; spread -100, 0 and 100 cover both limits and the
    // centre.
    struct Case
    {
        double rate;
        float ms, spread;
    };

    for (const auto& c :
         { Case { 22050.0, 1.0f, -100.0f }, Case { 44100.0, 1.0f, 0.0f }, Case { 48000.0, 2.0f, 100.0f } })
    {
        EngineHarness h (c.rate);
        h.set (ids::delayTimeMs, c.ms);
        h.set (ids::delaySpreadMs, c.spread);
        h.set (ids::delayFeedback, 50.0f);
        h.processor.prepareToPlay (c.rate, 512);
        // The impulse comes once the engine has settled into steady blocks.
        constexpr int start = 2048;
        const auto out = h.render (start + 1024, [] (int, int i) { return i == start ? 1.0f : 0.0f; });

        // The tap delay in samples, for example 2 ms at 48 kHz is 96 samples and 1 ms at 22.05 kHz
        // is 22.05.
        const double base = c.ms * c.rate * 0.001;
        // Only the sign of the spread is used: at either limit the test expects half the delay, so
        // 96 samples gives taps of 144 on the left and 48 on the right.
        const double offset = c.spread > 0 ? base * 0.5 : c.spread < 0 ? -base * 0.5 : 0.0;

        for (int ch = 0; ch < 2; ++ch)
        {
            const double tap = base + (ch == 0 ? offset : -offset);
            float previous = 0.0f;

            for (int k = 1; k <= 3; ++k)
            {
                // Repeat k is expected k taps after the impulse, rounded to a whole sample: 22.05
                // × 3 = 66.15 becomes 66.
                const int expected = start + (int) std::round (k * tap);
                // The search window is half a tap each side, so it never reaches a neighbouring
                // repeat. A 48-sample tap searches ±24.
                const int half = (int) (tap / 2);
                const int at = EngineHarness::peakIndex (out, ch, expected - half, expected + half);
                const float level = std::abs (out.getSample (ch, at));
                // The tolerance grows by a sample with each pass, one per trip through the voicing
                // filters.
                EXPECT_NEAR (at, expected, k) << c.rate << " Hz, channel " << ch << ", repeat " << k;

                if (k > 1)
                {
                    // Each repeat after the first must be between 0.35 and 0.65 of the one before.
                    EXPECT_NEAR (level / previous, 0.5f, 0.15f) << c.rate << " Hz, channel " << ch << ", repeat " << k;
                }

                previous = level;
            }
        }
    }
}

TEST (DelayEngine, SuccessiveRepeatsFallByTheFeedbackCurve)
{
    // Pairs of feedback percent and the expected level ratio between the third and second repeats.
    // The curve is not linear: 80 % gives 0.74, and 100 % gives slightly more than unity.
    const std::pair<float, float> cases[] { { 25.0f, 0.25f },
                                            { 50.0f, 0.5f },
                                            { 80.0f, 0.74f },
                                            { 95.0f, 0.95f },
                                            { 100.0f, 1.002f } };

    for (const auto& [percent, expected] : cases)
    {
        EngineHarness h;
        h.set (ids::delayTimeMs, 250.0f);
        h.set (ids::delayFeedback, percent);

        // A 1 kHz burst shorter than the delay, so each repeat stands alone.
        const auto out = h.render (
            12000 * 4,
            [] (int, int i) { return i < 4800 ? 0.25f * std::sin (twoPi * 1000.0f * (float) i / 48000.0f) : 0.0f; });

        // The second repeat starts at 24000. The window 25000..27800 stays inside the 4800-sample
        // burst echo, so only steady tone is measured.
        const float second = EngineHarness::rms (out, 0, 24000 + 1000, 2800);
        const float third = EngineHarness::rms (out, 0, 36000 + 1000, 2800);
        // The ratio is compared in dB, with 0.2 dB of slack.
        EXPECT_NEAR (EngineHarness::toDb (third / second), EngineHarness::toDb (expected), 0.2f) << percent << " %";
    }
}

// A tempo, a note choice given as a parameter value, and the expected delay in samples at 48 kHz.
struct SyncCase
{
    double bpm;
    int note;
    int expectedSamples;
};

// A play head that reports only a tempo; leaving bpm empty reports none.
struct TempoPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }

    juce::Optional<double> bpm;
};

TEST (DelayEngine, SyncedTimesFollowTheHostTempo)
{
    // At 120 bpm a quarter is 0.5 s, or 24000 samples; a dotted eighth is 0.375 s, or 18000. At 90
    // bpm a quarter is 32000, and one bar at 120 bpm is 2 s, or 96000. Two bars at 20 bpm would be
    // 24 s, but the delay is capped at 8000 ms, which is 384000 samples.
    const SyncCase cases[] {
        { 120.0, 5, 24000 }, // 1/4
        { 120.0, 7, 18000 }, // 1/8 dotted
        { 90.0, 5, 32000 },   { 120.0, 0, 96000 }, // 1 Bar
        { 20.0, 14, 384000 }, // 2 Bars at 20 bpm: limited to 8000 ms
        { 0.0, 5, 24000 }, // no tempo: 120 bpm
        { -5.0, 5, 24000 }, // an invalid tempo: 120 bpm
    };

    for (const auto& c : cases)
    {
        EngineHarness h;
        TempoPlayHead playHead;

        // A zero tempo leaves the optional empty, testing the no-tempo fallback; -5 is passed on
        // so that the engine itself must reject it.
        if (c.bpm != 0.0)
            playHead.bpm = c.bpm;

        // The play head is a local, so it is detached again at the end of each case before it goes
        // out of scope.
        h.processor.setPlayHead (&playHead);
        h.set (ids::delaySyncOn, 1.0f);
        h.set (ids::delayNote, (float) c.note);
        h.set (ids::delayFeedback, 0.0f);
        h.processor.prepareToPlay (48000.0, 512);

        // Applies the 384000-sample cap to the expected value as well.
        const int expected = juce::jmin (c.expectedSamples, 384000);
        const auto out = h.impulseResponse (expected + 3000);
        EXPECT_NEAR (EngineHarness::peakIndex (out, 0, expected - 2000, expected + 2000), expected, 2)
            << c.bpm << " bpm, note " << c.note;
        h.processor.setPlayHead (nullptr);
    }
}

TEST (DelayEngine, SpreadDelaysOneSideAndAdvancesTheOther)
{
    for (const float spread : { 10.0f, -10.0f })
    {
        EngineHarness h;
        h.set (ids::delayTimeMs, 300.0f);
        h.set (ids::delaySpreadMs, spread);
        h.processor.prepareToPlay (48000.0, 512);
        const auto out = h.impulseResponse (16000);

        const int left = EngineHarness::peakIndex (out, 0, 12000, 16000);
        const int right = EngineHarness::peakIndex (out, 1, 12000, 16000);
        // 300 ms is 14400 samples and 10 ms is 480. A positive spread puts the left at 14880 and
        // the right at 13920; a negative one swaps them.
        EXPECT_NEAR (left, spread > 0 ? 14880 : 13920, 2) << spread;
        EXPECT_NEAR (right, spread > 0 ? 13920 : 14880, 2) << spread;
    }
}

TEST (DelayEngine, PingPongLeftAlternatesSides)
{
    EngineHarness h;
    // One delay period in samples: 250 ms at 48 kHz.
    const int d = 12000;
    h.set (ids::delayTimeMs, 250.0f);
    h.set (ids::delayFeedback, 50.0f);
    h.set (ids::delayStyle, 1.0f);
    h.processor.prepareToPlay (48000.0, 512);

    const auto out = h.render (d * 4 + 4000,
                               [] (int, int i)
                               { return i < 2400 ? 0.25f * std::sin (twoPi * 1000.0f * (float) i / 48000.0f) : 0.0f; });

    // Input enters left at 0.7071 of its level; each round trip costs fbGain squared (0.25).
    const float expected[4] { 0.7071f, 0.7071f, 0.7071f * 0.25f, 0.7071f * 0.25f };
    // The RMS of a sine of peak 0.25, used as the reference level for the repeats.
    const float input = 0.25f / std::sqrt (2.0f);

    for (int k = 1; k <= 4; ++k)
    {
        // Odd repeats are expected on the left and even repeats on the right.
        const int loud = (k % 2 == 1) ? 0 : 1;
        // The window runs from 400 to 2000 samples after the repeat, inside the echo of the
        // 2400-sample burst.
        const float level = EngineHarness::rms (out, loud, d * k + 400, 1600);
        const float other = EngineHarness::rms (out, 1 - loud, d * k + 400, 1600);

        EXPECT_NEAR (EngineHarness::toDb (level / input), EngineHarness::toDb (expected[k - 1]), 0.3f)
            << "repeat " << k;
        // The quiet side must sit at least 50 dB below the loud one.
        EXPECT_LT (EngineHarness::toDb (other / level), -50.0f) << "repeat " << k;
    }
}

TEST (DelayEngine, MixUsesTheEqualPowerLaw)
{
    EngineHarness full;
    EngineHarness quarter;
    quarter.set (ids::delayMix, 25.0f);
    quarter.processor.prepareToPlay (48000.0, 512);

    const auto tone = [] (int, int i)
    { return i < 4800 ? 0.25f * std::sin (twoPi * 1000.0f * (float) i / 48000.0f) : 0.0f; };
    const auto wet100 = full.render (16000, tone);
    const auto mixed = quarter.render (16000, tone);

    // Dry level is read from 1000..4000, well before the first repeat at 12000, relative to the
    // input RMS.
    const float dry = EngineHarness::rms (mixed, 0, 1000, 3000) / (0.25f / std::sqrt (2.0f));
    // The wet level at 25 % mix is measured relative to the same window of the default-mix
    // harness.
    const float wet =
        EngineHarness::rms (mixed, 0, 12000 + 1000, 3000) / EngineHarness::rms (wet100, 0, 12000 + 1000, 3000);
    // Equal power at 25 % puts the dry gain at cos(π/8) = 0.92388 and the wet gain at sin(π/8) =
    // 0.38268.
    EXPECT_NEAR (dry, 0.92388f, 0.002f);
    EXPECT_NEAR (wet, 0.38268f, 0.002f);
}

TEST (DelayEngine, DuckingLowersTheWetSignalBy24dB)
{
    // 24 samples high, 24 low: a continuous 1 kHz square wave at 48 kHz, so the input never pauses
    // and the ducker stays engaged.
    const auto square = [] (int, int i) { return ((i / 24) % 2 == 0) ? 0.5f : -0.5f; };
    EngineHarness plain;
    EngineHarness ducked;
    ducked.set (ids::delayDuck, 100.0f);

    const auto a = plain.render (48000, square);
    const auto b = ducked.render (48000, square);
    // Compared over 30000..42000, after both runs have settled, within 0.1 dB of -24 dB.
    EXPECT_NEAR (
        EngineHarness::toDb (EngineHarness::rms (b, 0, 30000, 12000) / EngineHarness::rms (a, 0, 30000, 12000)), -24.0f,
        0.1f);
}

TEST (DelayEngine, AStyleChangeHandsTheEchoesToATail)
{
    EngineHarness h;
    h.set (ids::delayTimeMs, 250.0f);
    h.set (ids::delayFeedback, 80.0f);
    // The impulse response is 6000 samples long, so the first repeat at 12000 falls 6000 samples
    // into the next render.
    auto first = h.impulseResponse (6000);

    // Change the reverb style before the first repeat: the old engine keeps ringing.
    h.set (ids::reverbMode, 3.0f);
    auto later = h.render (40000, [] (int, int) { return 0.0f; });
    // The window is 5400..6600 of the later render, around the first repeat.
    EXPECT_GT (later.getMagnitude (0, 6000 - 600, 1200), 0.5f) << "the first repeat comes from the tail";
    // The second repeat, at 24000 overall, is at 18000 in this render.
    EXPECT_GT (later.getMagnitude (0, 18000 - 600, 1200), 0.3f) << "and the next";

    // Quick style changes never run two tails: the output stays bounded.
    for (int k = 0; k < 10; ++k)
    {
        // Cycles reverb modes 0 to 4, one every 2400 samples (50 ms), each with a fresh impulse.
        h.set (ids::reverbMode, (float) (k % 5));
        auto block = h.render (2400, [] (int, int i) { return i == 0 ? 0.5f : 0.0f; });
        EXPECT_TRUE (EngineHarness::allFinite (block));
        EXPECT_LT (block.getMagnitude (0, block.getNumSamples()), 4.0f);
    }

    juce::ignoreUnused (first);
}

TEST (DelayEngine, EchoesFromBeforeAFullBypassNeverReturn)
{
    EngineHarness h;
    h.set (ids::delayTimeMs, 1000.0f);
    h.set (ids::delayFeedback, 90.0f);
    // A 1 s delay with 90 % feedback: without a reset, its repeats would still be loud seconds
    // later.
    h.impulseResponse (4800);

    h.set (ids::bypassOn, 1.0f);
    h.render (48000, [] (int, int) { return 0.0f; });
    h.set (ids::bypassOn, 0.0f);

    // Three seconds after the bypass, every sample must be below 1e-6.
    const auto after = h.render (48000 * 3, [] (int, int) { return 0.0f; });
    EXPECT_LT (after.getMagnitude (0, 0, after.getNumSamples()), 1.0e-6f);
}

// A bypass soon after a style change resets both engines while the tail still rings, however short
// the bypass after its fade: nothing from before the bypass returns and the next echo is a fresh
// engine's.
TEST (DelayEngine, AResetAfterAStyleChangeForgetsEverythingHoweverShortTheBypass)
{
    constexpr double rate = 192000.0;
    constexpr int block = 64;
    // 25 ms at 192 kHz.
    constexpr int bypassFade = 4800; // 25 ms
    const auto impulse = [] (int, int i) { return i == 0 ? 1.0f : 0.0f; };
    const auto silence = [] (int, int) { return 0.0f; };
    // Modulation is off so that the echo position does not drift and peaks can be compared sample
    // for sample.
    const auto setUp = [] (EngineHarness& h)
    {
        h.set (ids::delayTimeMs, 100.0f);
        h.set (ids::delayFeedback, 60.0f);
        h.set (ids::delayMod, 0.0f);
    };

    EngineHarness fresh (rate, block);
    setUp (fresh);
    // The reference engine changes style and then settles for a whole second before its impulse,
    // so no tail is involved.
    fresh.set (ids::reverbMode, 2.0f);
    fresh.render (192000, silence);
    const auto expected = fresh.render (48000, impulse);
    const int echoAt = EngineHarness::peakIndex (expected, 0, 1000, 48000);
    // 100 ms at 192 kHz is 19200 samples.
    ASSERT_NEAR (echoAt, 19200, 200);
    ASSERT_GT (std::abs (expected.getSample (0, echoAt)), 0.1f);

    // Bypassed callbacks after the fade: none, a few, a second's worth.
    for (const int bypassedSamples : { bypassFade + 64, bypassFade + 64 * 4, 192000 })
    {
        EngineHarness h (rate, block);
        setUp (h);
        // Higher feedback than the reference, so anything left over from before the bypass would
        // ring on and show.
        h.set (ids::delayFeedback, 90.0f);
        h.render (192000, silence);
        h.render (9600, impulse);

        h.set (ids::reverbMode, 2.0f);
        // 3840 samples at 192 kHz is 20 ms between the style change and the bypass.
        h.render (3840, silence); // 20 ms
        h.set (ids::bypassOn, 1.0f);
        h.render (bypassedSamples, silence);
        h.set (ids::bypassOn, 0.0f);
        // Back to the reference feedback, so the next echo can be compared with the fresh
        // engine's.
        h.set (ids::delayFeedback, 60.0f);

        // A second of silence must stay below 1e-6, which rules out any surviving repeat.
        const auto quiet = h.render (192000, silence);
        EXPECT_LT (quiet.getMagnitude (0, 0, quiet.getNumSamples()), 1.0e-6f) << bypassedSamples;

        const auto after = h.render (48000, impulse);
        // The echo must land on exactly the reference sample and match its value within 1e-3.
        EXPECT_EQ (EngineHarness::peakIndex (after, 0, 1000, 48000), echoAt) << bypassedSamples;
        EXPECT_NEAR (after.getSample (0, echoAt), expected.getSample (0, echoAt), 1.0e-3f) << bypassedSamples;
    }
}

TEST (DelayEngine, ExtremeSettingsStayFiniteAndUnderTheCeiling)
{
    struct Run
    {
        double rate;
        int block;
        int type;
    };

    std::vector<Run> runs;

    // Each of the 12 types at 48 kHz with 512-sample blocks.
    for (int type = 0; type < 12; ++type)
        runs.push_back ({ 48000.0, 512, type });

    for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (const int block : { 1, 17, 4096 })
            runs.push_back ({ rate, block, (int) runs.size() % 12 });

    for (const auto& r : runs)
    {
        EngineHarness h (r.rate, r.block);
        h.set (ids::delayType, (float) r.type);
        // Feedback above 100 with clip mode on pushes the loop past unity.
        h.set (ids::delayFeedback, 150.0f);
        h.set (ids::delayTimeMs, 40.0f);
        h.set (ids::clipMode, 1.0f);
        h.set (ids::delayStyle, (float) (r.type % 3));
        h.set (ids::delaySpreadMs, 20.0f);

        // One second of noise, or a quarter second when the block is a single sample.
        const int noiseLength = (int) (r.rate * (r.block == 1 ? 0.25 : 1.0));
        // The seed is type + 1, so each type gets its own noise.
        auto noise = EngineHarness::makeNoise (2, noiseLength, 1.0f, r.type + 1);
        h.process (noise);
        auto silence = juce::AudioBuffer<float> (2, noiseLength);
        silence.clear();
        // Silence after the noise checks that the ringing tail also stays under the ceiling.
        h.process (silence);

        for (const auto* buffer : { &noise, &silence })
        {
            EXPECT_TRUE (EngineHarness::allFinite (*buffer))
                << r.rate << " Hz, block " << r.block << ", type " << r.type;
            EXPECT_LE (buffer->getMagnitude (0, buffer->getNumSamples()), 0.99965f)
                << r.rate << " " << r.block << " " << r.type;
        }
    }
}

TEST (DelayEngine, OutputDoesNotDependOnTheHostBlockSize)
{
    const auto input = [] (int ch, int i)
    { return 0.3f * std::sin (0.013f * (float) i + (float) ch) * (i < 30000 ? 1.0f : 0.0f); };
    std::vector<juce::AudioBuffer<float>> outputs;

    for (const int block : { 512, 17, 1, 4096 })
    {
        EngineHarness h (48000.0, block);
        h.set (ids::delayType, 4.0f);
        h.set (ids::delayFeedback, 70.0f);
        h.set (ids::delaySpreadMs, 7.0f);
        h.processor.prepareToPlay (48000.0, block);
        // The block size is passed to render too, so the host calls really arrive in this size.
        outputs.push_back (h.render (48000, input, block));
    }

    // Every variant is compared with the 512-sample one on every seventh sample, within 1e-5.
    for (size_t k = 1; k < outputs.size(); ++k)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 48000; i += 7)
                ASSERT_NEAR (outputs[k].getSample (ch, i), outputs[0].getSample (ch, i), 1.0e-5f)
                    << "block variant " << k << " at " << i;
}

TEST (DelayEngine, RenderingAllocatesNothingAcrossStyleChangesAndResets)
{
    EngineHarness h;
    h.set (ids::delayFeedback, 90.0f);
    auto noise = EngineHarness::makeNoise (2, 512, 0.5f);
    size_t allocations = 0;

    const auto run = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // The copy is made before the counter starts, so only processBlock's allocations are
            // counted.
            auto block = noise;
            const zel::test::ScopedAllocationCounter counter;
            h.processor.processBlock (block, h.midi);
            allocations += counter.allocations();
        }
    };

    // Steady blocks, then a style change, a type and style change, bypass on, and bypass off
    // together with another style change, 100 blocks each.
    run (50);
    h.set (ids::reverbMode, 4.0f);
    run (100);
    h.set (ids::delayType, 9.0f);
    h.set (ids::delayStyle, 2.0f);
    run (100);
    h.set (ids::bypassOn, 1.0f);
    run (100);
    h.set (ids::bypassOn, 0.0f);
    h.set (ids::reverbMode, 1.0f);
    run (100);

    EXPECT_EQ (allocations, 0u);
}
} // namespace

namespace
{
TEST (DelayEngine, WetFiltersStayStableAtLowSampleRates)
{
    for (const double rate : { 22050.0, 32000.0 })
    {
        EngineHarness h (rate, 512);
        // 20 kHz is above Nyquist at both rates (11025 and 16000 Hz), so the filters must cope
        // with cutoffs they cannot reach.
        h.set (zel::ids::delayWetHpf, 20000.0f);
        h.set (zel::ids::delayWetLpf, 20000.0f);
        h.set (zel::ids::delayFeedback, 60.0f);
        h.set (zel::ids::delayTimeMs, 20.0f);
        auto noise = EngineHarness::makeNoise (2, (int) rate, 0.5f);
        h.process (noise);

        EXPECT_TRUE (EngineHarness::allFinite (noise)) << rate;
        // The output must stay finite and below 4.0.
        EXPECT_LT (noise.getMagnitude (0, noise.getNumSamples()), 4.0f) << rate;
    }
}

TEST (DelayEngine, ABypassedEngineAtHighRatesForgetsItsEchoes)
{
    EngineHarness h (192000.0, 512);
    h.set (zel::ids::delayFeedback, 90.0f);
    // 3000 ms at 192 kHz is 576000 samples, so the first repeat has not yet played when the bypass
    // starts.
    h.set (zel::ids::delayTimeMs, 3000.0f);
    h.impulseResponse (192000);

    h.set (zel::ids::bypassOn, 1.0f);
    h.render (192000, [] (int, int) { return 0.0f; });

    h.set (zel::ids::bypassOn, 0.0f);
    // Four seconds cover where repeats would fall at 3 s and 6 s from the impulse, since two
    // seconds have passed.
    const auto after = h.render (192000 * 4, [] (int, int) { return 0.0f; });
    EXPECT_LT (after.getMagnitude (0, 0, after.getNumSamples()), 1.0e-6f) << "nothing from before the bypass";
}
/** A DelayEngine on its own: plain parameter values, no processor, no output stage. */
struct StandaloneEngine
{
    // Every parameter starts at its default, and raw points at the matching atomic. The
    // constructor then selects a plain delay and prepares the engine at the given rate with a
    // 32768-sample maximum block.
    StandaloneEngine (double rateToUse, float delayMs, int blockToUse = 512)
        : rate (rateToUse)
        , block (blockToUse)
    {
        for (int i = 0; i < ids::numParameters; ++i)
        {
            // Values and pointers are indexed by raw parameter id, which is the same id that set()
            // takes.
            values[(size_t) i].store (zel::parameterBounds (i).defaultValue);
            raw[(size_t) i] = &values[(size_t) i];
        }

        // A plain Clean delay: no feedback, fully wet, no spread, modulation, drive or filters.
        set (ids::firstEngineParameter + zel::EngineParameterSnapshot::timeMs, delayMs);
        set (ids::firstEngineParameter + zel::EngineParameterSnapshot::syncOn, 0.0f);
        set (ids::firstEngineParameter + zel::EngineParameterSnapshot::feedback, 0.0f);
        set (ids::firstEngineParameter + zel::EngineParameterSnapshot::mix, 100.0f);
        set (ids::firstEngineParameter + zel::EngineParameterSnapshot::type, 0.0f);
        set (ids::firstEngineParameter + zel::EngineParameterSnapshot::mod, 0.0f);
        set (ids::firstEngineParameter + zel::EngineParameterSnapshot::spreadMs, 0.0f);

        engine.setHostContext (rate, nullptr);
        engine.prepare (rate, 32768);
    }

    // Takes a raw parameter id. The value is read only at the next takeSnapshot.
    void set (int rawIndex, float value) { values[(size_t) rawIndex].store (value); }
    // Engine parameter indices sit at firstEngineParameter onwards in the raw array.
    void setEngineParameter (int index, float value) { set (ids::firstEngineParameter + index, value); }

    /** Renders signal in place in blocks of the engine's block size, as the processor does
        without its output stage; after each block, check (). */
    void render (juce::AudioBuffer<float>& signal, bool bypassOn = false, const std::function<void()>& check = {})
    {
        // Steps through the signal in blocks; the last one may be shorter, for example 2355
        // samples in 512-sample blocks leaves a last block of 307.
        for (int start = 0; start < signal.getNumSamples(); start += block)
        {
            const int n = juce::jmin (block, signal.getNumSamples() - start);
            // A view onto the signal's own channel data from start, so the engine writes in place.
            // Two channels are assumed.
            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, start, n);
            // A fresh snapshot before each block, so set() calls made between renders take effect
            // at the next block.
            takeSnapshot();
            engine.setBlockTargets ((float) rate, bypassOn);

            // The dry signal is added only when renderEngines returns true.
            if (engine.renderEngines (view, 2, n, (float) rate, bypassOn, true, true))
                engine.addDry (view, 2, n);

            if (check)
                check();
        }
    }

    /** A fully bypassed callback: nothing is rendered. */
    void skipBypassed()
    {
        takeSnapshot();
        engine.setBlockTargets ((float) rate, true);
        // Moves the engine on by one block without rendering, as a bypassed callback does.
        engine.advanceBypassedState (block);
    }

    void takeSnapshot()
    {
        zel::EngineParameterSnapshot snapshot;

        // Copies every engine parameter from the raw array into the snapshot, indexed from
        // firstEngineParameter.
        for (int i = 0; i < zel::EngineParameterSnapshot::numIndices; ++i)
            snapshot[i] = zel::readRawParameter (raw, ids::firstEngineParameter + i);

        engine.setHostContext (rate, nullptr);
        engine.setParameterSnapshot (snapshot);
    }

    double rate;
    int block;
    // One atomic per parameter; it is declared before raw and raw before engine, so both exist
    // when engine is built.
    std::array<std::atomic<float>, ids::numParameters> values;
    zel::RawParameterValues raw {};
    zel::DelayEngine engine { raw };
};

// The engine needs nothing of the processor: from plain values it places the repeat at the delay
// time at any rate, allocates nothing while rendering, and after a reset no echo from before it
// returns.
TEST (DelayEngineAlone, RepeatLandsAtTheDelayAndAResetForgetsIt)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const float delayMs : { 50.0f, 250.0f })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (delayMs) + " ms");

            StandaloneEngine standalone (rate, delayMs);
            // 50 ms at 44.1 kHz is 2205 samples; 250 ms at 96 kHz is 24000.
            const int delay = (int) std::lround (delayMs * 0.001 * rate);
            // Fifty milliseconds past the repeat.
            const int length = delay + (int) (0.05 * rate);
            auto out = EngineHarness::makeSignal (2, length, [] (int, int i) { return i == 0 ? 1.0f : 0.0f; });

            {
                const zel::test::ScopedAllocationCounter counter;
                // The counter covers the whole render, including every snapshot.
                standalone.render (out);
                EXPECT_EQ (counter.allocations(), 0u);
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                // The search starts at sample 1, past the impulse itself.
                EXPECT_NEAR (EngineHarness::peakIndex (out, ch, 1, length), delay, 2) << "channel " << ch;
                EXPECT_GT (out.getMagnitude (ch, delay - 2, 5), 0.3f) << "channel " << ch;
                // From 1 to 8 samples before the repeat the output must stay below 1e-4.
                EXPECT_LT (out.getMagnitude (ch, 1, delay - 8), 1.0e-4f) << "channel " << ch;
            }

            // An impulse just before the reset would repeat after it; the reset clears it.
            auto before = EngineHarness::makeSignal (2, 512, [] (int, int i) { return i == 0 ? 1.0f : 0.0f; });
            // 512 samples is shorter than any delay tried here, so this impulse's repeat is still
            // pending at the reset.
            standalone.render (before);
            standalone.engine.resetEngines();

            juce::AudioBuffer<float> after (2, length);
            after.clear();
            standalone.render (after);
            EXPECT_LT (after.getMagnitude (0, 0, length), 1.0e-6f);
            EXPECT_LT (after.getMagnitude (1, 0, length), 1.0e-6f);
        }
    }
}

// A reset while the tail of a style change still rings puts both engines to rest at once, however
// few callbacks the bypass lasts after it: nothing from before the reset is heard, and an impulse
// repeats at the delay time as from a fresh engine.
TEST (DelayEngineAlone, AResetWhileATailRingsForgetsBothEnginesAtOnce)
{
    using Snapshot = zel::EngineParameterSnapshot;

    for (const double rate : { 48000.0, 192000.0 })
    {
        for (const int bypassedCallbacks : { 0, 2 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (bypassedCallbacks) + " bypassed callbacks");
            constexpr int block = 64;

            StandaloneEngine standalone (rate, 50.0f, block);
            standalone.setEngineParameter (Snapshot::feedback, 90.0f);
            // A reverb send of 50 gives the style change a tail to ring.
            standalone.setEngineParameter (Snapshot::reverbSend, 50.0f);

            juce::Random random (7);
            // One tenth of a second of noise in [-0.15, 0.15), seeded so each run is the same.
            auto noise = EngineHarness::makeSignal (2, (int) (0.1 * rate),
                                                    [&] (int, int) { return 0.3f * random.nextFloat() - 0.15f; });
            standalone.render (noise);

            // A style change; 20 ms later the bypass, its 25 ms fade, then the reset.
            standalone.setEngineParameter (Snapshot::reverbMode, 2.0f);
            juce::AudioBuffer<float> quiet (2, (int) (0.02 * rate));
            quiet.clear();
            standalone.render (quiet);
            // Then 25 ms rendered with bypass on: the fade, after which comes the reset.
            quiet.setSize (2, (int) (0.025 * rate));
            quiet.clear();
            standalone.render (quiet, true);
            standalone.engine.resetEngines();

            // Either none or two bypassed callbacks between the reset and the next render.
            for (int k = 0; k < bypassedCallbacks; ++k)
                standalone.skipBypassed();

            // The send is turned off before listening for leftovers.
            standalone.setEngineParameter (Snapshot::reverbSend, 0.0f);
            // 0.3 s of silence, long enough for several 50 ms repeats to show.
            juce::AudioBuffer<float> after (2, (int) (0.3 * rate));
            after.clear();
            standalone.render (after);
            EXPECT_LT (after.getMagnitude (0, 0, after.getNumSamples()), 1.0e-6f);
            EXPECT_LT (after.getMagnitude (1, 0, after.getNumSamples()), 1.0e-6f);

            // The next echo is a fresh engine's.
            const int delay = (int) std::lround (0.05 * rate);
            // Renders a one-sample impulse with one block of room past the delay, so the first
            // repeat fits.
            const auto impulseOf = [&] (StandaloneEngine& engine)
            {
                auto impulse =
                    EngineHarness::makeSignal (2, delay + block, [] (int, int i) { return i == 0 ? 1.0f : 0.0f; });
                engine.render (impulse);
                return impulse;
            };

            // A new engine at the same rate and block size gives the reference echo.
            StandaloneEngine fresh (rate, 50.0f, block);
            const auto expected = impulseOf (fresh);
            const auto echo = impulseOf (standalone);
            const int echoAt = EngineHarness::peakIndex (expected, 0, 1, delay + block);
            ASSERT_NEAR (echoAt, delay, 2);
            // The echo must peak at the same sample as the fresh engine's and match its value
            // within 1e-3.
            EXPECT_EQ (EngineHarness::peakIndex (echo, 0, 1, delay + block), echoAt);
            EXPECT_NEAR (echo.getSample (0, echoAt), expected.getSample (0, echoAt), 1.0e-3f);
        }
    }
}
} // namespace
