// What the delay engine's render does to the repeats: tone tilt and its compensation per type,
// the drive make-up, the damping filter on the reverb return, the queueing of delay-time glides
// and the ping-pong transitions.

#include "support/EngineHarness.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

namespace
{
using zel::test::decibels;
using zel::test::EngineHarness;
using zel::test::sineWave;
using zel::test::toneAmplitude;
namespace ids = zel::ids;

// Delay types by their zelDelayType value.
constexpr float clean = 0.0f, digital = 1.0f, tape = 4.0f, oldTape = 5.0f, bbd = 8.0f;

float smoothstep (double x)
{
    x = juce::jlimit (0.0, 1.0, x);
    return (float) (x * x * (3.0 - 2.0 * x));
}

/** Level in dB of a steady tone in the repeats (Mix 100, no feedback) for the given settings. */
double repeatLevelDb (float type, float tone, float drive, double hz, float amplitude)
{
    EngineHarness h;
    h.set (ids::delayType, type);
    h.set (ids::delayTone, tone);
    h.set (ids::delayDrive, drive);
    h.set (ids::delayTimeMs, 100.0f);
    h.processor.prepareToPlay (48000.0, 512);

    // Settled after the 100 ms delay and the filters' onset; whole periods of every test tone.
    const auto out = h.render (14400 + 4800, sineWave (hz, amplitude));
    return decibels (toneAmplitude (out, 0, 14400, 4800, hz) / amplitude);
}

struct ToneCase
{
    float type;
    float tone;
    double hz;
    double expectedDb; // against Tone 50
};

TEST (DelayRender, ToneTiltsTheRepeatsAroundTheCrossover)
{
    // +-24 dB of tilt about an 800 Hz one-pole crossover, then the type's loudness compensation
    // (Clean: -22.6 dB at Tone 0, -17.9 dB at Tone 100) and Clean's voicing low-pass moving from
    // 15 to 20 kHz with the tone.
    const ToneCase cases[] {
        { clean, 0.0f, 100.0, 1.32 },    { clean, 0.0f, 800.0, -1.61 },    { clean, 0.0f, 3000.0, -10.31 },
        { clean, 30.0f, 100.0, 1.29 },   { clean, 30.0f, 3000.0, -9.23 },  { clean, 75.0f, 100.0, -11.45 },
        { clean, 75.0f, 3000.0, 5.31 },  { clean, 100.0f, 100.0, -12.47 }, { clean, 100.0f, 800.0, 2.65 },
        { clean, 100.0f, 3000.0, 5.36 },
    };

    for (const double hz : { 100.0, 800.0, 3000.0 })
    {
        const double reference = repeatLevelDb (clean, 50.0f, 0.0f, hz, 0.1f);
        EXPECT_NEAR (reference, 0.0, 0.1) << "Tone 50 is transparent at " << hz << " Hz";

        for (const auto& c : cases)
            if (c.hz == hz)
            {
                EXPECT_NEAR (repeatLevelDb (c.type, c.tone, 0.0f, hz, 0.1f) - reference, c.expectedDb, 0.1)
                    << "Tone " << c.tone << " at " << hz << " Hz";
            }
    }
}

TEST (DelayRender, ToneCompensationDiffersByType)
{
    // At 100 Hz the types' own filters do not move with the tone, so the change against Tone 50 is
    // the tilt plus the type's compensation row.
    const ToneCase cases[] {
        { digital, 0.0f, 100.0, 1.22 }, { digital, 100.0f, 100.0, -12.25 }, { tape, 0.0f, 100.0, 0.92 },
        { tape, 30.0f, 100.0, 0.85 },   { tape, 75.0f, 100.0, -10.35 },     { tape, 100.0f, 100.0, -11.52 },
        { oldTape, 0.0f, 100.0, 0.75 }, { oldTape, 75.0f, 100.0, -9.27 },   { oldTape, 100.0f, 100.0, -10.56 },
        { bbd, 0.0f, 100.0, 3.24 },     { bbd, 30.0f, 100.0, 1.68 },        { bbd, 100.0f, 100.0, -14.52 },
    };

    for (const float type : { digital, tape, oldTape, bbd })
    {
        const double reference = repeatLevelDb (type, 50.0f, 0.0f, 100.0, 0.1f);

        for (const auto& c : cases)
            if (c.type == type)
            {
                EXPECT_NEAR (repeatLevelDb (type, c.tone, 0.0f, 100.0, 0.1f) - reference, c.expectedDb, 0.1)
                    << "type " << type << ", Tone " << c.tone;
            }
    }
}

TEST (DelayRender, DriveRaisesQuietRepeatsByItsMakeUp)
{
    // A quiet tone, where the saturation is linear: Clean gains its make-up (+3.3 dB at full Drive)
    // and the saturation's small-signal slope; Tape's biased curve has unit slope, so only its
    // make-up (+4.3 dB) is heard.
    const std::tuple<float, float, double> cases[] {
        { clean, 50.0f, 3.376 },
        { clean, 100.0f, 5.612 },
        { tape, 50.0f, 2.413 },
        { tape, 100.0f, 4.300 },
    };

    for (const auto& [type, drive, expected] : cases)
    {
        const double plain = repeatLevelDb (type, 50.0f, 0.0f, 200.0, 0.005f);
        EXPECT_NEAR (repeatLevelDb (type, 50.0f, drive, 200.0, 0.005f) - plain, expected, 0.1)
            << "type " << type << ", Drive " << drive;
    }
}

TEST (DelayRender, DampingCutsTheReverbReturnAround7kHz)
{
    // The return of a SMOOTH reverb (isolated as the difference to Send 0) passes a broad peak
    // filter at 7 kHz, Q 0.2, with -24 dB at Damp 100; the reverb itself ignores Damp.
    const auto render = [] (float send, float damp)
    {
        EngineHarness h;
        h.set (ids::reverbMode, 0.0f);
        h.set (ids::reverbSend, send);
        h.set (ids::reverbDamp, damp);
        h.set (ids::reverbDecay, 0.3f);
        h.set (ids::delayTimeMs, 10.0f);
        h.processor.prepareToPlay (48000.0, 512);
        return h.impulseResponse (16384);
    };

    constexpr int order = 14, size = 1 << order;
    const auto dry = render (0.0f, 0.0f);

    const auto returnSpectrum = [&] (float damp)
    {
        const auto out = render (100.0f, damp);
        std::vector<float> data (2 * size, 0.0f);

        for (int i = 0; i < size; ++i)
            data[(size_t) i] = out.getSample (0, i) - dry.getSample (0, i);

        juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (data.data());
        return data;
    };

    const auto bandDb = [] (const std::vector<float>& a, const std::vector<float>& b, double hz)
    {
        double ea = 0.0, eb = 0.0;

        for (int k = (int) (0.95 * hz * size / 48000.0); k <= (int) (1.05 * hz * size / 48000.0); ++k)
        {
            ea += (double) a[(size_t) k] * a[(size_t) k];
            eb += (double) b[(size_t) k] * b[(size_t) k];
        }

        return 10.0 * std::log10 (ea / eb);
    };

    const auto open = returnSpectrum (0.0f);
    const std::tuple<float, double, double> cases[] {
        { 100.0f, 300.0, -2.11 }, { 100.0f, 1000.0, -9.04 }, { 100.0f, 3000.0, -18.33 }, { 100.0f, 7000.0, -24.0 },
        { 50.0f, 300.0, -0.6 },   { 50.0f, 1000.0, -4.03 },  { 50.0f, 3000.0, -9.91 },   { 50.0f, 7000.0, -12.0 },
    };

    for (const float damp : { 50.0f, 100.0f })
    {
        const auto damped = returnSpectrum (damp);

        for (const auto& [caseDamp, hz, expected] : cases)
            if (caseDamp == damp)
            {
                EXPECT_NEAR (bandDb (damped, open, hz), expected, 0.5) << "Damp " << damp << " at " << hz << " Hz";
            }
    }
}

/** The share of each read tap in the output, from a train of clicks every 384 samples: a tap of
    delay d shows at the residue d mod 384 of each 384-sample frame of the output. */
struct TapShares
{
    static constexpr int period = 384;

    explicit TapShares (const juce::AudioBuffer<float>& out)
        : output (out)
    {
    }

    /** (time, share) of the tap at the given residue against it plus the strongest other tap, in
        every frame from firstFrame on. Signed sums over a few samples, so that a read between two
        samples counts fully; the other tap is interpolated to the same moment, as its click
        leaves at another place in the frame. */
    std::vector<std::pair<int, double>> of (int residue, int firstFrame) const
    {
        struct Frame
        {
            double tap, other;
            int otherTime;
        };

        std::vector<Frame> frames;
        const auto distance = [] (int a, int b)
        { return std::abs (((a - b + period + period / 2) % period) - period / 2); };

        for (int frame = firstFrame; (frame + 1) * period <= output.getNumSamples(); ++frame)
        {
            std::vector<float> x (period);

            for (int i = 0; i < period; ++i)
                x[(size_t) i] = output.getSample (0, frame * period + i);

            // The high-passes turn the clicks' mean into an offset; the median removes it.
            auto sorted = x;
            std::nth_element (sorted.begin(), sorted.begin() + period / 2, sorted.end());
            const float offset = sorted[(size_t) period / 2];

            const auto windowSum = [&] (int centre, int halfWidth)
            {
                double sum = 0.0;

                for (int i = 0; i < period; ++i)
                    sum += distance (i, centre) <= halfWidth ? x[(size_t) i] - offset : 0.0;

                return sum;
            };

            Frame f { windowSum (residue, 4), 0.0, frame * period };

            for (int p = 0; p < period; ++p)
                if (distance (p, residue) > 10 && windowSum (p, 4) > f.other)
                {
                    f.other = windowSum (p, 4);
                    f.otherTime = frame * period + p;
                }

            frames.push_back (f);
        }

        std::vector<std::pair<int, double>> shares;

        for (size_t k = 1; k + 1 < frames.size(); ++k)
        {
            const int time = (firstFrame + (int) k) * period + residue;
            const auto& a = frames[time < frames[k].otherTime ? k - 1 : k];
            const auto& b = frames[time < frames[k].otherTime ? k : k + 1];
            const double other =
                a.other + (b.other - a.other) * (time - a.otherTime) / (double) (b.otherTime - a.otherTime);
            shares.push_back ({ time, frames[k].tap / (frames[k].tap + other) });
        }

        return shares;
    }

    /** When the share, relative to that of a tap playing alone, first rises through one half. */
    static double halfwayTime (const std::vector<std::pair<int, double>>& shares, double alone)
    {
        for (size_t k = 1; k < shares.size(); ++k)
        {
            const double a = shares[k - 1].second / alone, b = shares[k].second / alone;

            if (a < 0.5 && b >= 0.5)
                return shares[k - 1].first + (0.5 - a) / (b - a) * (shares[k].first - shares[k - 1].first);
        }

        return -1.0;
    }

    const juce::AudioBuffer<float>& output;
};

TEST (DelayRender, TimeChangesDuringAGlideWaitForItAndItsHold)
{
    // From 100 ms, changes 10 ms apart (blocks of 480 samples). A glide crossfades to the new tap
    // over 50 ms; a change meanwhile waits until 6 ms after it ends, and only the newest waiting
    // change is played. Taps: 100 ms at residue 192, 110 ms at 288, 120 ms at 0, 95 ms at 336.
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> changes; // block after the first change, time in ms
        bool skipsTheMiddle;
    };

    const Case cases[] {
        { "two changes 20 ms apart", { { 0, 110.0f }, { 2, 95.0f } }, false },
        { "three changes within the glide", { { 0, 110.0f }, { 1, 120.0f }, { 2, 95.0f } }, true },
    };

    constexpr int block = 480, firstChangeBlock = 12, start = firstChangeBlock * block;

    for (const auto& c : cases)
    {
        EngineHarness h (48000.0, block);
        h.set (ids::delayTimeMs, 100.0f);
        h.processor.prepareToPlay (48000.0, block);

        auto out = EngineHarness::makeSignal (2, 30 * block,
                                              [] (int, int i) { return i % TapShares::period == 0 ? 0.5f : 0.0f; });

        for (int b = 0; b < 30; ++b)
        {
            for (const auto& [at, ms] : c.changes)
                if (b == firstChangeBlock + at)
                    h.set (ids::delayTimeMs, ms);

            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, b * block, block);
            h.processor.processBlock (view, h.midi);
        }

        const TapShares taps (out);
        const int firstFrame = start / TapShares::period - 2;
        const double alone = taps.of (192, firstFrame).front().second; // 100 ms, before the change

        // 1.5 ms: the clicks' shares lean a little on how the filters after the taps ring; the hold
        // alone is 6 ms.
        constexpr double tolerance = 72.0;
        EXPECT_NEAR (TapShares::halfwayTime (taps.of (288, firstFrame), alone), start + 1200, tolerance) << c.name;

        // 50 ms of glide, 6 ms of hold, then half of the next 50 ms glide.
        EXPECT_NEAR (TapShares::halfwayTime (taps.of (336, firstFrame), alone), start + 2400 + 288 + 1200, tolerance)
            << c.name;

        if (c.skipsTheMiddle)
        {
            for (const auto& [time, share] : taps.of (0, firstFrame))
                EXPECT_LT (share, 0.05) << "the replaced 120 ms request is never heard, at " << time;
        }
    }
}

/** Left and right level of the first repeat of each click, with the style changed at a block. */
std::vector<std::pair<float, float>> repeatSides (float fromStyle, float toStyle, int changeBlock, int clickSpacing,
                                                  int numClicks)
{
    EngineHarness h (48000.0, 512, 1, 2);
    h.set (ids::delayTimeMs, 50.0f);
    h.set (ids::delayStyle, fromStyle);
    h.processor.prepareToPlay (48000.0, 512);

    const int length = clickSpacing * numClicks + 2400 + 512;
    auto out = EngineHarness::makeSignal (2, length, [=] (int, int i) { return i % clickSpacing == 0 ? 0.5f : 0.0f; });

    for (int b = 0; b * 512 < length; ++b)
    {
        if (b == changeBlock)
            h.set (ids::delayStyle, toStyle);

        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, b * 512, juce::jmin (512, length - b * 512));
        h.processor.processBlock (view, h.midi);
    }

    std::vector<std::pair<float, float>> sides;

    for (int k = 0; k < numClicks; ++k)
    {
        const int at = k * clickSpacing + 2400 - 4;
        sides.push_back ({ out.getRMSLevel (0, at, 48), out.getRMSLevel (1, at, 48) });
    }

    return sides;
}

TEST (DelayRender, PingPongTransitionsGlideOver300ms)
{
    constexpr int changeBlock = 4, spacing = 1800, clicks = 12;
    const int change = changeBlock * 512;

    const auto expectedAt = [=] (int k) { return smoothstep ((double) (k * spacing - change + 1) / 14400.0); };

    // Normal to Ping Pong Right: the input side snaps to the right at once while the ping-pong
    // share a glides in; the repeat is (1 - a) of the normal echo on both sides plus a times the
    // input at -3 dB on the right.
    const auto toRight = repeatSides (0.0f, 2.0f, changeBlock, spacing, clicks);

    for (int k = 0; k < clicks; ++k)
    {
        const auto [left, right] = toRight[(size_t) k];
        const double pingPongPart = (right - left) / 0.70710678;
        const double share = pingPongPart / (left + pingPongPart);
        EXPECT_GE (right, left * 0.999f) << "click " << k;
        EXPECT_NEAR (share, expectedAt (k), 0.02) << "click " << k;
    }

    // Ping Pong Left to Right: the input glides across with equal power.
    const auto across = repeatSides (1.0f, 2.0f, changeBlock, spacing, clicks);

    for (int k = 0; k < clicks; ++k)
    {
        const auto [left, right] = across[(size_t) k];
        EXPECT_NEAR (std::atan2 (right, left) / juce::MathConstants<double>::halfPi, expectedAt (k), 0.02)
            << "click " << k;
        const double level = std::hypot (across[0].first, across[0].second);
        EXPECT_NEAR (std::hypot (left, right), level, 0.01 * level) << "click " << k;
    }
}

TEST (DelayRender, PingPongTransitionKeepsTheLoopGainInCheck)
{
    // Feedback 50 %, 40 ms, a mono source on a stereo output. While normal and ping-pong feedback
    // blend, the loop is scaled so that it never exceeds the feedback gain: once the 300 ms glide
    // is over the echoes stand about 1 dB above those of a loop that stayed normal (about 2.4 dB
    // without the limit).
    const auto render = [] (bool change)
    {
        EngineHarness h (48000.0, 512, 1, 2);
        h.set (ids::delayTimeMs, 40.0f);
        h.set (ids::delayFeedback, 50.0f);
        h.processor.prepareToPlay (48000.0, 512);

        const int length = 1920 * 14;
        auto out = EngineHarness::makeSignal (
            2, length, [] (int ch, int i) { return i < 240 ? sineWave (1000.0, 0.5f) (ch, i) : 0.0f; });

        for (int b = 0; b * 512 < length; ++b)
        {
            if (change && b == 10)
                h.set (ids::delayStyle, 2.0f);

            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, b * 512,
                                           juce::jmin (512, length - b * 512));
            h.processor.processBlock (view, h.midi);
        }

        return out;
    };

    const auto normal = render (false);
    const auto pingPong = render (true);

    const auto energy = [] (const juce::AudioBuffer<float>& b, int repeat)
    {
        double e = 0.0;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = repeat * 1920; i < repeat * 1920 + 400; ++i)
                e += (double) b.getSample (ch, i) * b.getSample (ch, i);

        return e;
    };

    for (const int repeat : { 11, 12, 13 })
    {
        const double excess = 10.0 * std::log10 (energy (pingPong, repeat) / energy (normal, repeat));
        EXPECT_NEAR (excess, 1.0, 0.4) << "repeat " << repeat;
    }
}
} // namespace
