/*
 * Runs the whole processor through an engine test harness to check how each delay type sounds and
 * how type changes take effect. Most tests render two harnesses side by side on the same input,
 * change a parameter on one from a given block on, and look for the first sample where the outputs
 * differ. Other tests measure a repeat's pitch from zero crossings, its spectrum with an FFT, the
 * position of an impulse response's peak, or the amplitude at single frequencies. Each test sets
 * its parameters and then calls prepareToPlay on a harness before it renders anything.
 */
#include "support/AllocationCounter.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

namespace
{
using zel::test::EngineHarness;
namespace ids = zel::ids;

constexpr float twoPi = juce::MathConstants<float>::twoPi;

// The generator ignores the channel, so both channels get the same sine. The phase is computed in
// double from the absolute sample index, so it stays accurate deep into long renders.
auto sineAt (float hz, float amplitude = 0.25f, double rate = 48000.0)
{
    return [=] (int, int i)
    { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) i / rate); };
}

/** Renders two harnesses side by side in blocks; `change` runs on the second before block `at`. */
std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>>
renderWithChange (EngineHarness& a, EngineHarness& b, int numBlocks, int at,
                  const std::function<void (int block)>& change, const std::function<float (int, int)>& input)
{
    // Both buffers start as the same input. processBlock overwrites them in place, so afterwards
    // they hold the two outputs.
    auto outA = EngineHarness::makeSignal (2, numBlocks * a.blockSize, input);
    auto outB = outA;

    for (int block = 0; block < numBlocks; ++block)
    {
        // `change` runs before every block from `at` onward, not just once, so a lambda can choose
        // its value by block number.
        if (block >= at)
            change (block);

        // These views point into the large buffers at the block's offset, so the processor writes
        // straight into them and nothing is copied.
        juce::AudioBuffer<float> viewA (outA.getArrayOfWritePointers(), 2, block * a.blockSize, a.blockSize);
        juce::AudioBuffer<float> viewB (outB.getArrayOfWritePointers(), 2, block * b.blockSize, b.blockSize);
        a.processor.processBlock (viewA, a.midi);
        b.processor.processBlock (viewB, b.midi);
    }

    return { outA, outB };
}

/** First sample from `start` on where the two differ, or -1. */
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start = 0)
{
    // Samples form the outer loop, so the result is the earliest sample that differs on any
    // channel. The comparison is exact, so any bit difference counts.
    for (int i = start; i < a.getNumSamples(); ++i)
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return i;

    return -1;
}

/** Mean frequency between the first and last rising zero crossings in a window. */
float measuredFrequency (const juce::AudioBuffer<float>& buffer, int start, int length, double rate = 48000.0)
{
    double first = -1.0, last = -1.0;
    // Starting at -1 means the first rising crossing counts no cycle. After N crossings, `cycles`
    // is the N-1 whole periods between `first` and `last`.
    int cycles = -1;

    for (int i = start + 1; i < start + length; ++i)
    {
        const float x0 = buffer.getSample (0, i - 1), x1 = buffer.getSample (0, i);

        if (x0 < 0.0f && x1 >= 0.0f)
        {
            // Linear interpolation between the two samples: x0 = -0.1 and x1 = 0.3 put the
            // crossing 0.25 samples after i - 1.
            const double t = (i - 1) + (double) (-x0 / (x1 - x0));
            first = first < 0.0 ? t : first;
            last = t;
            ++cycles;
        }
    }

    // Fewer than two crossings give 0. Example: a 1 kHz tone at 48 kHz crosses every 48 samples,
    // so 45 crossings give 44 cycles over 2112 samples, which is 1000 Hz.
    return cycles > 0 ? (float) (cycles * rate / (last - first)) : 0.0f;
}

/** Magnitude spectrum in dB relative to its largest bin, of a 16384-sample window. */
std::vector<float> spectrumDb (const juce::AudioBuffer<float>& buffer, int start, bool hann)
{
    // Order 14 is 16384 points, so the buffer needs at least start + 16384 samples. JUCE's
    // frequency-only transform works in place on 2 * size floats.
    constexpr int order = 14, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size, 0.0f);

    // With `hann`, the samples are weighted by a Hann window; without it the window is
    // rectangular.
    for (int i = 0; i < size; ++i)
        data[(size_t) i] =
            buffer.getSample (0, start + i) * (hann ? 0.5f - 0.5f * std::cos (twoPi * (float) i / (float) size) : 1.0f);

    fft.performFrequencyOnlyForwardTransform (data.data());
    // The peak is taken over bins up to Nyquist only. The largest bin therefore reads 0 dB and
    // every other bin reads at or below it.
    const float peak = *std::max_element (data.begin(), data.begin() + size / 2);
    std::vector<float> db ((size_t) size / 2);

    // The 1e-30 floor keeps log10 away from zero for empty bins.
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 20.0f * std::log10 (juce::jmax (data[k], 1.0e-30f) / peak);

    return db;
}

// A type change must leave the output bit-identical to the unchanged harness until the new type
// has warmed up. Clean to Tape at block 20 with 512-sample blocks must first differ at 20 * 512 +
// 1440 = 11680. At 48 kHz, 1440 samples is 30 ms and 7200 is 150 ms.
TEST (DelayTypeVoicing, ATypeChangeIsSilentWhileTheNewTypeWarmsUp)
{
    struct Case
    {
        int from, to, warmUpSamples;
    };

    for (const auto& c : { Case { zel::clean, zel::tape, 1440 }, Case { zel::tape, zel::diffused, 7200 } })
    {
        EngineHarness a, b;

        for (auto* h : { &a, &b })
        {
            h->set (ids::delayType, (float) c.from);
            h->set (ids::delayFeedback, 60.0f);
            h->set (ids::delayTimeMs, 30.0f);
            h->processor.prepareToPlay (48000.0, 512);
        }

        const int at = 20;
        const auto [outA, outB] = renderWithChange (
            a, b, 60, at, [&] (int) { b.set (ids::delayType, (float) c.to); }, sineAt (330.0f));
        EXPECT_EQ (firstDifference (outA, outB), at * 512 + c.warmUpSamples) << c.from << " -> " << c.to;
    }
}

// With 240-sample blocks, the lambda asks for Tape on blocks 40 and 41 and for Clean from block 42
// on. That is 480 samples, or 10 ms. The 200 blocks, 48000 samples in all, must then match the
// untouched harness exactly, so firstDifference returns -1.
TEST (DelayTypeVoicing, ARequestForTheOldTypeDuringWarmUpCancelsTheChange)
{
    EngineHarness a (48000.0, 240), b (48000.0, 240);

    for (auto* h : { &a, &b })
    {
        h->set (ids::delayFeedback, 60.0f);
        h->set (ids::delayTimeMs, 30.0f);
        h->processor.prepareToPlay (48000.0, 240);
    }

    // Tape, then Clean again 10 ms later.
    const auto [outA, outB] = renderWithChange (
        a, b, 200, 40, [&] (int block) { b.set (ids::delayType, block < 42 ? (float) zel::tape : (float) zel::clean); },
        sineAt (330.0f));
    EXPECT_EQ (firstDifference (outA, outB), -1);
}

TEST (DelayTypeVoicing, SwitchingChorusToVibratoWaitsForTheVibratoTail)
{
    // At the defaults the vibrato runs unheard for its tail of 39360 samples, then fades in.
    EngineHarness a, b;

    for (auto* h : { &a, &b })
    {
        h->set (ids::delayType, (float) zel::tape);
        h->set (ids::delayMod, 10.0f);
        h->set (ids::delayFeedback, 50.0f);
        h->processor.prepareToPlay (48000.0, 512);
    }

    const int at = 10;
    const auto [outA, outB] = renderWithChange (
        a, b, 100, at, [&] (int) { b.set (ids::delayModMode, 1.0f); }, sineAt (440.0f));
    const int start = at * 512;
    // The search starts at the change block, so the bounds below measure from the moment Vibrato
    // was requested. The upper bound allows 16 samples for the fade's first step to show.
    const int difference = firstDifference (outA, outB, start);
    EXPECT_GE (difference, start + 39359); // the sample that ends the warm-up takes the first fade step
    EXPECT_LE (difference, start + 39360 + 16);
}

TEST (DelayTypeVoicing, TapeBendsThePitchWhileCleanCrossfades)
{
    // The harness renders one second of 1 kHz at 400 ms, then moves to 401 ms and renders 100 ms
    // more. The pitch is measured over samples 100 to 2300 of that second render.
    const auto repeatFrequency = [] (int type)
    {
        EngineHarness h;
        h.set (ids::delayType, (float) type);
        h.set (ids::delayTimeMs, 400.0f);
        h.processor.prepareToPlay (48000.0, 512);

        auto before = h.render (48000, sineAt (1000.0f));
        h.set (ids::delayTimeMs, 401.0f);
        // The input index is shifted by 48000 so the sine continues from where the first render
        // stopped, with no phase jump at the change.
        auto during = h.render (4800, [] (int ch, int i) { return sineAt (1000.0f) (ch, i + 48000); });
        juce::ignoreUnused (before);
        return measuredFrequency (during, 100, 2200);
    };

    // A lengthening delay on Tape must bend the repeat down to about 980 Hz. Clean must keep it at
    // 1000 Hz within 1 Hz.
    EXPECT_NEAR (repeatFrequency (zel::tape), 980.0f, 3.0f);
    EXPECT_NEAR (repeatFrequency (zel::clean), 1000.0f, 1.0f);
}

TEST (DelayTypeVoicing, SlapKeepsItsRepeatsBetween30And250ms)
{
    // Slap's repeats are clamped: 400 ms lands at 12000 samples (250 ms), and 10 ms lands at 1440
    // samples (30 ms). The peak is searched from half the expected position up to 2000 samples
    // past it, and must be found within 4 samples.
    for (const auto& [timeMs, expected] : { std::pair { 400.0f, 12000 }, std::pair { 10.0f, 1440 } })
    {
        EngineHarness h;
        h.set (ids::delayType, (float) zel::slap);
        h.set (ids::delayTimeMs, timeMs);
        h.processor.prepareToPlay (48000.0, 512);
        const auto out = h.impulseResponse (expected + 2000);
        EXPECT_NEAR (EngineHarness::peakIndex (out, 0, expected / 2, expected + 2000), expected, 4) << timeMs;
    }
}

/** Amplitude of one frequency over a window holding a whole number of its cycles. */
float amplitudeAt (const juce::AudioBuffer<float>& buffer, int start, int length, float hz)
{
    // This correlates the window with a cosine and a sine at `hz`. Dividing by length and doubling
    // gives the sine's peak amplitude, provided the window holds whole cycles. For example, 24000
    // samples hold 500 cycles at 1 kHz, 2500 at 5 kHz and 3500 at 7 kHz.
    double re = 0.0, im = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * hz * i / 48000.0;
        re += buffer.getSample (0, start + i) * std::cos (phase);
        im += buffer.getSample (0, start + i) * std::sin (phase);
    }

    return (float) (2.0 * std::sqrt (re * re + im * im) / length);
}

TEST (DelayTypeVoicing, LoFiHoldsSamplesLongerAsTheToneDarkens)
{
    // Relative levels (dB) of the images of a 1 kHz repeat at 5 and 7 kHz.
    const auto imagesDb = [] (float tone)
    {
        EngineHarness h;
        h.set (ids::delayType, (float) zel::loFi);
        h.set (ids::delayTone, tone);
        h.processor.prepareToPlay (48000.0, 512);
        const auto out = h.render (48000, sineAt (1000.0f));
        // Each level is read from the second half-second of the render (samples 24000 to 48000)
        // and compared with the 1 kHz fundamental.
        const float fundamental = amplitudeAt (out, 24000, 24000, 1000.0f);
        return std::pair { EngineHarness::toDb (amplitudeAt (out, 24000, 24000, 5000.0f) / fundamental),
                           EngineHarness::toDb (amplitudeAt (out, 24000, 24000, 7000.0f) / fundamental) };
    };

    // A new sample every 8 at Tone 0: images around 6 kHz.
    const auto dark = imagesDb (0.0f);
    EXPECT_GT (dark.first, -30.0f);
    EXPECT_GT (dark.second, -32.0f);

    // Every 2 at Tone 100: the nearest image sits at 23 kHz; 5 and 7 kHz hold only the weaker
    // saturation harmonics.
    const auto bright = imagesDb (100.0f);
    // At Tone 100, both image levels must sit at least 10 dB below their Tone 0 levels.
    EXPECT_LT (bright.first, dark.first - 10.0f);
    EXPECT_LT (bright.second, dark.second - 10.0f);
}

TEST (DelayTypeVoicing, CleanAddsNoSidebandsWhileRichModAlwaysModulates)
{
    // A tone centred on an FFT bin, measured with a rectangular window: anything beside its bin
    // is modulation or distortion.
    const float hz = 341.0f * 48000.0f / 16384.0f;

    const auto sidebandsDb = [hz] (int type)
    {
        EngineHarness h;
        h.set (ids::delayType, (float) type);
        h.processor.prepareToPlay (48000.0, 512);
        // The FFT window starts at sample 48000, so the render is 48000 + 16384 samples long.
        const auto out = h.render (48000 + 16384, sineAt (hz));
        const auto db = spectrumDb (out, 48000, false);
        float worst = -400.0f;

        // Bins 0 to 3 near DC and the tone's own bin 341 are skipped. `worst` is the loudest
        // remaining bin relative to the tone.
        for (size_t k = 4; k < db.size(); ++k)
            if (k != 341)
                worst = juce::jmax (worst, db[k]);

        return worst;
    };

    // Clean must keep every other bin below -90 dB. Rich Mod must put at least one above -60 dB.
    EXPECT_LT (sidebandsDb (zel::clean), -90.0f);
    EXPECT_GT (sidebandsDb (zel::richMod), -60.0f);
}

TEST (DelayTypeVoicing, AMonoOutputHasNoDrift)
{
    // Both renders run one second of a 500 Hz sine with 20 ms spread and 50% feedback through a
    // one-channel signal. Only the detune differs: 0 or 100.
    const auto render = [] (float detune)
    {
        EngineHarness h (48000.0, 512, 1, 1);
        h.set (ids::delayDetune, detune);
        h.set (ids::delaySpreadMs, 20.0f);
        h.set (ids::delayFeedback, 50.0f);
        h.processor.prepareToPlay (48000.0, 512);
        auto signal = EngineHarness::makeSignal (1, 48000, sineAt (500.0f));
        h.process (signal);
        return signal;
    };

    const auto plain = render (0.0f);
    const auto detuned = render (100.0f);
    // Detune must change no sample of the mono output. The magnitude over samples 12000 to 24000
    // must also exceed 0.1, which shows the signal is not simply silent.
    EXPECT_EQ (firstDifference (plain, detuned), -1);
    EXPECT_GT (plain.getMagnitude (0, 12000, 12000), 0.1f);
}

// The test sweeps three sample rates, every type, both mod modes, mod and detune at 0 and 100, and
// feedback at 0 and 150. Every output must stay finite and below 17, and processBlock must never
// allocate.
TEST (DelayTypeVoicing, EveryTypeModeAndRateStaysFiniteAndBounded)
{
    size_t allocations = 0;

    for (const double rate : { 44100.0, 48000.0, 192000.0 })
        for (int type = 0; type < zel::numDelayTypes; ++type)
            for (const bool vibrato : { false, true })
                for (const float mod : { 0.0f, 100.0f })
                    for (const float feedback : { 0.0f, 150.0f })
                    {
                        EngineHarness h (rate, 512);
                        h.set (ids::delayType, (float) type);
                        h.set (ids::delayModMode, vibrato ? 1.0f : 0.0f);
                        h.set (ids::delayMod, mod);
                        h.set (ids::delayDetune, mod);
                        h.set (ids::delayFeedback, feedback);
                        h.set (ids::delayTimeMs, 35.0f);
                        h.set (ids::delaySpreadMs, 15.0f);
                        h.processor.prepareToPlay (rate, 512);

                        const int length = (int) (0.25 * rate);
                        auto audio = EngineHarness::makeNoise (2, 2 * length, 0.8f, type + 1);
                        // Only the first quarter second carries noise. The rest is silence, so the
                        // tail, including feedback at 150, is checked without any input.
                        audio.clear (length, length);

                        for (int start = 0; start < audio.getNumSamples(); start += 512)
                        {
                            // The last view can be shorter than 512 samples. At 44.1 kHz the
                            // buffer holds 22050 samples, which leaves 22050 - 43 * 512 = 34
                            // samples for the final block.
                            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start,
                                                           juce::jmin (512, audio.getNumSamples() - start));
                            // The counter covers only the processBlock call. Allocations made
                            // while building and preparing the harness are not counted.
                            const zel::test::ScopedAllocationCounter counter;
                            h.processor.processBlock (view, h.midi);
                            allocations += counter.allocations();
                        }

                        ASSERT_TRUE (EngineHarness::allFinite (audio))
                            << rate << " type " << type << " vibrato " << vibrato << " mod " << mod << " fb "
                            << feedback;
                        ASSERT_LT (audio.getMagnitude (0, audio.getNumSamples()), 17.0f) << rate << " type " << type;
                    }

    EXPECT_EQ (allocations, 0u);
}
} // namespace
