/*
 * Tests ZelModeBackgroundLayer, which shows a colour per mode behind the editor. setModeColour
 * either sets the colour at once or starts a timed fade. Each change reports the colour through
 * onColour and then the progress through onProgress. The fixture records those callbacks in order,
 * drives time through a manual fade clock, and reads the painted result from snapshots, which also
 * check the inset panel and the stretched image painted above the colour.
 */
#include "ui/widgets/ZelModeBackgroundLayer.h"

#include "support/UiTestSupport.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using zel::test::nearlySameColour;
using zel::test::pixel;

const juce::Colour red { 0xffe02020 };
const juce::Colour blue { 0xff2040e0 };
const juce::Colour green { 0xff20c040 };
const juce::Colour panelColour { 0xff292929 };

/** A layer of editor size that records its callbacks in order. */
class ZelModeBackgroundLayerTest : public ::testing::Test
{
protected:
    ZelModeBackgroundLayerTest()
    {
        // The pixel probes below assume this 704 x 400 size.
        layer.setSize (704, 400);
        // Kind 'c' carries a colour and 'p' a progress, so one vector keeps the order across both
        // callbacks.
        layer.onColour = [this] (juce::Colour c) { events.push_back ({ 'c', c, 0.0f }); };
        layer.onProgress = [this] (float p) { events.push_back ({ 'p', {}, p }); };
    }

    // Samples a pixel near the top-left corner, outside the panel, where only the mode colour
    // shows.
    juce::Colour shown() { return pixel (zel::test::snapshot (layer), 10, 10); }

    struct Event
    {
        char kind;
        juce::Colour colour;
        float progress;
    };

    zel::test::ManualFadeClock clock;
    zel::ZelModeBackgroundLayer layer;
    std::vector<Event> events;
};

TEST_F (ZelModeBackgroundLayerTest, ImmediateColourCallsBackOnceAndTheSameModeAgainDoesNothing)
{
    EXPECT_FALSE (layer.isOpaque());
    bool clicksSelf = true, clicksChildren = true;
    layer.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    EXPECT_FALSE (clicksSelf || clicksChildren);
    // Before any mode is set, the layer already shows a colour, lets clicks through and is not
    // opaque.
    EXPECT_TRUE (nearlySameColour (shown(), juce::Colour (0xffd366ac)));

    layer.setModeColour (0, red, false);
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].kind, 'c');
    EXPECT_EQ (events[0].colour, red);
    EXPECT_EQ (events[1].kind, 'p');
    EXPECT_EQ (events[1].progress, 1.0f);
    EXPECT_FALSE (layer.isTimerRunning());
    EXPECT_TRUE (nearlySameColour (shown(), red));

    events.clear();
    // The first argument is the mode, and a call with the mode already set is ignored whatever
    // colour or animation it asks for, so red stays.
    layer.setModeColour (0, blue, false);
    layer.setModeColour (0, blue, true);
    EXPECT_TRUE (events.empty());
    EXPECT_FALSE (layer.isTimerRunning());
    EXPECT_TRUE (nearlySameColour (shown(), red));
}

TEST_F (ZelModeBackgroundLayerTest, AnimatingAnEmptyLayerSetsTheColourAtOnce)
{
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (704, 0), juce::Point<int> (0, 400) })
    {
        layer.setSize (size.x, size.y);
        events.clear();
        // width + height + 1 gives a new mode on each pass (1, 705 and 401), so no call is dropped
        // as a repeat. With no area there is nothing to fade, and the colour arrives at once.
        layer.setModeColour (layer.getWidth() + layer.getHeight() + 1, blue, true);
        EXPECT_FALSE (layer.isTimerRunning());
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].colour, blue);
        EXPECT_EQ (events[1].progress, 1.0f);
    }
}

TEST_F (ZelModeBackgroundLayerTest, FadeFollowsA250MsSmoothstepAndStopsAtTheEnd)
{
    layer.setModeColour (0, red, false);
    events.clear();

    // Starting a fade only arms the timer, and the colour and progress come on later ticks.
    layer.setModeColour (1, blue, true);
    EXPECT_TRUE (layer.isTimerRunning());
    EXPECT_TRUE (events.empty()) << "nothing is called back before the first tick";
    EXPECT_TRUE (nearlySameColour (shown(), red));

    struct Step
    {
        juce::uint32 atMs;
        float eased;
    };

    // 50 ms is 20 % of the way in time but only 10.4 % eased.
    for (const auto& step : { Step { 50, 0.104f }, Step { 125, 0.5f }, Step { 200, 0.896f } })
    {
        SCOPED_TRACE (step.atMs);
        // The offsets assume the fade began at 100000 on the manual clock. Each eased value is 3t²
        // − 2t³ with t = ms / 250, so 200 ms gives t = 0.8 and 1.92 − 1.024 = 0.896.
        clock.set (100000 + step.atMs);
        events.clear();
        zel::test::tick (layer);

        const auto expected = red.interpolatedWith (blue, step.eased);
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].kind, 'c');
        // A tolerance of 1 allows for rounding each channel of the interpolated colour.
        EXPECT_TRUE (nearlySameColour (events[0].colour, expected, 1));
        EXPECT_EQ (events[1].kind, 'p');
        EXPECT_NEAR (events[1].progress, step.eased, 1.0e-3f);
        EXPECT_TRUE (nearlySameColour (shown(), expected));
        EXPECT_TRUE (layer.isTimerRunning());
    }

    // 260 ms is past the 250 ms fade, so this tick reports exactly blue and progress 1, and stops
    // the timer.
    clock.set (100000 + 260);
    events.clear();
    zel::test::tick (layer);
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].colour, blue);
    EXPECT_EQ (events[1].progress, 1.0f);
    EXPECT_FALSE (layer.isTimerRunning());
    EXPECT_TRUE (nearlySameColour (shown(), blue));
}

TEST_F (ZelModeBackgroundLayerTest, NewModeDuringAFadeStartsFromTheColourShown)
{
    layer.setModeColour (0, red, false);
    layer.setModeColour (1, blue, true);
    clock.advance (125);
    zel::test::tick (layer);
    const auto midway = red.interpolatedWith (blue, 0.5f);

    // The new fade starts from the mixed colour on screen rather than from red or blue, and its
    // time starts over at zero.
    layer.setModeColour (2, green, true);
    zel::test::tick (layer);
    EXPECT_TRUE (nearlySameColour (shown(), midway)) << "no jump when the new fade starts";

    // Halfway through the second fade, smoothstep gives 0.5 between the midway colour and green,
    // and the next 125 ms ends it.
    clock.advance (125);
    zel::test::tick (layer);
    EXPECT_TRUE (nearlySameColour (shown(), midway.interpolatedWith (green, 0.5f)));

    clock.advance (125);
    zel::test::tick (layer);
    EXPECT_TRUE (nearlySameColour (shown(), green));
    EXPECT_FALSE (layer.isTimerRunning());
}

TEST_F (ZelModeBackgroundLayerTest, PaintsColourThenInsetPanelThenStretchedImage)
{
    layer.setModeColour (0, red, false);
    auto image = zel::test::snapshot (layer);

    // The probes straddle the inset panel's edges: x 294 and 297 on its left, and y 14, 17 and 385
    // at its top and bottom. The two corner probes fall inside the rectangle but outside its
    // rounding.
    EXPECT_TRUE (nearlySameColour (pixel (image, 100, 200), red));
    EXPECT_TRUE (nearlySameColour (pixel (image, 352, 200), panelColour));
    EXPECT_TRUE (nearlySameColour (pixel (image, 297, 200), panelColour));
    EXPECT_TRUE (nearlySameColour (pixel (image, 294, 200), red));
    EXPECT_TRUE (nearlySameColour (pixel (image, 352, 17), panelColour));
    EXPECT_TRUE (nearlySameColour (pixel (image, 352, 14), red));
    EXPECT_TRUE (nearlySameColour (pixel (image, 352, 385), red));
    EXPECT_TRUE (nearlySameColour (pixel (image, 297, 17), red)) << "rounded corner";
    EXPECT_TRUE (nearlySameColour (pixel (image, 406, 382), red)) << "rounded corner";

    // A 2 x 2 image with a white bottom row covers the bottom half of the layer, panel included.
    juce::Image overlay (juce::Image::ARGB, 2, 2, true);
    overlay.setPixelAt (0, 1, juce::Colours::white);
    overlay.setPixelAt (1, 1, juce::Colours::white);
    // The image is stretched over the whole layer, so its white row covers y 200 to 400. Its
    // transparent top row lets the colour and the panel show through.
    layer.setImage (overlay);
    image = zel::test::snapshot (layer);

    EXPECT_TRUE (nearlySameColour (pixel (image, 100, 100), red));
    EXPECT_TRUE (nearlySameColour (pixel (image, 352, 100), panelColour));
    EXPECT_TRUE (nearlySameColour (pixel (image, 100, 390), juce::Colours::white));
    EXPECT_TRUE (nearlySameColour (pixel (image, 352, 300), juce::Colours::white));
    EXPECT_TRUE (nearlySameColour (pixel (image, 650, 300), juce::Colours::white));

    // A transparent mode colour leaves the layer clear around the panel.
    layer.setImage ({});
    // Mode 1 differs from mode 0, so the transparent colour is applied rather than ignored.
    layer.setModeColour (1, juce::Colours::transparentBlack, false);
    image = zel::test::snapshot (layer);
    EXPECT_EQ (pixel (image, 100, 200).getAlpha(), 0);
    EXPECT_TRUE (nearlySameColour (pixel (image, 352, 200), panelColour));
}

TEST_F (ZelModeBackgroundLayerTest, WritesSnapshots)
{
    // Snapshots the layer halfway through a fade, with the background image on top, at scales 1
    // and 2.
    layer.setModeColour (0, juce::Colour (0xff3a8fd0), false);
    const auto background =
        juce::ImageCache::getFromMemory (BinaryData::ZEL_BG_ADVANCED_png, BinaryData::ZEL_BG_ADVANCED_pngSize);
    ASSERT_TRUE (background.isValid());
    layer.setImage (background);
    layer.setModeColour (1, juce::Colour (0xffd366ac), true);
    clock.advance (125);
    zel::test::tick (layer);

    for (float scale : { 1.0f, 2.0f })
        EXPECT_TRUE (
            zel::test::writeSnapshotPng (zel::test::snapshot (layer, scale), "ZelModeBackgroundLayer_midFade", scale)
                .existsAsFile());
}
} // namespace
