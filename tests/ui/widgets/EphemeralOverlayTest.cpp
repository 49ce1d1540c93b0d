/*
 * Tests EphemeralOverlay, an overlay that ignores the mouse and fades in and out on its own timer.
 * Each test steps the timer by hand with tick, so every fade is checked tick by tick. Show fades
 * to a target over fifteen ticks, hide fades out over fifteen and then hides, and flash runs
 * rounds of rise and fall. The painting tests snapshot the overlay to check which corners are
 * rounded and when the card style takes over from the flat fill.
 */
#include "ui/widgets/EphemeralOverlay.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::nearlySameColour;
using zel::test::pixel;
using zel::test::tick;

/** The component alpha as the byte it is stored in. */
int alphaByte (const juce::Component& c)
{
    // Fails the test if alpha times 255 is not a whole number, since the overlay is expected to
    // keep its alpha as a byte; the rounded value is then returned for exact comparisons.
    const auto scaled = c.getAlpha() * 255.0f;
    EXPECT_FLOAT_EQ (scaled, (float) juce::roundToInt (scaled)) << "alpha is held as a byte";
    return juce::roundToInt (scaled);
}

TEST (EphemeralOverlay, StartsInvisibleTransparentAndIgnoresTheMouse)
{
    zel::EphemeralOverlay overlay;
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (overlay.getAlpha(), 0.0f);

    bool self = true, children = true;
    overlay.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

TEST (EphemeralOverlay, ShowFadesInOverFifteenTicksInByteSteps)
{
    zel::EphemeralOverlay overlay;
    overlay.show (0.2f);
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_TRUE (overlay.isTimerRunning());

    for (int k = 1; k <= 15; ++k)
    {
        tick (overlay);
        // Each tick adds a fifteenth of the target, rounded to a byte: with target 0.2, tick 1
        // gives round(3.4) = 3 and tick 15 gives 51.
        EXPECT_EQ (alphaByte (overlay), juce::roundToInt (0.2f * (float) k / 15.0f * 255.0f)) << "tick " << k;
        EXPECT_EQ (overlay.isTimerRunning(), k < 15) << "tick " << k;
    }

    EXPECT_TRUE (overlay.isVisible()) << "show holds at the target";
}

TEST (EphemeralOverlay, RepeatedShowKeepsTheRunningFade)
{
    zel::EphemeralOverlay overlay;
    overlay.show (0.2f);
    tick (overlay, 5);
    // Showing the same target again must not restart the fade, so five plus ten ticks still land
    // on 51 and stop the timer.
    overlay.show (0.2f);
    tick (overlay, 10);
    EXPECT_EQ (alphaByte (overlay), 51);
    EXPECT_FALSE (overlay.isTimerRunning());

    // A new target does restart, from where the alpha stands; the target is clamped to 1.
    overlay.show (1.5f);
    EXPECT_TRUE (overlay.isTimerRunning());
    // Restarting from 51 toward 255, fourteen ticks leave it short and the fifteenth reaches the
    // clamped target exactly.
    tick (overlay, 14);
    EXPECT_LT (alphaByte (overlay), 255);
    tick (overlay);
    EXPECT_EQ (alphaByte (overlay), 255);
    EXPECT_FALSE (overlay.isTimerRunning());
}

TEST (EphemeralOverlay, HideFadesOutOrVanishesAtOnce)
{
    zel::EphemeralOverlay overlay;
    overlay.show (0.6f);
    tick (overlay, 15);
    overlay.hide();
    tick (overlay, 7);
    // Seven of fifteen fade-out ticks leave 0.6 × 8/15 = 0.32, allowed to be one byte off.
    EXPECT_NEAR (overlay.getAlpha(), 0.6f * (1.0f - 7.0f / 15.0f), 1.0f / 255.0f);
    tick (overlay, 7);
    EXPECT_TRUE (overlay.isVisible());
    // The fifteenth tick reaches zero, and only then is the overlay hidden.
    tick (overlay);
    EXPECT_EQ (alphaByte (overlay), 0);
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_FALSE (overlay.isTimerRunning());

    // An overlay that was never made visible skips the fade: hide zeroes its alpha at once.
    zel::EphemeralOverlay invisible;
    invisible.setAlpha (0.5f);
    invisible.hide();
    EXPECT_FALSE (invisible.isVisible());
    EXPECT_EQ (invisible.getAlpha(), 0.0f);
    EXPECT_FALSE (invisible.isTimerRunning());

    // A visible overlay already at zero alpha also vanishes at once, and the fade started by show
    // is cancelled.
    zel::EphemeralOverlay clear;
    clear.setVisible (true);
    clear.show (0.5f);
    clear.setAlpha (0.0f);
    clear.hide();
    EXPECT_FALSE (clear.isVisible());
    EXPECT_FALSE (clear.isTimerRunning()) << "a running fade is stopped too";
}

TEST (EphemeralOverlay, FlashRunsItsCountThenHides)
{
    zel::EphemeralOverlay overlay;
    overlay.show (0.5f);
    tick (overlay, 15);

    // (0.4, 60, 260, 2): 4 ticks up, 16 down, twice.
    overlay.flash (0.4f, 60, 260, 2);
    EXPECT_EQ (alphaByte (overlay), 0) << "a flash starts from nothing";

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        int previous = 0;

        for (int k = 1; k <= 4; ++k)
        {
            tick (overlay);
            EXPECT_GT (alphaByte (overlay), previous);
            previous = alphaByte (overlay);
        }

        // The peak is 0.4 × 255 = 102 after the four rising ticks.
        EXPECT_EQ (previous, 102);

        for (int k = 1; k <= 16; ++k)
        {
            tick (overlay);
            EXPECT_LT (alphaByte (overlay), previous) << "tick " << k;
            previous = alphaByte (overlay);
            // The overlay stays visible between rounds and is hidden only on the last falling tick
            // of the final round.
            EXPECT_EQ (overlay.isVisible(), round == 0 || k < 16) << "tick " << k;
        }

        EXPECT_EQ (previous, 0);
    }

    EXPECT_FALSE (overlay.isTimerRunning());
}

TEST (EphemeralOverlay, FlatFillRoundsOnlyTheFlaggedCorners)
{
    zel::EphemeralOverlay overlay;
    overlay.setSize (60, 40);
    overlay.setFillColour (juce::Colours::red);
    overlay.setRoundedCorners (true, false, false, true);

    const auto image = zel::test::snapshot (overlay);
    // With flags (true, false, false, true) the top-left and bottom-right corners are cut away
    // while the other two stay filled to the edge.
    EXPECT_EQ (pixel (image, 0, 0).getAlpha(), 0);
    EXPECT_TRUE (nearlySameColour (pixel (image, 59, 0), juce::Colours::red));
    EXPECT_TRUE (nearlySameColour (pixel (image, 0, 39), juce::Colours::red));
    EXPECT_EQ (pixel (image, 59, 39).getAlpha(), 0);
    EXPECT_EQ (pixel (image, 30, 20), juce::Colours::red);

    // A zero radius leaves even a flagged corner filled.
    overlay.setCornerRadius (0.0f);
    EXPECT_EQ (pixel (zel::test::snapshot (overlay), 0, 0), juce::Colours::red);
}

TEST (EphemeralOverlay, CardNeedsRoundCornersAllRound)
{
    zel::EphemeralOverlay overlay;
    overlay.setSize (60, 40);
    overlay.setFillColour (juce::Colours::red);
    // The card style replaces the red fill with a mostly opaque dark card rounded at every corner.
    overlay.useCardStyle();

    const auto card = zel::test::snapshot (overlay);
    EXPECT_EQ (pixel (card, 0, 0).getAlpha(), 0);
    EXPECT_EQ (pixel (card, 59, 39).getAlpha(), 0);
    EXPECT_GT (pixel (card, 30, 20).getAlpha(), 0xc0);
    EXPECT_LT (pixel (card, 30, 20).getRed(), 0x40) << "a card, not the fill colour";

    // Clearing any one flag drops back to the flat fill, with the unflagged bottom-right corner
    // square.
    overlay.setRoundedCorners (true, true, true, false);
    const auto flat = zel::test::snapshot (overlay);
    EXPECT_EQ (pixel (flat, 30, 20), juce::Colours::red);
    EXPECT_TRUE (nearlySameColour (pixel (flat, 59, 39), juce::Colours::red));

    // All flags set but a zero radius also gives the flat fill.
    overlay.setRoundedCorners (true, true, true, true);
    overlay.setCornerRadius (0.0f);
    EXPECT_EQ (pixel (zel::test::snapshot (overlay), 0, 0), juce::Colours::red);
}

TEST (EphemeralOverlay, WritesSnapshots)
{
    juce::Component backdrop;
    backdrop.setSize (200, 70);
    backdrop.setOpaque (true);

    struct Backdrop : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff2b3440)); }
    } background;

    background.setBounds (backdrop.getLocalBounds());
    backdrop.addAndMakeVisible (background);

    zel::EphemeralOverlay flat, card;
    flat.setRoundedCorners (true, false, true, false);
    card.useCardStyle();
    backdrop.addAndMakeVisible (flat);
    backdrop.addAndMakeVisible (card);
    flat.setBounds (10, 10, 80, 50);
    card.setBounds (110, 10, 80, 50);
    flat.show (1.0f);
    card.show (1.0f);
    tick (flat, 15);
    tick (card, 15);

    // At each scale the centre of the fully shown flat overlay must match the expected colour
    // within a tolerance of 3 before the image is written as a PNG.
    for (const auto scale : { 1.0f, 2.0f })
    {
        const auto image = zel::test::snapshot (backdrop, scale);
        EXPECT_TRUE (
            nearlySameColour (pixel (image, (int) (50 * scale), (int) (35 * scale)), juce::Colour (0xff555d66), 3));
        zel::test::writeSnapshotPng (image, "EphemeralOverlay", scale);
    }
}
} // namespace
