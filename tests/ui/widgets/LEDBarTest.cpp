#include "ui/widgets/LEDBar.h"

#include "parameters/ParameterIds.h"
#include "support/ProcessorHarness.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using zel::test::ProcessorHarness;

const juce::Colour plateColour { 0xff292929 };
const juce::Colour unlitColour { 0xe64c4c4c };
const juce::Colour ledColours[] = { juce::Colour (0xffffffff), juce::Colour (0xffffffff), juce::Colour (0xffffffff),
                                    juce::Colour (0xffffffff), juce::Colour (0xffffffff), juce::Colour (0xfff15a29),
                                    juce::Colour (0xfff15a29), juce::Colour (0xfff15a29), juce::Colour (0xffbe1e2d) };

/** The LED rectangles as the meter must lay them out for a size. */
juce::Rectangle<float> expectedLed (int index, int width, int height)
{
    const float w = (float) juce::jmax (width - 2, 0);
    const float h = (float) juce::jmax (height - 2, 0);
    const float s = juce::jmin (w / 165.0f, 1.0f);
    const float slot = 17.0f * s, gap = 1.5f * s;
    const float x0 = (w - (8.0f * gap + 9.0f * slot)) / 2.0f + 1.0f;
    const float top = (h - (2.0f * slot + gap)) / 2.0f + 9.0f + slot - 8.0f * s;
    return { x0 + (float) index * (slot + gap) + (slot - 16.0f * s) / 2.0f, top, 16.0f * s, 8.0f * s };
}

/** The amplitude whose published peak is the given dBFS value (not below it: -50 must light
    LED 0 however the float logarithm rounds). */
float amplitudeFor (float db)
{
    float amplitude = std::pow (10.0f, db / 20.0f);

    while (20.0f * std::log10 (amplitude) < db)
        amplitude = std::nextafter (amplitude, 2.0f);

    return amplitude;
}

/** A bypassed processor passes its input untouched, so a block of constant level publishes
    exactly that level as the output peak. */
class LEDBarTest : public ::testing::Test
{
protected:
    LEDBarTest()
        : harness (48000.0, 64)
    {
        harness.set (zel::ids::bypassOn, 1.0f);

        for (int i = 0; i < 60; ++i) // let the bypass crossfade finish
            feedDb (-100.0f);
    }

    /** Processes one block at the level; -100 or below is silence. */
    void feedDb (float db, int channel = -1)
    {
        const float amplitude = db <= -100.0f ? 0.0f : amplitudeFor (db);
        auto block = ProcessorHarness::makeSignal (harness.processor.getTotalNumOutputChannels(), 64,
                                                   [&] (int ch, int)
                                                   { return channel < 0 || ch == channel ? amplitude : 0.0f; });
        harness.process (block);
    }

    /** One meter tick with a fresh block at the level, as while the host plays. */
    void playTick (zel::LEDBar& bar, float db, int times = 1)
    {
        for (int i = 0; i < times; ++i)
        {
            feedDb (db);
            zel::test::tick (bar);
        }
    }

    /** The brightness of LED i as painted, from its centre pixel. */
    static float ledLevel (zel::LEDBar& bar, int index)
    {
        const auto image = zel::test::snapshot (bar);
        const auto centre = expectedLed (index, bar.getWidth(), bar.getHeight()).getCentre();
        const auto p = zel::test::pixel (image, (int) centre.x, (int) centre.y);
        const auto dark = plateColour.overlaidWith (unlitColour);
        const auto lit = ledColours[index];
        return (p.getFloatRed() - dark.getFloatRed()) / (lit.getFloatRed() - dark.getFloatRed());
    }

    ProcessorHarness harness;
};

// The partial target of LED 1 at -45 dBFS: q = 0.5, s = 0.5.
constexpr float partialAtMinus45 = 0.1f + 0.42f / 0.92f * 0.82f;

TEST_F (LEDBarTest, LedsAreFullSizeFrom167PixelsAndScaleDownBelow)
{
    struct Case
    {
        int width, height;
        float scale;
    };

    for (const auto& c : { Case { 167, 40, 1.0f }, Case { 260, 50, 1.0f }, Case { 100, 40, 98.0f / 165.0f } })
    {
        SCOPED_TRACE (c.width);
        zel::LEDBar bar (harness.processor);
        bar.setSize (c.width, c.height);
        playTick (bar, 0.0f, 40); // every LED fully lit

        const auto image = zel::test::snapshot (bar);
        const auto dark = plateColour.overlaidWith (unlitColour);

        for (int led : { 0, 4 })
        {
            // Measure the white LED's extent through its centre from the antialiased coverage.
            const auto expected = expectedLed (led, c.width, c.height);
            ASSERT_NEAR (expected.getWidth(), 16.0f * c.scale, 1.0e-4f);
            const auto coverage = [&] (int x, int y) {
                return (zel::test::pixel (image, x, y).getFloatRed() - dark.getFloatRed())
                    / (1.0f - dark.getFloatRed());
            };

            float width = 0.0f, weightedX = 0.0f, height = 0.0f;

            // Antialiasing reaches at most one pixel out; the next LED is at least 1.4 px away. The
            // rounded ends of a small LED trim the pixel row a little.
            const int left = juce::jmax (0, (int) std::floor (expected.getX() - 0.5f));
            const int right = (int) std::ceil (expected.getRight() + 0.5f);

            for (int x = left; x < right; ++x)
            {
                const float cover = juce::jlimit (0.0f, 1.0f, coverage (x, (int) expected.getCentreY()));
                width += cover;
                weightedX += cover * ((float) x + 0.5f);
            }

            for (int y = (int) expected.getY() - 3; y < (int) expected.getBottom() + 3; ++y)
                height += juce::jlimit (0.0f, 1.0f, coverage ((int) expected.getCentreX(), y));

            EXPECT_NEAR (width, 16.0f * c.scale, 0.5f) << "LED " << led;
            EXPECT_NEAR (height, 8.0f * c.scale, 0.3f) << "LED " << led;
            EXPECT_NEAR (weightedX / width, expected.getCentreX(), 0.2f) << "LED " << led;
        }

        // The plate reaches 8 px beyond LED 0 and LED 8 and no further.
        if (c.width < 200)
            continue; // the plate runs past the edges of a meter this narrow

        const auto first = expectedLed (0, c.width, c.height);
        const auto last = expectedLed (8, c.width, c.height);
        const int y = (int) first.getCentreY();
        EXPECT_TRUE (zel::test::nearlySameColour (zel::test::pixel (image, (int) first.getX() - 5, y), plateColour));
        EXPECT_TRUE (zel::test::nearlySameColour (zel::test::pixel (image, (int) last.getRight() + 5, y), plateColour));
        EXPECT_EQ (zel::test::pixel (image, (int) first.getX() - 10, y).getAlpha(), 0);
        EXPECT_EQ (zel::test::pixel (image, (int) last.getRight() + 10, y).getAlpha(), 0);
        EXPECT_TRUE (zel::test::nearlySameColour (
            zel::test::pixel (image, (int) first.getCentreX(), (int) first.getY() - 5), plateColour));
        EXPECT_EQ (zel::test::pixel (image, (int) first.getCentreX(), (int) first.getY() - 10).getAlpha(), 0);
    }
}

TEST_F (LEDBarTest, ThresholdLevelLightsItsLedFullyAndTheNextOneNotAtAll)
{
    zel::LEDBar bar (harness.processor);
    bar.setSize (200, 40);

    playTick (bar, -50.0f, 40);
    EXPECT_NEAR (ledLevel (bar, 0), 1.0f, 0.01f);
    EXPECT_NEAR (ledLevel (bar, 1), 0.0f, 0.01f);
}

TEST_F (LEDBarTest, PartialLevelEasesItsLedTowardsTheKneeCurveAtAttackSpeed)
{
    zel::LEDBar bar (harness.processor);
    bar.setSize (200, 40);

    playTick (bar, -45.0f);
    EXPECT_NEAR (ledLevel (bar, 0), 0.45f, 0.01f);
    EXPECT_NEAR (ledLevel (bar, 1), 0.45f * partialAtMinus45, 0.01f);
    EXPECT_NEAR (ledLevel (bar, 2), 0.0f, 0.01f);

    playTick (bar, -45.0f, 30);
    EXPECT_NEAR (ledLevel (bar, 0), 1.0f, 0.01f);
    EXPECT_NEAR (ledLevel (bar, 1), partialAtMinus45, 0.01f);
    EXPECT_NEAR (ledLevel (bar, 2), 0.0f, 0.01f);

    // Just above the lower threshold the eased level stays under the knee: dark.
    playTick (bar, -39.8f, 30);
    EXPECT_NEAR (ledLevel (bar, 2), 0.0f, 0.01f);
}

TEST_F (LEDBarTest, HeldLevelFallsByAFixedStepPerTickAndLedsDimAtReleaseSpeed)
{
    zel::LEDBar bar (harness.processor);
    bar.setSize (200, 40);
    playTick (bar, 0.0f, 40);
    ASSERT_NEAR (ledLevel (bar, 8), 1.0f, 0.01f);

    // One tick of silence: the held level is -1.3125 dB, where LED 8's target is about 0.699;
    // it dims from 1 by 15 % of the distance.
    playTick (bar, -100.0f);
    EXPECT_NEAR (ledLevel (bar, 8), 1.0f - 0.15f * (1.0f - 0.69876f), 0.02f);

    // The held level stays at or above -50 dB for 38 ticks (-49.875) and passes it on the 39th.
    playTick (bar, -100.0f, 37);
    EXPECT_NEAR (ledLevel (bar, 0), 1.0f, 0.005f);
    playTick (bar, -100.0f);
    EXPECT_NEAR (ledLevel (bar, 0), 0.85f, 0.01f);
    playTick (bar, -100.0f);
    EXPECT_NEAR (ledLevel (bar, 0), 0.85f * 0.85f, 0.01f);
}

TEST_F (LEDBarTest, StoppedAudioLetsTheMeterFallAfterSixTicksAndOnlyVisibleChangesRepaint)
{
    zel::LEDBar bar (harness.processor);
    bar.setSize (200, 40);
    int repaints = 0;
    bar.setVisible (true);
    bar.setCachedComponentImage (new zel::test::RepaintCounter (repaints));

    playTick (bar, 0.0f, 40);
    repaints = 0;
    playTick (bar, 0.0f, 10);
    EXPECT_EQ (repaints, 0) << "a steady signal causes no repaints";

    // The host stops calling the processor: five ticks hold the last value.
    zel::test::tick (bar, 5);
    EXPECT_NEAR (ledLevel (bar, 8), 1.0f, 0.005f);
    EXPECT_EQ (repaints, 0);

    zel::test::tick (bar);
    EXPECT_NEAR (ledLevel (bar, 8), 1.0f - 0.15f * (1.0f - 0.69876f), 0.02f);
    EXPECT_GT (repaints, 0);

    zel::test::tick (bar, 200);
    for (int led = 0; led < zel::LEDBar::numLeds; ++led)
        EXPECT_NEAR (ledLevel (bar, led), 0.0f, 0.005f) << "LED " << led;

    repaints = 0;
    zel::test::tick (bar, 20);
    EXPECT_EQ (repaints, 0) << "a dark, stalled meter causes no repaints";

    // Audio resumes: the meter follows it again at once.
    playTick (bar, 0.0f);
    EXPECT_NEAR (ledLevel (bar, 8), 0.45f, 0.01f);
    EXPECT_GT (repaints, 0);
}

TEST_F (LEDBarTest, ANonFinitePublishedLevelReadsAsSilence)
{
    zel::LEDBar bar (harness.processor);
    bar.setSize (200, 40);
    playTick (bar, -45.0f, 30);

    auto& meters = harness.processor.outputMeters;
    meters.levelDb[0].store (std::numeric_limits<float>::quiet_NaN());
    meters.levelDb[1].store (-45.0f);
    meters.updateCount.fetch_add (1);
    zel::test::tick (bar);
    EXPECT_NEAR (ledLevel (bar, 1), partialAtMinus45, 0.01f) << "the other channel still counts";

    meters.levelDb[1].store (std::numeric_limits<float>::infinity());
    meters.updateCount.fetch_add (1);
    zel::test::tick (bar);
    playTick (bar, -30.0f, 30);
    EXPECT_NEAR (ledLevel (bar, 2), 1.0f, 0.01f) << "the meter recovers";
    EXPECT_NEAR (ledLevel (bar, 3), 0.0f, 0.01f);
}

TEST_F (LEDBarTest, EitherStereoChannelDrivesTheMeter)
{
    zel::LEDBar bar (harness.processor);
    bar.setSize (200, 40);

    for (int channel : { 0, 1 })
    {
        for (int i = 0; i < 30; ++i)
        {
            feedDb (-45.0f, channel);
            zel::test::tick (bar);
        }

        EXPECT_NEAR (ledLevel (bar, 1), partialAtMinus45, 0.01f) << "channel " << channel;
    }
}

TEST_F (LEDBarTest, MonoOutputShowsChannelZeroOnly)
{
    // Loud on the second channel while stereo; the host then switches to a mono layout, which
    // leaves the second channel's last published level behind.
    feedDb (0.0f, 1);
    ASSERT_GT (harness.processor.outputMeters.levelDb[1].load(), -1.0f);

    auto& processor = harness.processor;
    processor.releaseResources();
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor.setBusesLayout (mono));
    processor.prepareToPlay (48000.0, 64);

    zel::LEDBar bar (processor);
    bar.setSize (200, 40);
    playTick (bar, -45.0f, 30);

    EXPECT_NEAR (ledLevel (bar, 1), partialAtMinus45, 0.01f);
    EXPECT_NEAR (ledLevel (bar, 8), 0.0f, 0.005f);
}

TEST_F (LEDBarTest, WritesSnapshots)
{
    struct Sample
    {
        const char* name;
        float db;
    };

    for (const auto& sample : { Sample { "silent", -100.0f }, Sample { "minus45", -45.0f },
                                Sample { "minus10", -10.0f }, Sample { "full", 0.0f } })
    {
        zel::LEDBar bar (harness.processor);
        bar.setSize (190, 44);
        playTick (bar, sample.db, 40);

        for (float scale : { 1.0f, 2.0f })
        {
            const auto file = zel::test::writeSnapshotPng (zel::test::snapshot (bar, scale),
                                                           juce::String ("LEDBar_") + sample.name, scale);
            EXPECT_TRUE (file.existsAsFile());
        }
    }
}
} // namespace
