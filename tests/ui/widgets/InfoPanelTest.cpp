/*
 * Tests the info panel widgets: the toggle hitbox's timed hover fade, the look-and-feel that
 * paints hitbox and button backgrounds, the click-away overlay, and the panel's card painting.
 * Hover tests hold a ManualFadeClock and advance it by hand before each tick, so the fade's
 * progress depends only on the milliseconds advanced. Painting tests compare snapshots pixel by
 * pixel, either against fixed alphas or against an image painted directly with paintCard.
 */
#include "ui/widgets/InfoPanel.h"
#include "support/UiTestSupport.h"
#include "ui/lookandfeel/CardPainter.h"
#include "ui/lookandfeel/QuenorHitboxLNF.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::ManualFadeClock;
using zel::test::nearlySameColour;
using zel::test::pixel;
using zel::test::tick;

// Builds a synthetic mouse event at (5, 5) with no modifiers and a click count of one, with the
// given component as both event component and originator, so handlers can be called directly
// without a window.
juce::MouseEvent mouseEventOn (juce::Component& c)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at (5.0f, 5.0f);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(), 0.0f, 0.0f,
                             0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1, false);
}

// Cubic ease curve used to predict the fade-in: smoothstep(0.4) = 0.16 × 2.2 = 0.352, while
// smoothstep(0.5) = 0.5.
float smoothstep (float p)
{
    return p * p * (3.0f - 2.0f * p);
}

TEST (InfoPanelToggleHitbox, HoverFadesInAndOutOverAQuarterSecond)
{
    ManualFadeClock clock;
    zel::InfoPanelToggleHitbox hitbox ("Info");
    hitbox.setSize (80, 30);
    EXPECT_EQ (hitbox.getButtonText(), "Info");
    EXPECT_EQ (hitbox.hoverAmount, 0.0f);

    hitbox.mouseEnter (mouseEventOn (hitbox));
    EXPECT_TRUE (hitbox.isTimerRunning());
    // Halfway through the 250 ms fade, and the eased value at the midpoint is exactly 0.5.
    clock.advance (125);
    tick (hitbox);
    EXPECT_FLOAT_EQ (hitbox.hoverAmount, 0.5f);
    clock.advance (125);
    tick (hitbox);
    EXPECT_FLOAT_EQ (hitbox.hoverAmount, 1.0f);
    EXPECT_FALSE (hitbox.isTimerRunning());

    hitbox.mouseExit (mouseEventOn (hitbox));
    clock.advance (250);
    tick (hitbox);
    EXPECT_FLOAT_EQ (hitbox.hoverAmount, 0.0f);

    hitbox.mouseDown (mouseEventOn (hitbox));
    // 300 ms runs past the end of the fade, so the amount ends at 1.
    clock.advance (300);
    tick (hitbox);
    EXPECT_FLOAT_EQ (hitbox.hoverAmount, 1.0f) << "a press lights the hitbox too";

    hitbox.mouseUp (mouseEventOn (hitbox));
    EXPECT_FALSE (hitbox.isTimerRunning()) << "release leaves the hover alone";
}

TEST (InfoPanelToggleHitbox, LeavingMidFadeFadesBackFromTheCurrentAmount)
{
    ManualFadeClock clock;
    zel::InfoPanelToggleHitbox hitbox ("Info");

    hitbox.mouseEnter (mouseEventOn (hitbox));
    // 100 of 250 ms is 40 percent, giving the eased amount 0.352.
    clock.advance (100);
    tick (hitbox);
    const auto reached = hitbox.hoverAmount;
    EXPECT_FLOAT_EQ (reached, smoothstep (0.4f));

    hitbox.mouseExit (mouseEventOn (hitbox));
    // The fade out starts from 0.352 rather than from 1, so halfway down it holds half of that.
    clock.advance (125);
    tick (hitbox);
    EXPECT_FLOAT_EQ (hitbox.hoverAmount, reached * 0.5f);
    // At 249 ms the fade is not done; the 250th millisecond lands on zero and stops the timer.
    clock.advance (124);
    tick (hitbox);
    EXPECT_GT (hitbox.hoverAmount, 0.0f);
    EXPECT_TRUE (hitbox.isTimerRunning());
    clock.advance (1);
    tick (hitbox);
    EXPECT_FLOAT_EQ (hitbox.hoverAmount, 0.0f);
    EXPECT_FALSE (hitbox.isTimerRunning());
}

TEST (QuenorHitboxLNF, HitboxFillFollowsTheHoverAmount)
{
    zel::QuenorHitboxLNF lnf;
    zel::InfoPanelToggleHitbox hitbox ("Info");
    hitbox.setLookAndFeel (&lnf);
    hitbox.setSize (80, 30);

    struct Case
    {
        float hoverAmount;
        int alpha;
    };

    // Full hover gives alpha 204 and half gives 102; at 0.001 and below the amount is too small to
    // show and the expected alpha is zero.
    for (const auto c : { Case { 0.0005f, 0 }, Case { 0.001f, 0 }, Case { 0.5f, 102 }, Case { 1.0f, 204 } })
    {
        SCOPED_TRACE (c.hoverAmount);
        hitbox.hoverAmount = c.hoverAmount;
        const auto image = zel::test::snapshot (hitbox);

        EXPECT_EQ (pixel (image, 0, 0).getAlpha(), 0) << "rounded corner";
        const auto centre = pixel (image, 40, 15);
        EXPECT_EQ (centre.getAlpha(), c.alpha);

        if (c.alpha > 0)
        {
            EXPECT_TRUE (nearlySameColour (centre, juce::Colour (0xff1c1c1c).withAlpha ((juce::uint8) c.alpha)));
        }

        // No text: everything inside the rounded corners is the one fill.
        for (int y = 4; y < 26; ++y)
            for (int x = 12; x < 68; ++x)
                ASSERT_EQ (image.getPixelAt (x, y), image.getPixelAt (40, 15)) << x << "," << y;
    }

    // Detaches the look-and-feel before the test's locals are destroyed.
    hitbox.setLookAndFeel (nullptr);
}

TEST (QuenorHitboxLNF, OtherButtonsFillOnlyWhenHighlightedOrDown)
{
    zel::QuenorHitboxLNF lnf;
    juce::TextButton button ("Other");
    button.setSize (60, 30);

    struct Case
    {
        bool highlighted, down;
        int alpha;
    };

    // A plain TextButton gets no fill at rest, and the same alpha 204 when highlighted, down or
    // both.
    for (const auto c :
         { Case { false, false, 0 }, Case { true, false, 204 }, Case { false, true, 204 }, Case { true, true, 204 } })
    {
        // drawButtonBackground is called straight into a 60 by 30 image, with no window or
        // snapshot of the button.
        const auto image =
            zel::test::paintInto (60, 30,
                                  [&] (juce::Graphics& g)
                                  { lnf.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, c.down); });
        EXPECT_EQ (pixel (image, 30, 15).getAlpha(), c.alpha) << c.highlighted << c.down;
    }
}

TEST (ClickAwayOverlay, ReportsClicksAndPaintsNothing)
{
    zel::ClickAwayOverlay overlay;
    overlay.setSize (50, 40);
    overlay.mouseDown (mouseEventOn (overlay)); // no callback set: nothing happens

    int clicks = 0;
    overlay.onClick = [&clicks] { ++clicks; };
    overlay.mouseDown (mouseEventOn (overlay));
    EXPECT_EQ (clicks, 1);

    // The overlay must not be opaque, must not take keyboard focus on click, and must catch clicks
    // itself while letting none reach children.
    EXPECT_FALSE (overlay.isOpaque());
    EXPECT_FALSE (overlay.getMouseClickGrabsKeyboardFocus());
    bool self = false, children = true;
    overlay.getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self);
    EXPECT_FALSE (children);

    const auto image = zel::test::snapshot (overlay);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
}

TEST (InfoPanel, PaintsTheDefaultCardWithCornerRadiusTwelve)
{
    zel::InfoPanel panel;
    panel.setSize (200, 120);
    const auto image = zel::test::snapshot (panel);

    // The reference image paints the default card style with only the corner radius changed to 12,
    // so any other difference from the panel's paint fails the pixel loop.
    auto style = zel::defaultCardStyle();
    style.cornerRadius = 12.0f;
    const auto expected = zel::test::paintInto (200, 120,
                                                [&] (juce::Graphics& g) {
                                                    zel::paintCard (g, { 0.0f, 0.0f, 200.0f, 120.0f }, style);
                                                });

    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ (image.getPixelAt (x, y), expected.getPixelAt (x, y)) << x << "," << y;

    EXPECT_EQ (pixel (image, 0, 0).getAlpha(), 0);
    EXPECT_GT (pixel (image, 4, 4).getAlpha(), 0) << "inside a 12 px corner, outside an 18 px one";
    EXPECT_GT (pixel (image, 100, 60).getAlpha(), 0xc0);
}

TEST (InfoPanel, WritesSnapshots)
{
    struct Backdrop : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff5a6470)); }
    } backdrop;

    backdrop.setSize (260, 160);
    zel::InfoPanel panel;
    backdrop.addAndMakeVisible (panel);
    panel.setBounds (20, 20, 220, 120);

    zel::QuenorHitboxLNF lnf;
    zel::InfoPanelToggleHitbox hitbox ("Info");
    hitbox.setLookAndFeel (&lnf);
    // The hitbox is fixed at full hover so the snapshot shows its fill without running the fade.
    hitbox.hoverAmount = 1.0f;
    panel.addAndMakeVisible (hitbox);
    hitbox.setBounds (20, 20, 120, 36);

    // Each scale's PNG must exist on disk after writing.
    for (const auto scale : { 1.0f, 2.0f })
        EXPECT_TRUE (
            zel::test::writeSnapshotPng (zel::test::snapshot (backdrop, scale), "InfoPanel", scale).existsAsFile());

    hitbox.setLookAndFeel (nullptr);
}
} // namespace
