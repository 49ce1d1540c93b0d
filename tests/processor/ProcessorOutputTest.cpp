// What the stages after the delay engine do to the sound: the tube stage on the wet signal, the
// character stage, the stereo bleed, the anti-alias low-pass, the DC blocker and the limiter.

#include "support/EngineHarness.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::decibels;
using zel::test::EngineHarness;
using zel::test::sineWave;
using zel::test::toneAmplitude;
namespace ids = zel::ids;

bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;

    return true;
}

/** The plain delay at Mix 0: the output is the dry input through the output chain alone. */
struct DryHarness : EngineHarness
{
    explicit DryHarness (double rate = 48000.0, int block = 512)
        : EngineHarness (rate, block)
    {
        set (ids::delayMix, 0.0f);
        processor.prepareToPlay (rate, block);
    }
};

TEST (ProcessorOutput, ATubeTurnedBackToZeroLeavesNoTrace)
{
    // The tube works on the wet signal only, so at Mix 0 it may run unheard; once it is back at 0
    // and the mix comes up, the output must equal that of a processor that never had a tube.
    EngineHarness never, earlier;

    for (auto* h : { &never, &earlier })
    {
        h->set (ids::delayMix, 0.0f);
        h->set (ids::delayTimeMs, 20.0f);
        h->set (ids::delayFeedback, 60.0f);
        h->processor.prepareToPlay (48000.0, 512);
    }

    earlier.set (ids::tubeMix, 70.0f);
    const auto input = sineWave (440.0, 0.4f);
    auto a = never.render (512 * 10, input);
    auto b = earlier.render (512 * 10, input);
    EXPECT_TRUE (bitIdentical (a, b)) << "the tube is not heard at Mix 0";

    earlier.set (ids::tubeMix, 0.0f);
    a = never.render (512 * 4, input);
    b = earlier.render (512 * 4, input);

    for (auto* h : { &never, &earlier })
        h->set (ids::delayMix, 100.0f);

    a = never.render (48000 / 2, input);
    b = earlier.render (48000 / 2, input);
    EXPECT_GT (a.getMagnitude (0, a.getNumSamples()), 0.3f);
    EXPECT_TRUE (bitIdentical (a, b));
}

TEST (ProcessorOutput, TubeZeroKeepsTheRepeatsExactlyLinearAtUnityGain)
{
    // Everything else on the wet path of a plain Clean delay is linear, so doubling the input must
    // double every output sample exactly (a power of two scales floats without rounding) unless
    // the tube still bends the signal; and the repeat comes out at the level it went in (plus the
    // 0.001 that the equal other channel bleeds in).
    const auto render = [] (float tube, float amplitude)
    {
        EngineHarness h;
        h.set (ids::delayTimeMs, 10.0f);
        h.set (ids::tubeMix, tube);
        h.processor.prepareToPlay (48000.0, 512);
        return h.render (14400, [amplitude] (int ch, int i) { return amplitude * sineWave (1000.0, 0.1f) (ch, i); });
    };

    const auto exactlyDouble = [] (const juce::AudioBuffer<float>& once, const juce::AudioBuffer<float>& twice)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < once.getNumSamples(); ++i)
                if (twice.getSample (ch, i) != 2.0f * once.getSample (ch, i))
                    return false;

        return true;
    };

    const auto plain = render (0.0f, 1.0f);
    EXPECT_TRUE (exactlyDouble (plain, render (0.0f, 2.0f)));
    EXPECT_FALSE (exactlyDouble (render (1.0f, 1.0f), render (1.0f, 2.0f))) << "even Tube 1 % is not linear";
    EXPECT_NEAR (toneAmplitude (plain, 0, 4800, 9600, 1000.0) / 0.1, 1.001, 2.0e-5) << "with the other channel's bleed";
}

struct TubeCase
{
    float tube;
    bool rational;
    double fundamentalDb; // the 1 kHz tone against Tube 0
    double thirdHarmonicDb; // against the fundamental
};

TEST (ProcessorOutput, TubeSaturatesTheRepeatsWithItsMakeUp)
{
    // A 1 kHz tone at -12 dBFS through the emphasis (+4 dB at 1.5 kHz, -2 dB at 5.5 kHz at full
    // amount), the drive (0.65 m, 1 at m = 1) and the make-up of -8.4 dB per unit of amount.
    const TubeCase cases[] {
        { 25.0f, true, -0.13, -38.83 },  { 50.0f, true, 1.41, -24.73 },  { 100.0f, true, 5.53, -11.29 },
        { 25.0f, false, -0.16, -38.09 }, { 50.0f, false, 1.29, -24.33 }, { 100.0f, false, 5.47, -11.54 },
    };

    const auto render = [] (float tube, bool rational)
    {
        EngineHarness h;
        h.processor.rationalSaturationOn = rational;
        h.set (ids::delayTimeMs, 10.0f);
        h.set (ids::tubeMix, tube);
        h.processor.prepareToPlay (48000.0, 512);
        return h.render (14400, sineWave (1000.0, 0.25f));
    };

    for (const bool rational : { true, false })
    {
        const auto plain = render (0.0f, rational);
        const double reference = toneAmplitude (plain, 0, 4800, 9600, 1000.0);
        EXPECT_NEAR (decibels (reference / 0.25), 0.0, 0.05) << "the wet path itself is flat";
        EXPECT_LT (toneAmplitude (plain, 0, 4800, 9600, 3000.0) / reference, 1.0e-4);

        for (const auto& c : cases)
        {
            if (c.rational != rational)
                continue;

            const auto out = render (c.tube, rational);
            const double fundamental = toneAmplitude (out, 0, 4800, 9600, 1000.0);
            const double second = toneAmplitude (out, 0, 4800, 9600, 2000.0);
            const double third = toneAmplitude (out, 0, 4800, 9600, 3000.0);

            EXPECT_NEAR (decibels (fundamental / reference), c.fundamentalDb, 0.15) << c.tube << " " << rational;
            EXPECT_NEAR (decibels (third / fundamental), c.thirdHarmonicDb, 0.5) << c.tube << " " << rational;
            EXPECT_LT (decibels (second / fundamental), -90.0) << "a symmetric curve: " << c.tube;
        }
    }
}

TEST (ProcessorOutput, CharacterStageBendsTheWholeOutputByItsAmount)
{
    // Third harmonic of a 1 kHz tone at -6 dBFS, dry only: the stage mixes 1.4 % of its curve per
    // unit of amount into the signal; amount 0 must leave the output bit-identical.
    struct Case
    {
        float amount;
        bool rational;
        double thirdHarmonicDb;
    };

    const Case cases[] { { 1.0f, true, -72.4 },  { 2.5f, true, -64.4 },  { 5.0f, true, -58.4 },
                         { 1.0f, false, -71.6 }, { 2.5f, false, -63.6 }, { 5.0f, false, -57.5 } };

    const auto render = [] (bool on, float amount, bool rational)
    {
        DryHarness h;
        h.processor.characterStageOn = on;
        h.processor.characterAmount = amount;
        h.processor.rationalSaturationOn = rational;
        return h.render (9600, sineWave (1000.0, 0.5f));
    };

    const auto off = render (false, 0.0f, true);
    EXPECT_TRUE (bitIdentical (off, render (true, 0.0f, true)));
    EXPECT_TRUE (bitIdentical (off, render (true, 0.0f, false)));
    EXPECT_LT (toneAmplitude (off, 0, 4800, 4800, 3000.0), 1.0e-6);

    for (const auto& c : cases)
    {
        const auto out = render (true, c.amount, c.rational);
        const double fundamental = toneAmplitude (out, 0, 4800, 4800, 1000.0);
        EXPECT_NEAR (decibels (fundamental / 0.5), 0.0, 0.05) << c.amount;
        EXPECT_NEAR (decibels (toneAmplitude (out, 0, 4800, 4800, 3000.0) / fundamental), c.thirdHarmonicDb, 0.3)
            << c.amount << " " << c.rational;
    }
}

TEST (ProcessorOutput, EachChannelBleedsIntoTheOtherAt60dBDown)
{
    for (const int driven : { 0, 1 })
    {
        DryHarness h;
        const auto out =
            h.render (9600, [driven] (int ch, int i) { return ch == driven ? sineWave (700.0, 0.5f) (ch, i) : 0.0f; });

        // Both channels go through the same filters after the bleed, so the ratio is the bleed.
        const double own = toneAmplitude (out, driven, 4800, 4800, 700.0);
        const double other = toneAmplitude (out, 1 - driven, 4800, 4800, 700.0);
        EXPECT_NEAR (other / own, 0.001, 1.0e-6) << "from channel " << driven;
    }
}

struct FilterCase
{
    double rate;
    double hz;
    double expectedDb;
};

TEST (ProcessorOutput, AntiAliasLowPassAndDcBlockerShapeTheResponse)
{
    // Second-order Butterworth low-pass at min (0.49 fs, 20 kHz) and high-pass at 10 Hz: -3 dB at
    // their corners, -12.3 dB an octave below the high-pass corner.
    const FilterCase cases[] {
        { 48000.0, 1000.0, 0.0 },     { 48000.0, 15000.0, -0.111 }, { 48000.0, 20000.0, -3.012 },
        { 48000.0, 21000.0, -6.328 }, { 44100.0, 20000.0, -3.012 }, { 44100.0, 21000.0, -11.998 },
        { 96000.0, 10000.0, -0.164 }, { 96000.0, 20000.0, -3.012 }, { 48000.0, 40.0, -0.017 },
        { 48000.0, 20.0, -0.264 },    { 48000.0, 10.0, -3.012 },    { 48000.0, 5.0, -12.305 },
    };

    for (const auto& c : cases)
    {
        DryHarness h (c.rate);
        // Settle for 0.25 s, then measure whole periods over 0.4 s (two periods at 5 Hz).
        const int settle = (int) (0.25 * c.rate), length = (int) (0.4 * c.rate);
        const auto out = h.render (settle + length, sineWave (c.hz, 0.5f, c.rate));
        EXPECT_NEAR (decibels (toneAmplitude (out, 0, settle, length, c.hz, c.rate) / 0.5), c.expectedDb, 0.03)
            << c.rate << " Hz rate, " << c.hz << " Hz";
    }
}

TEST (ProcessorOutput, DcBlockerLetsAStepSettle)
{
    DryHarness h;
    const auto out = h.render (24000, [] (int, int) { return 0.5f; });

    // The step passes, swings back by about a fifth and is gone within a few hundred ms.
    EXPECT_NEAR (out.getSample (0, 48), 0.5f * 0.912f, 0.01f);
    EXPECT_NEAR (out.getRMSLevel (0, 1600, 200) / 0.5f, 0.207f, 0.01f);
    EXPECT_LT (std::abs (out.getSample (0, 200 * 48)), 0.5f * 3.0e-4f);
    EXPECT_LT (out.getMagnitude (0, 300 * 48, 24000 - 300 * 48), 0.5f * 1.0e-5f);
}

/** A 1 kHz tone at +6 dBFS for 50 ms, then at -12 dBFS: the limiter reduces the loud part and
    releases while the quiet part plays. */
juce::AudioBuffer<float> renderLimiterProbe (float mode, int numSamples)
{
    DryHarness h;
    h.set (ids::clipMode, mode);
    h.processor.prepareToPlay (48000.0, 512);
    return h.render (numSamples, [] (int ch, int i) { return sineWave (1000.0, i < 2400 ? 2.0f : 0.25f) (ch, i); });
}

TEST (ProcessorOutput, LimiterReleasesWithTheTimeConstantOfItsMode)
{
    const std::pair<float, double> cases[] { { 1.0f, 0.150 }, { 2.0f, 0.010 } }; // SAFE, AGGRO

    const auto unlimited = renderLimiterProbe (0.0f, 24000);

    for (const auto& [mode, tau] : cases)
    {
        const auto limited = renderLimiterProbe (mode, 24000);

        // The gain is the ratio to the unlimited output; its distance from unity decays as
        // exp (-t / tau). Least-squares slope of the log distance over one and a half tau.
        const int from = 2400 + 96, to = from + (int) (1.5 * tau * 48000.0);
        double sumT = 0.0, sumY = 0.0, sumTT = 0.0, sumTY = 0.0;
        int n = 0;

        for (int i = from; i < to; ++i)
        {
            const double x = unlimited.getSample (0, i);

            if (std::abs (x) < 0.2)
                continue;

            const double t = (double) (i - from) / 48000.0, y = std::log (1.0 - limited.getSample (0, i) / x);
            sumT += t;
            sumY += y;
            sumTT += t * t;
            sumTY += t * y;
            ++n;
        }

        ASSERT_GT (n, 10);
        const double slope = (n * sumTY - sumT * sumY) / (n * sumTT - sumT * sumT);
        EXPECT_NEAR (-1.0 / slope, tau, 0.03 * tau) << "mode " << mode;
    }
}

TEST (ProcessorOutput, LimiterFadesOutAndInOver23ms)
{
    // A steady overload: the share of the limited signal in the output moves linearly between the
    // unlimited (OFF) and the limited (SAFE) signals over 1104 samples after the mode changes.
    const auto render = [] (float first, float second)
    {
        DryHarness h;
        h.set (ids::clipMode, first);
        h.processor.prepareToPlay (48000.0, 512);
        auto out = h.render (4096, sineWave (1000.0, 2.0f));
        h.set (ids::clipMode, second);
        auto later = h.render (4096, [] (int ch, int i) { return sineWave (1000.0, 2.0f) (ch, i + 4096); });
        return later;
    };

    const auto off = render (0.0f, 0.0f);
    const auto safe = render (1.0f, 1.0f);
    const std::pair<float, float> switches[] { { 1.0f, 0.0f }, { 0.0f, 1.0f } };

    for (const auto& [from, to] : switches)
    {
        const auto switched = render (from, to);
        double worst = 0.0;

        for (int i = 0; i < 1200; ++i)
        {
            const double span = safe.getSample (0, i) - off.getSample (0, i);

            // The first quarter period of the fade-in still carries the unity gain it starts from.
            if (std::abs (span) < 0.3 || (to == 1.0f && i < 12))
                continue;

            const double share = (switched.getSample (0, i) - off.getSample (0, i)) / span;
            const double progress = juce::jmin (1.0, (double) (i + 1) / 1104.0);
            worst = juce::jmax (worst, std::abs (share - (to == 1.0f ? progress : 1.0 - progress)));
        }

        EXPECT_LT (worst, 0.005) << from << " -> " << to;

        const auto& settled = to == 0.0f ? off : safe;
        bool same = true;

        for (int i = 1536; i < 4096; ++i)
            same = same && switched.getSample (0, i) == settled.getSample (0, i);

        EXPECT_TRUE (same) << "after the fade the output is that of the new mode: " << from << " -> " << to;
    }
}
} // namespace
