#include "processor/OutputStage.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Settings = zel::OutputStage::Settings;

constexpr int blockSize = 256;

Settings plainSettings (int clipMode = 0, float tubeMixPercent = 0.0f)
{
    Settings settings;
    settings.clipMode = clipMode;
    settings.tubeMixPercent = tubeMixPercent;
    return settings;
}

/** Runs a signal through the stage in blocks, as the processor does; wet(ch, i, dry) stands in for
    the engines' output. */
template <typename Wet>
void runStage (zel::OutputStage& stage, juce::AudioBuffer<float>& signal, const Settings& settings, double rate,
               Wet&& wet)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, n);

        stage.captureDry (block, 2, n);
        stage.setTargets (settings, (float) rate);
        const bool processed = stage.isProcessedSignalHeard (settings.bypass);
        stage.processInput (block, 2, n, processed, (float) rate);

        if (! processed)
        {
            stage.advanceBypassed (n);
            continue;
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, wet (ch, start + i, block.getSample (ch, i)));

        stage.processTube (block, 2, n);
        stage.process (block, 2, n);
    }
}

void runStage (zel::OutputStage& stage, juce::AudioBuffer<float>& signal, const Settings& settings, double rate)
{
    runStage (stage, signal, settings, rate, [] (int, int, float dry) { return dry; });
}

juce::AudioBuffer<float> makeSine (int numSamples, double rate, float amplitude, double hz = 1000.0)
{
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));

    return buffer;
}

float peak (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    return juce::jmax (buffer.getMagnitude (0, start, length), buffer.getMagnitude (1, start, length));
}

// After a loud, driven signal the tube, output filters and limiter all hold state; reset must
// clear every one of them without allocating: silence in gives exact silence out, and a signal
// after it comes out as from a freshly prepared stage.
TEST (OutputStage, ResetSoundsLikeAFreshStage)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const auto& settings : { plainSettings (0), plainSettings (1, 100.0f), plainSettings (2, 40.0f) })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, clip mode " + juce::String (settings.clipMode));

            // A block of silence, then a quiet sine.
            const auto makeProbe = [rate]
            {
                auto probe = makeSine (4 * blockSize, rate, 0.5f);

                for (int ch = 0; ch < 2; ++ch)
                    probe.clear (ch, 0, blockSize);

                return probe;
            };

            const auto run = [&] (bool loudFirst, bool resetBetween)
            {
                zel::OutputStage stage;
                stage.prepare (rate, 4096, settings);

                if (loudFirst)
                {
                    auto loud = makeSine (4096, rate, 3.0f, 50.0);
                    runStage (stage, loud, settings, rate);
                }

                if (resetBetween)
                {
                    const zel::test::ScopedAllocationCounter counter;
                    stage.reset();
                    EXPECT_EQ (counter.allocations(), 0u);
                }

                auto probe = makeProbe();
                runStage (stage, probe, settings, rate);
                return probe;
            };

            const auto fresh = run (false, false);
            const auto reset = run (true, true);
            const auto unreset = run (true, false);

            EXPECT_EQ (peak (reset, 0, blockSize), 0.0f);
            EXPECT_GT (peak (unreset, 0, blockSize), 1.0e-4f); // without the reset it still rings

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < fresh.getNumSamples(); ++i)
                    ASSERT_EQ (reset.getSample (ch, i), fresh.getSample (ch, i))
                        << "channel " << ch << ", sample " << i;
        }
    }
}

/** The output filters the plain way: the stereo bleed, then JUCE's low-pass in float and high-pass
    in double over each channel's whole block; a non-finite result becomes 0 and clears that
    channel's filters. */
struct ReferenceOutputFilters
{
    ReferenceOutputFilters (double rate)
    {
        const auto lowPass =
            juce::dsp::IIR::Coefficients<float>::makeLowPass (rate, juce::jmin (0.49 * rate, 20000.0), 0.707);
        const auto highPass = juce::dsp::IIR::Coefficients<double>::makeHighPass (rate, 10.0, 0.707);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            lowPasses[ch].coefficients = lowPass;
            highPasses[ch].coefficients = highPass;
        }
    }

    void process (juce::AudioBuffer<float>& block, int numCh)
    {
        const int n = block.getNumSamples();

        if (numCh == 2)
            for (int i = 0; i < n; ++i)
            {
                const float l = block.getSample (0, i), r = block.getSample (1, i);
                block.setSample (0, i, l + 0.001f * r);
                block.setSample (1, i, r + 0.001f * l);
            }

        for (int ch = 0; ch < numCh; ++ch)
        {
            float* data = block.getWritePointer (ch);
            juce::dsp::AudioBlock<float> narrow (&data, 1, (size_t) n);
            lowPasses[(size_t) ch].process (juce::dsp::ProcessContextReplacing<float> (narrow));

            std::vector<double> wide (data, data + n);
            double* widePointer = wide.data();
            juce::dsp::AudioBlock<double> wideBlock (&widePointer, 1, (size_t) n);
            highPasses[(size_t) ch].process (juce::dsp::ProcessContextReplacing<double> (wideBlock));
            bool poisoned = false;

            for (int i = 0; i < n; ++i)
            {
                const auto y = (float) wide[(size_t) i];
                poisoned = poisoned || ! std::isfinite (y);
                data[i] = std::isfinite (y) ? y : 0.0f;
            }

            if (poisoned)
            {
                lowPasses[(size_t) ch].reset();
                highPasses[(size_t) ch].reset();
            }
        }
    }

    std::array<juce::dsp::IIR::Filter<float>, 2> lowPasses;
    std::array<juce::dsp::IIR::Filter<double>, 2> highPasses;
};

// The anti-alias low-pass and the DC blocker run inline, both channels in one pass; they must give
// exactly what JUCE's filters give, stereo and mono, at the rates that move the low-pass corner,
// in blocks that do and do not fill whole runs of four frames, through a non-finite sample (which
// clears that channel's filters), one whose overshoot leaves the float range, and a quiet tail
// (whose tiny states snap to zero).
TEST (OutputStage, OutputFiltersEqualJucesFiltersExactly)
{
    for (const double rate : { 44100.0, 48000.0, 192000.0 })
    {
        for (const auto& [numCh, step] :
             { std::pair { 1, blockSize }, std::pair { 2, blockSize }, std::pair { 2, 203 } })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (numCh) + " channel(s), blocks of "
                          + juce::String (step));
            zel::OutputStage stage;
            const auto settings = plainSettings (0);
            stage.prepare (rate, 4096, settings);
            ReferenceOutputFilters reference (rate);

            auto signal = makeSine (8 * blockSize, rate, 0.9f, 7000.0);
            auto low = makeSine (8 * blockSize, rate, 0.3f, 20.0);

            for (int i = 0; i < signal.getNumSamples(); ++i)
            {
                signal.addSample (0, i, low.getSample (1, i) + 0.2f); // an offset for the DC blocker
                signal.setSample (1, i, -0.5f * signal.getSample (1, i));
            }

            signal.setSample (0, 3 * blockSize + 7, std::numeric_limits<float>::infinity());
            signal.setSample (numCh - 1, 4 * blockSize + 1, std::numeric_limits<float>::quiet_NaN());
            signal.setSample (numCh - 1, 5 * blockSize + 90, 0.99f * std::numeric_limits<float>::max());

            for (int ch = 0; ch < 2; ++ch)
                signal.clear (ch, 6 * blockSize, 2 * blockSize);

            for (int start = 0; start < signal.getNumSamples(); start += step)
            {
                const int n = juce::jmin (step, signal.getNumSamples() - start);
                juce::AudioBuffer<float> actual (2, n), expected (2, n);

                for (int ch = 0; ch < 2; ++ch)
                {
                    actual.copyFrom (ch, 0, signal, ch, start, n);
                    expected.copyFrom (ch, 0, signal, ch, start, n);
                }

                stage.captureDry (actual, numCh, n);
                stage.setTargets (settings, (float) rate);
                stage.processInput (actual, numCh, n, true, (float) rate);
                stage.processTube (actual, numCh, n);
                stage.process (actual, numCh, n);
                reference.process (expected, numCh);

                for (int ch = 0; ch < numCh; ++ch)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i))
                            << "channel " << ch << ", sample " << start + i;
            }
        }
    }
}

// With steady settings every stage works sample by sample, whatever runs of samples it takes at a
// time: the tube, the character stage at its largest amount, the output filters and the limiter
// give the same output in blocks of 256 samples as in blocks that leave odd remainders.
TEST (OutputStage, SteadySettingsSoundTheSameInAnyBlockSize)
{
    constexpr double rate = 44100.0;
    auto settings = plainSettings (1, 50.0f);
    settings.characterOn = true;
    settings.characterAmount = 5.0f;

    auto input = makeSine (20 * blockSize, rate, 0.7f, 330.0);
    juce::Random random (5);

    for (int i = 0; i < input.getNumSamples(); ++i)
        input.addSample (1, i, 0.6f * (random.nextFloat() - 0.5f) * (i / 1500 % 2 == 0 ? 3.0f : 1.0f));

    const auto render = [&] (int step)
    {
        zel::OutputStage stage;
        stage.prepare (rate, 4096, settings);
        auto signal = input;

        for (int start = 0; start < signal.getNumSamples(); start += step)
        {
            const int n = juce::jmin (step, signal.getNumSamples() - start);
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, n);
            stage.setTargets (settings, (float) rate);
            stage.captureDry (block, 2, n);
            stage.processInput (block, 2, n, true, (float) rate);
            stage.processTube (block, 2, n);
            stage.process (block, 2, n);
        }

        return signal;
    };

    const auto reference = render (blockSize);
    EXPECT_GT (peak (reference, 0, reference.getNumSamples()), 0.99f); // the limiter was at work

    for (const int step : { 203, 61, 3 })
    {
        const auto other = render (step);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (other.getSample (ch, i), reference.getSample (ch, i))
                    << "blocks of " << step << ", channel " << ch << ", sample " << i;
    }
}

// Switching bypass on fades from the processed signal to the dry input over 25 ms and then gives
// the dry input exactly, whatever the processed signal was.
TEST (OutputStage, BypassFadeLandsExactlyOnTheDryInput)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");

        zel::OutputStage stage;
        auto settings = plainSettings (1);
        stage.prepare (rate, 4096, settings);

        const int length = (int) (0.1 * rate);
        auto signal = makeSine (length, rate, 0.5f, 440.0);
        const auto dry = signal;
        const auto wet = [] (int, int, float x) { return -0.5f * x; };

        settings.bypass = true;
        const zel::test::ScopedAllocationCounter counter;
        runStage (stage, signal, settings, rate, wet);
        EXPECT_EQ (counter.allocations(), 0u);

        const int fadeLength = (int) std::floor (0.025 * rate);
        int firstDry = -1;

        for (int i = 0; i < length && firstDry < 0; ++i)
            if (signal.getSample (0, i) == dry.getSample (0, i) && signal.getSample (1, i) == dry.getSample (1, i)
                && std::abs (dry.getSample (0, i)) > 0.01f)
                firstDry = i;

        EXPECT_GE (firstDry, fadeLength - 2 * (int) (rate / 440.0));
        EXPECT_LE (firstDry, fadeLength);
        EXPECT_TRUE (stage.isFullyBypassed());

        for (int ch = 0; ch < 2; ++ch)
            for (int i = fadeLength; i < length; ++i)
                ASSERT_EQ (signal.getSample (ch, i), dry.getSample (ch, i)) << "channel " << ch << ", sample " << i;

        // Halfway the processed signal (-0.5 dry) and the dry one are mixed equally: about a quarter
        // of the dry level is left.
        const int window = (int) (0.002 * rate);
        const float ratio = signal.getRMSLevel (0, fadeLength / 2 - window, 2 * window)
            / dry.getRMSLevel (0, fadeLength / 2 - window, 2 * window);
        EXPECT_GT (ratio, 0.1f);
        EXPECT_LT (ratio, 0.45f);
    }
}

// Mode 1 lets go of a gain reduction with a 150 ms time constant, mode 2 with 10 ms, at any rate:
// after a loud burst a quiet sine comes back to within 1 % of the unlimited output in about 4.3
// time constants.
TEST (OutputStage, LimiterReleaseTimeFollowsTheModeAtEveryRate)
{
    struct Case
    {
        int mode;
        double minimumMs, maximumMs;
    };

    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const auto& c : { Case { 1, 500.0, 800.0 }, Case { 2, 30.0, 60.0 } })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, mode " + juce::String (c.mode));

            const int burst = (int) (0.05 * rate);
            const int length = burst + (int) (1.2 * rate);
            const auto makeInput = [&]
            {
                auto signal = makeSine (length, rate, 0.5f);

                for (int ch = 0; ch < 2; ++ch)
                    signal.applyGain (ch, 0, burst, 8.0f);

                return signal;
            };

            zel::OutputStage limited, reference;
            limited.prepare (rate, 4096, plainSettings (c.mode));
            reference.prepare (rate, 4096, plainSettings (0));

            auto limitedOut = makeInput();
            auto referenceOut = makeInput();
            runStage (limited, limitedOut, plainSettings (c.mode), rate);
            runStage (reference, referenceOut, plainSettings (0), rate);

            int lastOff = burst;

            for (int i = burst; i < length; ++i)
                if (std::abs (limitedOut.getSample (0, i) - referenceOut.getSample (0, i)) > 0.005f)
                    lastOff = i;

            const double recoveryMs = 1000.0 * (lastOff - burst) / rate;
            EXPECT_GT (recoveryMs, c.minimumMs);
            EXPECT_LT (recoveryMs, c.maximumMs);
        }
    }
}

// The stereo pair runs through the tube stage, the output filters and the limiter side by side;
// each channel must come out exactly as the same signal does through a mono stage. With the other
// channel silent, the stereo bleed adds exactly nothing to it. Loud bursts, a quiet tail and mode
// switches (which ramp the limiter's mix and release) cover both its attack and its release; the
// tube amount steps between stretches, so the tube runs steady and ramping; the left channel also
// passes the character stage at its largest amount.
TEST (OutputStage, EachStereoChannelEqualsTheMonoStage)
{
    constexpr double rate = 48000.0;
    const int length = 24 * blockSize;

    for (const int channel : { 0, 1 })
    {
        SCOPED_TRACE ("channel " + juce::String (channel));
        auto signal = makeSine (length, rate, 0.6f, 300.0);

        for (int i = 0; i < length; ++i)
        {
            const float burst = (i / 1000) % 3 == 0 ? 3.0f : 1.0f;
            signal.setSample (0, i, burst * signal.getSample (0, i) * (i > 20 * blockSize ? 0.0f : 1.0f));
        }

        juce::AudioBuffer<float> stereo (2, length), mono (2, length);
        stereo.clear();
        mono.clear();
        stereo.copyFrom (channel, 0, signal, 0, 0, length);
        mono.copyFrom (0, 0, signal, 0, 0, length);

        zel::OutputStage stereoStage, monoStage;
        stereoStage.prepare (rate, 4096, plainSettings (1));
        monoStage.prepare (rate, 4096, plainSettings (1));

        for (int start = 0; start < length; start += blockSize)
        {
            const float tubeAmounts[] { 0.0f, 60.0f, 100.0f, 25.0f };
            auto settings =
                plainSettings ((1 + start / (6 * blockSize)) % 3, tubeAmounts[(start / (5 * blockSize)) % 4]);

            // The character stage's noise walk differs per channel; the left one is the mono one.
            settings.characterOn = channel == 0;
            settings.characterAmount = 5.0f;
            juce::AudioBuffer<float> stereoBlock (stereo.getArrayOfWritePointers(), 2, start, blockSize);
            juce::AudioBuffer<float> monoBlock (mono.getArrayOfWritePointers(), 2, start, blockSize);

            for (auto* run : { &stereoBlock, &monoBlock })
            {
                auto& stage = run == &stereoBlock ? stereoStage : monoStage;
                const int numCh = run == &stereoBlock ? 2 : 1;
                stage.captureDry (*run, numCh, blockSize);
                stage.setTargets (settings, (float) rate);
                stage.processInput (*run, numCh, blockSize, true, (float) rate);
                stage.processTube (*run, numCh, blockSize);
                stage.process (*run, numCh, blockSize);
            }
        }

        // The limiter was at work in the first, SAFE, stretch.
        EXPECT_LT (stereo.getMagnitude (channel, 0, 6 * blockSize), 1.0f);
        EXPECT_GT (stereo.getMagnitude (channel, 0, 6 * blockSize), 0.99f);

        for (int i = 0; i < length; ++i)
            ASSERT_EQ (stereo.getSample (channel, i), mono.getSample (0, i)) << "sample " << i;
    }
}
} // namespace
