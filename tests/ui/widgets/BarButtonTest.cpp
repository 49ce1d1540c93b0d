/*
 * Tests BarButton by rendering it into images and checking single pixels, pixel counts and glyph
 * positions for each look (plain, bar and panel), for custom colours and the property flags read
 * from getProperties, for rounded corners and outlines, for the style and sync icons and for the
 * preset display's text layout. A fixture loads an embedded Montserrat face so that text renders
 * the same on any machine. Hover is driven by setHoverTarget, then by advancing the fixture's
 * ManualFadeClock, then by calling tick, so each fade step is exact and does not wait on real
 * time. A derived fixture adds mouse and key presses with a click counter.
 */
#include "ui/widgets/BarButton.h"

#include "state/EmbeddedResources.h"
#include "support/GlyphRecorder.h"
#include "support/UiTestSupport.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"

#include <gtest/gtest.h>

namespace
{
using zel::BarButton;
using zel::test::nearlySameColour;
using zel::test::pixel;
using zel::test::snapshot;
using zel::test::tick;

// Reference colours checked against rendered pixels; the names give the role each one plays in the
// expectations below.
const juce::Colour plainFill { 0xff4c4c4c };
const juce::Colour barFill { 0xff383838 };
const juce::Colour panelFill { 0xff2d2d2d };
const juce::Colour darkText { 0xff1c1c1c };
const juce::Colour lightText { 0xfff2f0e9 };
const juce::Colour defaultHover { 0xffd368ac };
const juce::Colour white { 0xffffffff };
const juce::Colour grey { 0xff808080 };
const juce::Colour transparent { 0x00000000 };

::testing::AssertionResult sameColour (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    // Returns an AssertionResult rather than a bool, so a failure prints both colours as text.
    if (nearlySameColour (actual, expected, tolerance))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

juce::MouseEvent mouseEvent (juce::Component& target, juce::ModifierKeys mods)
{
    // The same point is passed as the event position and as the mouse-down position, at (10, 10),
    // which is inside every button size used here.
    const juce::Point<float> position { 10.0f, 10.0f };
    return zel::test::syntheticMouseEvent (target, position, mods, position);
}

const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

/** Counts the pixels inside area that are close to colour. */
int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 3)
{
    // The area is half-open: from its top-left corner up to, but not including, getRight and
    // getBottom.
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (nearlySameColour (pixel (image, x, y), colour, tolerance))
                ++count;
    return count;
}

bool columnHasInk (const juce::Image& image, int x, juce::Colour fill)
{
    // The tolerance of 24 is wide, so faint edge pixels close to the fill do not count as ink; a
    // column counts if any pixel in it differs clearly.
    for (int y = 0; y < image.getHeight(); ++y)
        if (! nearlySameColour (pixel (image, x, y), fill, 24))
            return true;
    return false;
}

/** The leftmost column holding a pixel that differs clearly from the fill, or -1. */
int firstInkColumn (const juce::Image& image, juce::Colour fill)
{
    for (int x = 0; x < image.getWidth(); ++x)
        if (columnHasInk (image, x, fill))
            return x;
    return -1;
}

/** The rightmost column holding a pixel that differs clearly from the fill, or -1. */
int lastInkColumn (const juce::Image& image, juce::Colour fill)
{
    // The loop starts at width - 1 because the decrement happens in the test before the first body
    // runs.
    for (int x = image.getWidth(); --x >= 0;)
        if (columnHasInk (image, x, fill))
            return x;
    return -1;
}

class BarButtonTest : public ::testing::Test
{
protected:
    BarButtonTest()
    {
        // lookupEmbeddedResource reports the byte count through size, which is then handed to the
        // typeface factory.
        int size = 0;
        const auto* data = zel::lookupEmbeddedResource ("MontserratMedium_ttf", size);
        typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }

    juce::Font font (float height = 14.0f) const { return juce::Font (typeface).withHeight (height); }

    // The default size is 80 by 30, so (40, 15) is the centre pixel that many checks sample.
    std::unique_ptr<BarButton> makeButton (const juce::String& text = {}, int width = 80, int height = 30)
    {
        auto button = std::make_unique<BarButton> (text, font());
        button->setSize (width, height);
        return button;
    }

    /** A button whose fill shows the hover amount directly: black at 0, white at 1. */
    std::unique_ptr<BarButton> makeHoverProbe()
    {
        // The panel look with black custom colours and a white hover colour makes the centre fill
        // go from black at hover 0 to white at hover 1, so its red channel reads the hover amount.
        auto button = makeButton();
        button->setPanelStyle();
        button->setCustomColours (juce::Colours::black, juce::Colours::black);
        button->getProperties().set ("hoverARGB", (int) white.getARGB());
        return button;
    }

    // Dividing the red channel by 255 gives the amount: for example, a red of 128 reads as about
    // 0.5.
    static float hoverOf (BarButton& probe) { return (float) pixel (snapshot (probe), 40, 15).getRed() / 255.0f; }

    void settleHover (BarButton& button, float target)
    {
        // 250 ms is the full fade time, as HoverFadeIsASmoothstepOver250Ms shows, so a single tick
        // after this advance lands exactly on the target.
        button.setHoverTarget (target);
        clock.advance (250);
        tick (button);
    }

    // The hover fade takes its time from this clock, which only moves when a test advances it.
    zel::test::ManualFadeClock clock;
    juce::Typeface::Ptr typeface;
};

//==============================================================================
TEST_F (BarButtonTest, FillFollowsTheLookTheHoverAndTheCustomColours)
{
    struct Case
    {
        const char* name;
        std::function<void (BarButton&)> setUp;
        bool hovered;
        juce::Colour expected;
    };

    // Returns a setter that captures the key and value, so a case can apply a property later to
    // whichever button it builds.
    const auto setProperty = [] (const char* key, juce::var value)
    { return [key, value] (BarButton& b) { b.getProperties().set (key, value); }; };
    const auto setHoverColour = setProperty ("hoverARGB", (int) 0xff00ff00);

    // Results to note: the plain look ignores custom colours, a disabled bar ignores hover, a
    // hover colour replaces a custom fill unless symbolOnlyHover is set, the panel look wins over
    // the bar look in either call order, and panel hover changes the fill only with a hover fill
    // or a hover colour.
    const std::vector<Case> cases {
        { "plain", [] (BarButton&) {}, false, plainFill },
        { "plain ignores custom colours",
          [] (BarButton& b) { b.setCustomColours (juce::Colours::red, juce::Colours::blue); }, false, plainFill },
        { "bar", [] (BarButton& b) { b.setBarStyle(); }, false, barFill },
        { "bar hovered", [] (BarButton& b) { b.setBarStyle(); }, true, plainFill },
        { "bar hovered but disabled",
          [] (BarButton& b)
          {
              b.setBarStyle();
              b.setEnabled (false);
          },
          true, barFill },
        { "bar custom",
          [] (BarButton& b)
          {
              b.setBarStyle();
              b.setCustomColours (juce::Colours::red, white);
          },
          true, juce::Colours::red },
        { "bar custom with hover colour",
          [=] (BarButton& b)
          {
              b.setBarStyle();
              b.setCustomColours (juce::Colours::red, white);
              setHoverColour (b);
          },
          true, juce::Colour (0xff00ff00) },
        { "bar custom with hover colour, symbol-only hover",
          [=] (BarButton& b)
          {
              b.setBarStyle();
              b.setCustomColours (juce::Colours::red, white);
              setHoverColour (b);
              b.getProperties().set ("symbolOnlyHover", true);
          },
          true, juce::Colours::red },
        { "panel", [] (BarButton& b) { b.setPanelStyle(); }, false, panelFill },
        { "panel wins over bar",
          [] (BarButton& b)
          {
              b.setBarStyle();
              b.setPanelStyle();
          },
          false, panelFill },
        { "panel hovered without hover colour or hover fill", [] (BarButton& b) { b.setPanelStyle(); }, true,
          panelFill },
        { "panel hovered with hover fill",
          [] (BarButton& b)
          {
              b.setPanelStyle();
              b.setHoverFill();
          },
          true, defaultHover },
        { "panel hovered with hover colour",
          [=] (BarButton& b)
          {
              b.setPanelStyle();
              setHoverColour (b);
          },
          true, juce::Colour (0xff00ff00) },
        { "panel with hover colour, not hovered",
          [=] (BarButton& b)
          {
              b.setPanelStyle();
              setHoverColour (b);
          },
          false, panelFill },
        { "panel custom",
          [] (BarButton& b)
          {
              b.setPanelStyle();
              b.setCustomColours (juce::Colours::red, white);
          },
          true, juce::Colours::red },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto button = makeButton();
        // Setup runs before the hover is settled, so styles, flags and enabled state are all in
        // place when the fade is applied.
        c.setUp (*button);
        if (c.hovered)
            settleHover (*button, 1.0f);

        EXPECT_TRUE (sameColour (pixel (snapshot (*button), 40, 15), c.expected));
    }
}

TEST_F (BarButtonTest, PanelFillBlendsTowardsTheHoverColourByTheHoverAmount)
{
    auto button = makeButton();
    button->setPanelStyle();
    button->setHoverFill();
    // Half of the 250 ms fade: smoothstep at t = 0.5 is 0.25 × (3 − 1) = 0.5, so the fill sits
    // midway between panelFill and the default hover colour.
    button->setHoverTarget (1.0f);
    clock.advance (125);
    tick (*button);

    EXPECT_TRUE (sameColour (pixel (snapshot (*button), 40, 15), panelFill.interpolatedWith (defaultHover, 0.5f)));
}

// The clock of an untoggled sync button is drawn in the text colour, and needs no font: its ring and
// upright hand show the colour the look chose.
TEST_F (BarButtonTest, TextColourFollowsTheLookAndItsProperties)
{
    const juce::Colour blue { 0xff0000ff };

    struct Case
    {
        const char* name;
        std::function<void (BarButton&)> setUp;
        bool hovered;
        juce::Colour expected;
    };

    // Disabled overrides active, custom text and whiteTextOnHover, bringing back darkText; light
    // text overrides a custom text colour; panel text turns white when hovered, with light text,
    // or on a light custom fill.
    const std::vector<Case> cases {
        { "plain", [] (BarButton&) {}, false, darkText },
        { "plain active", [] (BarButton& b) { b.setActive (true); }, false, lightText },
        { "plain light text", [] (BarButton& b) { b.setLightText (true); }, false, lightText },
        { "bar", [] (BarButton& b) { b.setBarStyle(); }, false, darkText },
        { "bar active",
          [] (BarButton& b)
          {
              b.setBarStyle();
              b.setActive (true);
          },
          false, lightText },
        { "bar active but disabled",
          [] (BarButton& b)
          {
              b.setBarStyle();
              b.setActive (true);
              b.setEnabled (false);
          },
          false, darkText },
        { "bar custom text",
          [=] (BarButton& b)
          {
              b.setBarStyle();
              b.setCustomColours (barFill, blue);
          },
          false, blue },
        { "bar custom text, disabled",
          [=] (BarButton& b)
          {
              b.setBarStyle();
              b.setCustomColours (barFill, blue);
              b.setEnabled (false);
          },
          false, darkText },
        { "bar custom text, light text",
          [=] (BarButton& b)
          {
              b.setBarStyle();
              b.setCustomColours (barFill, blue);
              b.setLightText (true);
          },
          false, lightText },
        { "bar symbol-only hover",
          [] (BarButton& b)
          {
              b.setBarStyle();
              b.setCustomColours (barFill, white);
              b.getProperties().set ("symbolOnlyHover", true);
          },
          true, juce::Colour (0xff2d2d2d) },
        { "bar white text on hover",
          [] (BarButton& b)
          {
              b.setBarStyle();
              b.getProperties().set ("whiteTextOnHover", true);
          },
          true, white },
        { "bar white text on hover, disabled",
          [] (BarButton& b)
          {
              b.setBarStyle();
              b.getProperties().set ("whiteTextOnHover", true);
              b.setEnabled (false);
          },
          true, darkText },
        { "panel", [] (BarButton& b) { b.setPanelStyle(); }, true, white },
        { "panel custom text",
          [=] (BarButton& b)
          {
              b.setPanelStyle();
              b.setCustomColours (panelFill, blue);
          },
          true, blue },
        { "panel custom text, light text",
          [=] (BarButton& b)
          {
              b.setPanelStyle();
              b.setCustomColours (panelFill, blue);
              b.setLightText (true);
          },
          false, white },
        { "panel custom text, white text on hover",
          [=] (BarButton& b)
          {
              b.setPanelStyle();
              b.setCustomColours (panelFill, blue);
              b.getProperties().set ("whiteTextOnHover", true);
          },
          true, white },
        { "panel light custom fill turns its text white on hover",
          [=] (BarButton& b)
          {
              b.setPanelStyle();
              b.setCustomColours (juce::Colour (0xffe6e7e8), blue);
          },
          true, white },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto button = makeButton();
        // The role is set before each case's setup, so every case is read from the clock glyph at
        // (30, 15) on its ring and at (39, 11) on its hand, with no font involved.
        button->getProperties().set ("role", "syncIcon");
        c.setUp (*button);
        if (c.hovered)
            settleHover (*button, 1.0f);

        const auto image = snapshot (*button);
        EXPECT_TRUE (sameColour (pixel (image, 30, 15), c.expected)) << "ring";
        EXPECT_TRUE (sameColour (pixel (image, 39, 11), c.expected)) << "hand";
    }
}

TEST_F (BarButtonTest, TextIsDrawnInTheTextColour)
{
    // 120 × 30 with a 20 px font, so "MMM" covers enough pixels for the count to be meaningful.
    auto button = makeButton ("MMM", 120, 30);
    button->setFont (font (20.0f));
    button->setBarStyle();
    button->setActive (true);

    const auto image = snapshot (*button);
    EXPECT_GT (countPixels (image, image.getBounds(), lightText), 20);
    // No pixel anywhere may be close to darkText: active bar text uses lightText only.
    EXPECT_EQ (countPixels (image, image.getBounds(), darkText), 0);
}

//==============================================================================
TEST_F (BarButtonTest, CornersAreRoundedOnlyWhereFlaggedAndWithARadius)
{
    struct Case
    {
        const char* name;
        float radius;
        bool topLeft, topRight, bottomLeft, bottomRight;
        bool expectRoundTopLeft, expectRoundTopRight;
    };

    // A corner is rounded only when its flag is set and the radius is above zero; with radius 0
    // the flags are still stored and read back as set.
    const std::vector<Case> cases {
        { "default", 12.0f, true, true, true, true, true, true },
        { "radius 0", 0.0f, true, true, true, true, false, false },
        { "no corner flagged", 12.0f, false, false, false, false, false, false },
        { "top left only", 12.0f, true, false, false, false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto button = makeButton();
        button->setCornerRadius (c.radius);
        button->setRoundedCorners (c.topLeft, c.topRight, c.bottomLeft, c.bottomRight);

        // Here usesRoundedShape is true only for the cases that show a rounded top corner; in this
        // table those are the cases with a radius and at least one flagged corner.
        EXPECT_EQ (button->usesRoundedShape(), c.expectRoundTopLeft || c.expectRoundTopRight);

        bool tl, tr, bl, br;
        button->getRoundedCorners (tl, tr, bl, br);
        EXPECT_EQ (std::vector<bool> ({ tl, tr, bl, br }),
                   std::vector<bool> ({ c.topLeft, c.topRight, c.bottomLeft, c.bottomRight }));

        auto image = snapshot (*button);
        // A rounded corner leaves its very corner pixel transparent, while a square one fills it.
        EXPECT_TRUE (sameColour (pixel (image, 0, 0), c.expectRoundTopLeft ? transparent : plainFill));
        EXPECT_TRUE (sameColour (pixel (image, 79, 0), c.expectRoundTopRight ? transparent : plainFill));

        // The outline follows the same shape.
        button->setOutlined (true);
        image = snapshot (*button);
        // With the outline on, pixel (1, 1) is outline on a square corner and still transparent on
        // a rounded one.
        EXPECT_TRUE (sameColour (pixel (image, 1, 1), c.expectRoundTopLeft ? transparent : darkText));
        EXPECT_TRUE (sameColour (pixel (image, 78, 1), c.expectRoundTopRight ? transparent : darkText));
    }
}

TEST_F (BarButtonTest, OutlineIsTwoDarkPixelsInsideTheEdge)
{
    auto button = makeButton();
    button->setOutlined (true);

    auto image = snapshot (*button);
    // Columns 0 and 1 and rows 0 and 1 are outline; column 2 and row 2 are fill again.
    EXPECT_TRUE (sameColour (pixel (image, 0, 15), darkText));
    EXPECT_TRUE (sameColour (pixel (image, 1, 15), darkText));
    EXPECT_TRUE (sameColour (pixel (image, 2, 15), plainFill));
    EXPECT_TRUE (sameColour (pixel (image, 40, 0), darkText));
    EXPECT_TRUE (sameColour (pixel (image, 40, 29), darkText));
    EXPECT_TRUE (sameColour (pixel (image, 40, 2), plainFill));

    // The sync and style contents end the paint before the outline.
    button->getProperties().set ("role", "styleIcon");
    image = snapshot (*button);
    EXPECT_TRUE (sameColour (pixel (image, 0, 15), plainFill));
}

TEST_F (BarButtonTest, PlainLookShowsTheHoverAsAWhiteEdge)
{
    struct Case
    {
        const char* name;
        bool barLook;
        float hover;
        juce::Colour edge;
    };

    // The plain look draws a one-pixel edge that goes white with the hover: at 0.5 it is white at
    // half alpha over plainFill. The bar look draws no edge; its whole hovered fill is plainFill.
    const std::vector<Case> cases {
        { "plain, no hover", false, 0.0f, plainFill },
        { "plain, half hover", false, 0.5f, plainFill.overlaidWith (white.withAlpha (0.5f)) },
        { "plain, full hover", false, 1.0f, white },
        { "bar, full hover", true, 1.0f, plainFill },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto button = makeButton();
        // Square corners keep the edge pixels at (0, 15) and (40, 0) free of anti-aliasing from
        // the rounding.
        button->setCornerRadius (0.0f);
        if (c.barLook)
            button->setBarStyle();

        // After a full 250 ms the fade reaches the target, including a target of 0.5.
        button->setHoverTarget (c.hover);
        clock.advance (250);
        tick (*button);

        const auto image = snapshot (*button);
        EXPECT_TRUE (sameColour (pixel (image, 0, 15), c.edge, 3));
        EXPECT_TRUE (sameColour (pixel (image, 40, 0), c.edge, 3));
        // In the plain look column 1 stays fill, so the edge is one pixel wide.
        EXPECT_TRUE (sameColour (pixel (image, 1, 15), c.barLook ? c.edge : plainFill));
    }

    // With rounded corners the edge follows the rounding.
    auto rounded = makeButton();
    settleHover (*rounded, 1.0f);
    const auto image = snapshot (*rounded);
    EXPECT_TRUE (sameColour (pixel (image, 0, 15), white, 3));
    // With the default rounding the left edge is white at mid-height while the corner pixel stays
    // transparent.
    EXPECT_TRUE (sameColour (pixel (image, 0, 0), transparent));
}

//==============================================================================
TEST_F (BarButtonTest, StyleGlyphShowsOneOrTwoPills)
{
    const juce::Colour mode { 0xff3fa9f5 };

    struct Case
    {
        const char* name;
        int styleIndex;
        bool dualInput;
        bool enabled;
        juce::Colour left, centre, right;
    };

    // Style 0 without dualInput draws one pill in the centre; dualInput or a style index of 1 or 2
    // draws two pills, the selected one in the mode colour; when disabled the pills turn grey.
    const std::vector<Case> cases {
        { "single", 0, false, true, plainFill, white, plainFill },
        { "single, disabled", 0, false, false, plainFill, grey, plainFill },
        { "dual input, none selected", 0, true, true, white, plainFill, white },
        { "left selected", 1, false, true, mode, plainFill, white },
        { "right selected", 2, false, true, white, plainFill, mode },
        { "right selected, disabled", 2, false, false, grey, plainFill, grey },
    };

    constexpr int width = 80, height = 46;
    // For a height of 46: pillWidth = 36 × 4 / 36.214 ≈ 3.976, offset ≈ 5.988, so the left, centre
    // and right samples fall in columns 34, 40 and 45 of row 23.
    const auto pillWidth = (float) (height - 10) * 4.0f / 36.214f;
    const auto offset = (pillWidth + 8.0f) / 2.0f;
    const auto column = [] (float centreX) { return (int) std::floor (centreX); };
    const int row = height / 2;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto button = makeButton ({}, width, height);
        button->getProperties().set ("role", "styleIcon");
        button->getProperties().set ("modeARGB", (int) mode.getARGB());
        button->getProperties().set ("styleIndex", c.styleIndex);
        if (c.dualInput)
            button->getProperties().set ("dualInput", true);
        button->setEnabled (c.enabled);

        const auto image = snapshot (*button);
        EXPECT_TRUE (sameColour (pixel (image, column (40.0f - offset), row), c.left)) << "left";
        EXPECT_TRUE (sameColour (pixel (image, column (40.0f), row), c.centre)) << "centre";
        EXPECT_TRUE (sameColour (pixel (image, column (40.0f + offset), row), c.right)) << "right";

        // Pills are 16 px tall, centred on the button.
        const auto pillColumn = column (c.styleIndex == 0 && ! c.dualInput ? 40.0f : 40.0f - offset);
        EXPECT_FALSE (nearlySameColour (pixel (image, pillColumn, row - 7), plainFill, 10));
        EXPECT_FALSE (nearlySameColour (pixel (image, pillColumn, row + 6), plainFill, 10));
        EXPECT_TRUE (sameColour (pixel (image, pillColumn, row - 9), plainFill));
        EXPECT_TRUE (sameColour (pixel (image, pillColumn, row + 9), plainFill));
    }
}

TEST_F (BarButtonTest, SyncIconShowsTheRecolouredNoteWhenOnAndTheClockWhenOff)
{
    auto button = makeButton();
    button->setBarStyle();
    button->getProperties().set ("role", "syncIcon");
    button->setNoteIcon();
    button->setToggleState (true, juce::dontSendNotification);

    // Toggled on, the bar look's text colour is light; the note takes it and loses its own dark fill.
    const juce::Rectangle<int> noteArea { 5, 5, 66, 20 };
    auto image = snapshot (*button);
    EXPECT_GT (countPixels (image, noteArea, lightText), 20);
    // 0xff231f20 is the note's own dark fill; no pixel of it may remain once the note takes the
    // text colour.
    EXPECT_EQ (countPixels (image, image.getBounds(), juce::Colour (0xff231f20)), 0);
    EXPECT_TRUE (sameColour (pixel (image, 30, 15), barFill)) << "no clock ring";

    // The note follows a later change of the text colour.
    button->setEnabled (false);
    image = snapshot (*button);
    EXPECT_GT (countPixels (image, noteArea, darkText), 20);
    EXPECT_EQ (countPixels (image, image.getBounds(), lightText), 0);

    // Toggled off: the clock.
    button->setEnabled (true);
    // Toggled off and made active, the sync button draws the clock in lightText; (36, 18) lies
    // inside the ring but off both hands.
    button->setToggleState (false, juce::dontSendNotification);
    button->setActive (true);
    image = snapshot (*button);
    EXPECT_TRUE (sameColour (pixel (image, 30, 15), lightText));
    EXPECT_TRUE (sameColour (pixel (image, 49, 15), lightText));
    EXPECT_TRUE (sameColour (pixel (image, 39, 11), lightText));
    EXPECT_TRUE (sameColour (pixel (image, 42, 16), lightText)) << "hand to the lower right";
    EXPECT_TRUE (sameColour (pixel (image, 36, 18), barFill)) << "inside the ring, off the hands";
}

TEST_F (BarButtonTest, SyncButtonWithoutIconPaintsOnlyItsFillWhenOn)
{
    auto button = makeButton();
    button->setCornerRadius (0.0f);
    button->setOutlined (true);
    button->getProperties().set ("role", "syncIcon");
    button->setToggleState (true, juce::dontSendNotification);

    const auto image = snapshot (*button);
    // With tolerance 0, all 80 × 30 = 2400 pixels must be exactly plainFill: no icon, and no
    // outline for the sync role.
    EXPECT_EQ (countPixels (image, image.getBounds(), plainFill, 0), 80 * 30);
}

// A second setNoteIcon after the note was recoloured brings a note in the SVG's own fill; it must
// still take the text colour, not stay dark.
TEST_F (BarButtonTest, ReplacedNoteIconIsRecolouredToo)
{
    auto button = makeButton();
    button->setBarStyle();
    button->getProperties().set ("role", "syncIcon");
    button->setNoteIcon();
    button->setToggleState (true, juce::dontSendNotification);
    // Painting once here recolours the first note, so the second setNoteIcon below replaces an
    // icon that was already recoloured.
    snapshot (*button);

    button->setNoteIcon();
    const auto image = snapshot (*button);
    EXPECT_GT (countPixels (image, { 5, 5, 66, 20 }, lightText), 20);
    EXPECT_EQ (countPixels (image, image.getBounds(), juce::Colour (0xff231f20)), 0);
}

//==============================================================================
TEST_F (BarButtonTest, PresetDisplayCentresItsTextDespiteIndentAndJustification)
{
    // Builds a 200 px panel button with square corners and renders it with the given indent,
    // justification and preset-display flag.
    const auto render = [this] (bool presetDisplay, int indent, int justification)
    {
        auto button = makeButton ("Warm Tape Echo", 200, 30);
        button->setPanelStyle();
        button->setCornerRadius (0.0f);
        button->setJustification (justification);
        button->textIndent = indent;
        if (presetDisplay)
            button->getProperties().set ("isPresetDisplay", true);
        return snapshot (*button);
    };

    const auto centred = render (false, 0, juce::Justification::centred);
    const auto display = render (true, 16, juce::Justification::centredLeft);

    // Centred text starts more than 20 px in, so the identical image below can only come from
    // centring that ignores the indent of 16 and the left justification.
    ASSERT_GT (firstInkColumn (centred, panelFill), 20);
    EXPECT_TRUE (zel::test::sameImage (display, centred));

    // Elsewhere the indent and the justification apply, the indent on both sides: left text starts
    // 1 px + indent in, right text ends 1 px + indent in.
    const auto left = firstInkColumn (render (false, 0, juce::Justification::centredLeft), panelFill);
    EXPECT_LE (left, 3);
    EXPECT_EQ (firstInkColumn (render (false, 16, juce::Justification::centredLeft), panelFill), left + 16);

    const auto right = lastInkColumn (render (false, 0, juce::Justification::centredRight), panelFill);
    EXPECT_GE (right, 196);
    EXPECT_EQ (lastInkColumn (render (false, 16, juce::Justification::centredRight), panelFill), right - 16);
}

TEST_F (BarButtonTest, PresetDisplayShortensTheNameNeverItsKeptEndAndReadsHebrewRightToLeft)
{
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    const auto longName = utf8 ("R\xc3\xa9verb\xc3\xa9ration lente et profonde pour tout le mix");
    const auto hebrew = utf8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"); // shin lamed vav final-mem
    // Each case gives the text, the end that must be kept when the name is shortened, and the
    // exact glyph text expected, or an empty string when only the start and end are checked.
    const struct
    {
        juce::String text, keptEnd, shown;
        const char* what;
    } cases[] = {
        { " Tape Echo * ", " * ", "TapeEcho*", "a short name and its marker" },
        { " " + longName + " * ", " * ", {}, "a long name keeps its marker" },
        { " " + longName + " ", " ", {}, "a long clean name" },
        { " " + hebrew + " * ", " * ", utf8 ("\xd7\x9d\xd7\x95\xd7\x9c\xd7\xa9*"), "Hebrew in reading order" },
        { " Tape Echo ", " * ", "TapeEcho", "an end the text does not have is not drawn" },
    };

    for (const auto& c : cases)
    {
        // 274 × 34 at 17 px makes the long French name too wide, so it must be shortened; the
        // short names fit.
        auto button = std::make_unique<BarButton> (c.text, zel::uiFontWithFallback (17.0f));
        button->setSize (274, 34);
        button->setBarStyle();
        button->setCornerRadius (0.0f);
        button->setLightText (true);
        button->getProperties().set ("isPresetDisplay", true);
        button->setKeptTextEnd (c.keptEnd);

        for (const auto scale : { 1.0f, 2.0f })
        {
            const auto drawn = zel::test::recordGlyphs (*button, scale);
            const auto shown = drawn.textIn (drawn.image.getBounds().toFloat());
            // Reducing by scale on the left and right means each glyph must stay at least one
            // logical pixel inside both sides, at either scale.
            const auto inside = drawn.image.getBounds().toFloat().reduced (scale, 0.0f);

            if (c.shown.isNotEmpty())
            {
                EXPECT_EQ (shown, c.shown) << c.what << " at " << scale;
            }
            else
            {
                // A shortened name ends in "..." followed by the kept end without spaces, and
                // still begins with its first word, so the cut falls between them.
                EXPECT_TRUE (shown.endsWith ("..." + c.keptEnd.removeCharacters (" ")))
                    << c.what << " at " << scale << ": " << shown;
                EXPECT_TRUE (shown.startsWith ("R" + utf8 ("\xc3\xa9") + "verb")) << c.what << ": " << shown;
            }

            for (const auto& glyph : drawn.glyphs)
                EXPECT_TRUE (inside.contains (glyph.bounds)) << c.what << " at " << scale;
        }

        // Only the long name with its marker is saved as a PNG, at scale 2.
        if (c.keptEnd == " * " && c.shown.isEmpty())
            zel::test::writeSnapshotPng (zel::test::snapshot (*button, 2.0f), "BarButton-long-preset-name", 2.0f);
    }
}

//==============================================================================
TEST_F (BarButtonTest, HoverFadeIsASmoothstepOver250Ms)
{
    auto probe = makeHoverProbe();
    EXPECT_FALSE (probe->isTimerRunning());

    probe->setHoverTarget (1.0f);
    EXPECT_TRUE (probe->isTimerRunning());
    // The fade timer runs at 16 ms and only while a fade is under way.
    EXPECT_EQ (probe->getTimerInterval(), 16);
    EXPECT_NEAR (hoverOf (*probe), 0.0f, 0.01f);

    clock.advance (50);
    tick (*probe);
    EXPECT_NEAR (hoverOf (*probe), 0.104f, 0.01f); // 0.2^2 * (3 - 0.4)

    clock.advance (75);
    tick (*probe);
    // At 125 ms, halfway, smoothstep gives exactly 0.5; the timer is still running.
    EXPECT_NEAR (hoverOf (*probe), 0.5f, 0.01f);
    EXPECT_TRUE (probe->isTimerRunning());

    clock.advance (125);
    tick (*probe);
    EXPECT_NEAR (hoverOf (*probe), 1.0f, 0.01f);
    // At 250 ms the fade is complete and the timer has stopped.
    EXPECT_FALSE (probe->isTimerRunning());
}

TEST_F (BarButtonTest, HoverTargetIsClamped)
{
    auto probe = makeHoverProbe();

    // A target of 2 fades to 1: halfway through it is at 0.5, not 1.
    probe->setHoverTarget (2.0f);
    clock.advance (125);
    tick (*probe);
    EXPECT_NEAR (hoverOf (*probe), 0.5f, 0.01f);

    clock.advance (125);
    tick (*probe);
    EXPECT_NEAR (hoverOf (*probe), 1.0f, 0.01f);

    // −1 clamps to 0, and the fade back down follows the same curve: 0.5 at 125 ms, 0 at 250 ms.
    probe->setHoverTarget (-1.0f);
    clock.advance (125);
    tick (*probe);
    EXPECT_NEAR (hoverOf (*probe), 0.5f, 0.01f);

    clock.advance (125);
    tick (*probe);
    EXPECT_NEAR (hoverOf (*probe), 0.0f, 0.01f);
    EXPECT_FALSE (probe->isTimerRunning());
}

TEST_F (BarButtonTest, NewTargetMidFadeStartsFromTheCurrentAmountAndTakes250MsAgain)
{
    auto probe = makeHoverProbe();
    probe->setHoverTarget (1.0f);
    clock.advance (125);
    tick (*probe);
    ASSERT_NEAR (hoverOf (*probe), 0.5f, 0.01f);

    // A new target starts a fresh 250 ms fade from the current 0.5. Without any advance, the tick
    // still reads 0.5.
    probe->setHoverTarget (0.0f);
    tick (*probe);
    EXPECT_NEAR (hoverOf (*probe), 0.5f, 0.01f) << "no jump";

    clock.advance (125);
    tick (*probe);
    // 125 ms in, smoothstep is 0.5, so the amount is 0.5 + (0 − 0.5) × 0.5 = 0.25.
    EXPECT_NEAR (hoverOf (*probe), 0.25f, 0.01f);

    // At 249 ms the new fade is not yet done; the timer stops only at the full 250 ms.
    clock.advance (124);
    tick (*probe);
    EXPECT_TRUE (probe->isTimerRunning());

    clock.advance (1);
    tick (*probe);
    EXPECT_NEAR (hoverOf (*probe), 0.0f, 0.01f);
    EXPECT_FALSE (probe->isTimerRunning());
}

TEST_F (BarButtonTest, MouseExitFadesOutUnlessTheMenuHoverLockHoldsIt)
{
    for (const bool locked : { false, true })
    {
        SCOPED_TRACE (locked ? "locked" : "unlocked");
        auto probe = makeHoverProbe();
        if (locked)
            probe->getProperties().set ("menuHoverLock", true);

        probe->mouseEnter (mouseEvent (*probe, {}));
        clock.advance (250);
        tick (*probe);
        ASSERT_NEAR (hoverOf (*probe), 1.0f, 0.01f);

        probe->mouseExit (mouseEvent (*probe, {}));
        clock.advance (250);
        tick (*probe);
        EXPECT_NEAR (hoverOf (*probe), locked ? 1.0f : 0.0f, 0.01f);
    }
}

//==============================================================================
class BarButtonPressTest : public BarButtonTest
{
protected:
    BarButtonPressTest()
    {
        // Built from the hover probe, so the press tests can also read the hover amount from the
        // centre pixel.
        button = makeHoverProbe();
        button->setVisible (true);
        button->onClick = [this] { ++clicks; };
    }

    void press (juce::ModifierKeys mods)
    {
        button->mouseDown (mouseEvent (*button, mods));
        // isDown is sampled after both the down and the up, so wentDown records whether the button
        // was ever in the down state during the press.
        wentDown = wentDown || button->isDown();
        button->mouseUp (mouseEvent (*button, mods));
        wentDown = wentDown || button->isDown();
    }

    std::unique_ptr<BarButton> button;
    int clicks = 0;
    bool wentDown = false;
};

TEST_F (BarButtonPressTest, LeftPressClicks)
{
    press (leftButton);
    EXPECT_EQ (clicks, 1);
    EXPECT_TRUE (wentDown);
}

TEST_F (BarButtonPressTest, RightPressGoesToItsOwnCallbackAndNeverClicks)
{
    int rightClicks = 0;
    // The callback gets the event itself, so it can check that the right button was the one
    // pressed.
    button->onRightClick = [&] (const juce::MouseEvent& e)
    {
        ++rightClicks;
        EXPECT_TRUE (e.mods.isRightButtonDown());
    };

    press (rightButton);
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (clicks, 0);
    // A right press never puts the button in the down state, yet it still lights the hover fully.
    EXPECT_FALSE (wentDown);

    clock.advance (250);
    tick (*button);
    EXPECT_NEAR (hoverOf (*button), 1.0f, 0.01f);

    // The swallowed release leaves the next left press working.
    press (leftButton);
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (rightClicks, 1);
}

TEST_F (BarButtonPressTest, RightPressWithoutCallbackOnlyLightsTheHover)
{
    press (rightButton);
    EXPECT_EQ (clicks, 0);
    EXPECT_FALSE (wentDown);

    clock.advance (250);
    tick (*button);
    EXPECT_NEAR (hoverOf (*button), 1.0f, 0.01f);
}

TEST_F (BarButtonPressTest, NoKeyClicksTheButton)
{
    // keyPressed returns false for Return and Space, so the keys go on to other handlers and no
    // click happens.
    EXPECT_FALSE (button->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (button->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (clicks, 0);
}

// A button that clicks on mouse-down may be deleted by its own click; the press must not touch it
// afterwards (a memory checker, sanitizer or valgrind, shows the fault here).
TEST_F (BarButtonPressTest, ButtonDeletedByItsMouseDownClickIsLeftAlone)
{
    // Clicking on mouse-down lets onClick reset the unique_ptr while mouseDown is still running.
    button->setTriggeredOnMouseDown (true);
    button->onClick = [this] { button.reset(); };

    // The raw pointer is taken first because the unique_ptr is null after the click; the test
    // passes only if mouseDown no longer uses the button once onClick returns.
    auto* raw = button.get();
    raw->mouseDown (mouseEvent (*raw, leftButton));
    EXPECT_TRUE (button == nullptr);
}

//==============================================================================
TEST_F (BarButtonTest, SnapshotsOfSampleButtons)
{
    struct Row : juce::Component
    {
        // A dark background behind the buttons, so transparent corners and edges show up in the
        // saved images.
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff202020)); }
    };

    Row row;
    std::vector<std::unique_ptr<BarButton>> buttons;

    const auto add = [&] (const juce::String& text, std::function<void (BarButton&)> setUp)
    {
        auto button = std::make_unique<BarButton> (text, font());
        // Each button is 80 px wide at a pitch of 88 px, starting 8 px in; the bounds come from
        // the number of buttons already added.
        button->setBounds (8 + (int) buttons.size() * 88, 8, 80, 30);
        setUp (*button);
        row.addAndMakeVisible (*button);
        buttons.push_back (std::move (button));
    };

    add ("Plain", [] (BarButton&) {});
    add ("Hovered", [this] (BarButton& b) { settleHover (b, 1.0f); });
    add ("Bar",
         [] (BarButton& b)
         {
             b.setBarStyle();
             b.setActive (true);
         });
    add ("Panel",
         [] (BarButton& b)
         {
             b.setPanelStyle();
             b.setHoverFill();
         });
    add ({},
         [] (BarButton& b)
         {
             b.setPanelStyle();
             b.getProperties().set ("role", "styleIcon");
             b.getProperties().set ("styleIndex", 1);
             b.getProperties().set ("modeARGB", (int) 0xff3fa9f5);
         });
    add ({},
         [] (BarButton& b)
         {
             b.setBarStyle();
             b.getProperties().set ("role", "syncIcon");
             b.setNoteIcon();
             b.setToggleState (true, juce::dontSendNotification);
         });
    add ({},
         [] (BarButton& b)
         {
             b.setBarStyle();
             b.getProperties().set ("role", "syncIcon");
         });
    add ("Outlined",
         [] (BarButton& b)
         {
             b.setPanelStyle();
             b.setCustomColours (juce::Colour (0xffe6e7e8), darkText);
             b.setOutlined (true);
         });

    // Eight buttons give a row 8 + 8 × 88 = 712 px wide and 46 px tall: 8 px of margin above and
    // below each 30 px button.
    row.setSize (8 + (int) buttons.size() * 88, 46);

    for (const auto scale : { 1.0f, 2.0f })
    {
        const auto image = snapshot (row, scale);
        // The snapshot width scales with the row: 712 at scale 1 and 1424 at scale 2.
        EXPECT_EQ (image.getWidth(), juce::roundToInt ((float) row.getWidth() * scale));
        const auto file = zel::test::writeSnapshotPng (image, "BarButton_row", scale);
        EXPECT_TRUE (file.existsAsFile());
    }
}
} // namespace
