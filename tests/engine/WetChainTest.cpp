/*
 * Tests the engine's wet chain, its echoes and reverb, through EngineHarness. Each test sets
 * parameters with h.set, usually prepares the processor at 48 kHz, then renders an impulse
 * response or a generated signal. It reduces the output to numbers with RMS windows, a
 * dB-per-second decay rate or the largest sample-to-sample step. Setting changes made between
 * render calls check that switching types, styles and filters does not click. The last test
 * compares output sample by sample across host block sizes, so the timing of setting changes must
 * not depend on how the host slices the audio.
 */
#include "support/AllocationCounter.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::EngineHarness;
namespace ids = zel::ids;

/** Decay in dB per second of the output between two windows after the echo. */
float decayRateDbPerSecond (const juce::AudioBuffer<float>& out, int from, int to, int window)
{
    // The two RMS windows of window samples start at from and to. Twenty times log10 of their
    // ratio is the fall in dB, and dividing by the gap in seconds at the fixed 48 kHz rate gives
    // the rate. For example, from 38400 and to 86400 lie one second apart, so an RMS drop by a
    // factor of about 31.6 gives 30 dB/s.
    const float a = EngineHarness::rms (out, 0, from, window);
    const float b = EngineHarness::rms (out, 0, to, window);
    return 20.0f * std::log10 (a / b) / ((float) (to - from) / 48000.0f);
}

/** The largest sample-to-sample step in the first numChannels channels, over length samples from
    start (to the end of the buffer when length is -1): a click shows as a step far above the
    signal's own. */
float largestStep (const juce::AudioBuffer<float>& b, int numChannels = 1, int start = 0, int length = -1)
{
    // A negative length means up to the buffer's end; otherwise start + length must not pass it.
    // The loop begins at start + 1, so the jump from the sample before start into start is not
    // counted.
    const int end = length < 0 ? b.getNumSamples() : start + length;
    float step = 0.0f;

    // One maximum is kept over all requested channels, so a click in any one of them raises the
    // result.
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = start + 1; i < end; ++i)
            step = juce::jmax (step, std::abs (b.getSample (ch, i) - b.getSample (ch, i - 1)));

    return step;
}

// For decays of 1, 2 and 6 s, with the ZEL-style reverb, full send and no damping, the measured
// fall must lie within 35% of 60/decay dB/s, which is a 60 dB fall over the decay time. The rates
// must also shrink strictly as the decay grows.
TEST (WetChain, TheZelStyleTailFollowsTheDecay)
{
    std::vector<float> rates;

    for (const float decay : { 1.0f, 2.0f, 6.0f })
    {
        EngineHarness h;
        h.set (ids::reverbMode, 4.0f);
        h.set (ids::reverbSend, 100.0f);
        h.set (ids::reverbDecay, decay);
        h.set (ids::reverbDamp, 0.0f);
        h.set (ids::delayTimeMs, 100.0f);
        h.processor.prepareToPlay (48000.0, 512);

        // Over the next half of D after the early diffusion, the tail falls by 30 dB.
        const int from = 38400, to = from + (int) (0.5f * decay * 48000.0f);
        // The extra 4800 samples make room for the second RMS window. For decay 6, to is 38400 +
        // 144000 = 182400 and the response is 187200 samples long.
        const auto out = h.impulseResponse (to + 4800);
        ASSERT_TRUE (EngineHarness::allFinite (out));

        const float rate = decayRateDbPerSecond (out, from, to, 4800);
        // The tolerance scales with the target: for decay 2 the expected 30 dB/s may read anywhere
        // from 19.5 to 40.5.
        EXPECT_NEAR (rate, 60.0f / decay, 0.35f * 60.0f / decay) << decay << " s";
        rates.push_back (rate);
    }

    // The strict ordering catches a tail that ignores Decay, even when each rate happens to land
    // inside its wide tolerance.
    EXPECT_GT (rates[0], rates[1]);
    EXPECT_GT (rates[1], rates[2]);
}

TEST (WetChain, NoSendMeansNoReverb)
{
    // The tail window runs from 0.3 s to 0.8 s of a one-second impulse response. Only the send
    // differs between the two calls, so whatever the send-0 run leaves there must be under a
    // thousandth of the full-send tail.
    const auto tail = [] (float send)
    {
        EngineHarness h;
        h.set (ids::reverbMode, 4.0f);
        h.set (ids::reverbSend, send);
        h.set (ids::delayTimeMs, 100.0f);
        h.processor.prepareToPlay (48000.0, 512);
        const auto out = h.impulseResponse (48000);
        return EngineHarness::rms (out, 0, 14400, 24000);
    };

    EXPECT_LT (tail (0.0f), 1.0e-3f * tail (100.0f));
}

TEST (WetChain, ChangingTheDelayTypeRevoicesTheReverbWithoutAClick)
{
    EngineHarness h;
    h.set (ids::reverbMode, 4.0f);
    h.set (ids::reverbSend, 60.0f);
    h.set (ids::delayTimeMs, 80.0f);
    h.set (ids::delayFeedback, 30.0f);
    h.processor.prepareToPlay (48000.0, 512);

    const auto sine = [] (int, int i)
    { return 0.2f * std::sin (juce::MathConstants<float>::twoPi * 220.0f * (float) i / 48000.0f); };
    // The first two seconds let the delay and the reverb fill. steady is the largest step over the
    // second of them only, so the start-up transient does not inflate the click threshold.
    auto settled = h.render (48000 * 2, sine);

    const float steady = largestStep (settled, 1, 48000, 48000);
    h.set (ids::delayType, 10.0f); // Diffused: the FDN's second voicing
    // The index is offset by the 96000 samples already played, so the sine continues without a
    // phase jump. A jump in the input would itself show as a large step.
    const auto changed = h.render (48000, [&] (int ch, int i) { return sine (ch, i + 48000 * 2); });

    EXPECT_TRUE (EngineHarness::allFinite (changed));
    // Across the whole second after the type change, no step may exceed the settled signal's
    // largest step by more than half.
    EXPECT_LE (largestStep (changed, 1, 0, 48000), 1.5f * steady);
}

TEST (WetChain, TheDiffusedTypeRunsTheEnsemble)
{
    // An impulse through Diffused is smeared in time by the ensemble; through Clean it is not.
    const auto spread = [] (int type)
    {
        EngineHarness h;
        h.set (ids::delayType, (float) type);
        // Modulation depth is zeroed, so any smear of the repeat has to come from the chosen type
        // itself.
        h.set (ids::delayMod, 0.0f);
        h.set (ids::delayTimeMs, 100.0f);
        h.processor.prepareToPlay (48000.0, 512);
        const auto out = h.impulseResponse (48000);

        // Energy more than 20 ms after the repeat, relative to the repeat itself.
        return EngineHarness::rms (out, 0, 4800 + 960, 9600) / EngineHarness::rms (out, 0, 4800 - 48, 960);
    };

    // With the 100 ms repeat at sample 4800, the numerator window covers 5760 to 15360. The
    // denominator covers 4752 to 5712 around the repeat. Type 10 (Diffused) must give over ten
    // times the ratio of type 0 (Clean).
    EXPECT_GT (spread (10), 10.0f * spread (0));
}

// Noise bursts every 100 blocks, separated by 99 silent blocks, let the reverb run down in silence
// and then start again. Every processBlock call of the 400 must allocate nothing.
TEST (WetChain, TheReverbSleepsAndWakesWithoutAllocating)
{
    EngineHarness h;
    h.set (ids::reverbMode, 4.0f);
    h.set (ids::reverbSend, 100.0f);
    auto burst = EngineHarness::makeNoise (2, 512, 0.5f);
    auto silence = juce::AudioBuffer<float> (2, 512);
    size_t allocations = 0;

    for (int block = 0; block < 400; ++block)
    {
        // The buffer copy is made before the counter exists, so its own allocation is not charged
        // to processBlock.
        auto audio = block % 100 == 0 ? burst : silence;

        // AudioBuffer's sized constructor leaves its samples undefined, so the silent blocks are
        // zeroed explicitly. The processed copy is thrown away each pass, so silence stays silent.
        if (block % 100 != 0)
            audio.clear();

        // The counter is scoped to one pass, so it measures only the processBlock call and the
        // finiteness check that follow it.
        const zel::test::ScopedAllocationCounter counter;
        h.processor.processBlock (audio, h.midi);
        allocations += counter.allocations();
        ASSERT_TRUE (EngineHarness::allFinite (audio));
    }

    EXPECT_EQ (allocations, 0u);
}

TEST (WetChain, EveryReverbStyleLeavesATailBehindTheEchoes)
{
    // Styles 0 to 3 are checked here; style 4 is covered by the decay test above.
    for (int style = 0; style < 4; ++style)
    {
        const auto tail = [style] (float send)
        {
            EngineHarness h;
            h.set (ids::reverbMode, (float) style);
            h.set (ids::reverbSend, send);
            h.set (ids::reverbDecay, 2.0f);
            h.set (ids::delayTimeMs, 100.0f);
            h.processor.prepareToPlay (48000.0, 512);
            const auto out = h.impulseResponse (48000);
            EXPECT_TRUE (EngineHarness::allFinite (out)) << style;
            return EngineHarness::rms (out, 0, 14400, 24000);
        };

        // The 1.0e-5 term demands an absolute minimum tail. Without it, a send-100 tail of almost
        // nothing would still pass whenever the send-0 tail is exactly zero.
        EXPECT_GT (tail (100.0f), 1000.0f * tail (0.0f) + 1.0e-5f) << "style " << style;
    }
}

TEST (WetChain, SwitchingStyleMidTailHandsTheTailOverWithoutAClick)
{
    EngineHarness h;
    h.set (ids::reverbMode, 0.0f);
    h.set (ids::reverbSend, 80.0f);
    h.set (ids::delayTimeMs, 120.0f);
    h.set (ids::delayFeedback, 40.0f);
    h.processor.prepareToPlay (48000.0, 512);

    const auto sine = [] (int, int i)
    { return 0.2f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / 48000.0); };

    // Two seconds of 220 Hz is 440 whole cycles, and each later one-second render is 220.
    // Restarting the index at 0 for each render therefore keeps the sine continuous.
    const auto settled = h.render (48000 * 2, sine);
    // Both channels are measured, over the whole settled render including its start.
    const float steady = largestStep (settled, 2);

    // Each style plays for a full second while the previous style's tail is still sounding. The
    // order 2, 4, 1 covers changes in both directions from the starting style 0.
    for (const float style : { 2.0f, 4.0f, 1.0f })
    {
        h.set (ids::reverbMode, style);
        const auto changed = h.render (48000, [&] (int ch, int i) { return sine (ch, i); });
        EXPECT_TRUE (EngineHarness::allFinite (changed)) << style;
        EXPECT_LE (largestStep (changed, 2), 1.5f * steady) << style;
    }
}

TEST (WetChain, WetFiltersFadeInAndOutWithoutClicks)
{
    EngineHarness h;
    h.set (ids::delayTimeMs, 50.0f);
    h.set (ids::delayFeedback, 50.0f);
    h.processor.prepareToPlay (48000.0, 512);

    const auto sine = [] (int, int i)
    { return 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 300.0 * i / 48000.0); };

    // 300 Hz over 1 s and over 0.5 s is 300 and 150 whole cycles, so each render restarts the sine
    // without a jump. steady is measured on channel 0 only, like every later check in this test.
    const float steady = largestStep (h.render (48000, sine));

    // Each setting sounds for half a second before the next one, so each filter is changed several
    // times and its fade runs in both directions. The 1.1 margin is tighter than in the reverb
    // tests.
    for (const auto& [id, value] : { std::pair { ids::delayWetHpf, 600.0f }, std::pair { ids::delayWetLpf, 400.0f },
                                     std::pair { ids::delayWetHpf, 0.0f }, std::pair { ids::delayWetLpf, 20001.0f },
                                     std::pair { ids::delayWetHpf, 2000.0f } })
    {
        h.set (id, value);
        const auto out = h.render (24000, sine);
        EXPECT_LE (largestStep (out), 1.1f * steady) << id << " " << value;
    }
}

TEST (WetChain, WidthScalesTheSideOfTheRepeats)
{
    // A repeat of a signal that differs between the channels: its side part follows Width.
    const auto sideAndMid = [] (float width)
    {
        EngineHarness h;
        h.set (ids::delayWidth, width);
        h.set (ids::delayTimeMs, 50.0f);
        h.processor.prepareToPlay (48000.0, 512);
        // The burst lasts 1200 samples, with the left channel four times the right, and then falls
        // silent. The 50 ms delay puts the repeat at sample 2400, so the window from 2400 to 3600
        // holds only the repeat and none of the dry burst.
        const auto out = h.render (
            9600,
            [] (int ch, int i) { return i < 1200 ? (ch == 0 ? 0.4f : 0.1f) * std::sin (0.05f * (float) i) : 0.0f; });

        // Sums of squared L−R and L+R give the side and mid energies. Their square roots are
        // compared only as ratios between runs, so the window length cancels.
        double side = 0.0, mid = 0.0;

        for (int i = 2400; i < 3600; ++i)
        {
            const double l = out.getSample (0, i), r = out.getSample (1, i);
            side += (l - r) * (l - r);
            mid += (l + r) * (l + r);
        }

        return std::pair { std::sqrt (side), std::sqrt (mid) };
    };

    const auto normal = sideAndMid (100.0f);
    const auto wide = sideAndMid (200.0f);
    const auto mono = sideAndMid (0.0f);

    // Doubling the width must scale the side part by the given factor and leave the mid part
    // within 0.1%. Width 0 must remove the side part entirely.
    EXPECT_NEAR (wide.first / normal.first, 1.07324243, 1.0e-3);
    EXPECT_NEAR (wide.second / normal.second, 1.0, 1.0e-3);
    EXPECT_LT (mono.first, 1.0e-6 * normal.first);
    EXPECT_NEAR (mono.second / normal.second, std::pow (10.0, 3.0 / 20.0), 1.0e-3) << "+3 dB at width 0";
}
} // namespace

namespace
{
// The wet chain runs several control ticks at once only while the settings the ticks hand to the
// chorus and the reverb hold still: a change of Mod, Decay and reverb style mid-stream must reach
// the chain at the same sample whatever the host's block size.
TEST (WetChain, SettingChangesReachTheChainAtTheSameSampleInAnyBlockSize)
{
    // Each channel gets its own phase offset, so left and right differ.
    const auto input = [] (int ch, int i) { return 0.3f * std::sin (0.021f * (float) i + (float) ch); };
    std::vector<std::vector<float>> outputs;

    for (const int block : { 512, 1, 61 })
    {
        // The harness, the prepare call and each render use the same block size, so the chain runs
        // in blocks of 512, 1 or 61 samples. Because 61 does not divide 16, block edges land
        // inside control ticks.
        EngineHarness h (48000.0, block);
        h.set (ids::delayMod, 40.0f);
        h.set (ids::reverbSend, 60.0f);
        h.set (ids::reverbMode, 4.0f);
        h.set (ids::delayFeedback, 50.0f);
        h.processor.prepareToPlay (48000.0, block);

        std::vector<float> out;
        // Each render is appended channel 0 then channel 1. The layout is the same in every
        // variant, so the outputs can be compared index by index.
        const auto keep = [&out] (const juce::AudioBuffer<float>& b)
        {
            for (int ch = 0; ch < 2; ++ch)
                out.insert (out.end(), b.getReadPointer (ch), b.getReadPointer (ch) + b.getNumSamples());
        };

        // The changes fall between two ticks (every 16 samples from the start).
        keep (h.render (12008, input, block));
        // Counted from the start, the Mod change falls after 12008 samples, the Decay change after
        // 24012 and the style change after 36016. Each variant yields 48016 samples per channel.
        h.set (ids::delayMod, 80.0f);
        keep (h.render (12004, input, block));
        h.set (ids::reverbDecay, 5.0f);
        keep (h.render (12004, input, block));
        h.set (ids::reverbMode, 1.0f);
        keep (h.render (12000, input, block));
        outputs.push_back (std::move (out));
    }

    // Every variant is compared against the 512-sample one. ASSERT stops at the first mismatch
    // instead of reporting thousands of them.
    for (size_t k = 1; k < outputs.size(); ++k)
        for (size_t i = 0; i < outputs[0].size(); ++i)
            ASSERT_NEAR (outputs[k][i], outputs[0][i], 1.0e-5f) << "block variant " << k << " at " << i;
}
} // namespace
