/*
 * Tests ZelSvgIcon, which draws SVG data fitted inside an inset and paints the artwork ink in the
 * icon colour. With split on, it moves the third top-level element onto an overlay drawn at the
 * opacity a provider returns. The provider is polled on a timer that runs only while one is set. A
 * plain left press reports its time through onClick. Most checks draw the four-square fixture and
 * sample square centres from snapshots.
 */
#include "ui/widgets/ZelSvgIcon.h"

#include "support/UiTestSupport.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using zel::test::nearlySameColour;
using zel::test::pixel;

// Four 10 x 10 squares side by side: artwork dark, artwork grey, artwork dark (the third
// top-level element: the overlay) and blue, which no recolouring touches.
const char* const fourSquares = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 10">
  <rect x="0" y="0" width="10" height="10" fill="#231f20"/>
  <rect x="10" y="0" width="10" height="10" fill="#2d2d2d"/>
  <rect x="20" y="0" width="10" height="10" fill="#231f20"/>
  <rect x="30" y="0" width="10" height="10" fill="#0000ff"/>
</svg>)";

// The colour the dark squares take before setColour is called.
const juce::Colour defaultIconColour { 0xff1c1c1c };
const juce::Colour blue { 0xff0000ff };

/** An 80 x 20 icon without inset: square i of the fixture covers x 20 i .. 20 i + 20. */
struct SquaresIcon
{
    explicit SquaresIcon (bool split)
    {
        icon.setSize (80, 20);
        // split chooses whether the third element moves onto the overlay.
        icon.setSvg (fourSquares, (int) std::strlen (fourSquares), split);
    }

    /** The colour painted at the centre of square i. */
    juce::Colour square (int i) { return pixel (zel::test::snapshot (icon), 10 + 20 * i, 10); }

    // Installs a provider that returns the given opacity, and ticks once so the icon reads it.
    void showOverlayAt (float opacity)
    {
        icon.setOpacityProvider ([opacity] { return opacity; });
        zel::test::tick (icon);
    }

    zel::ZelSvgIcon icon { 0 };
};

// Builds a single-click press at (5, 5) stamped with the current time, for calling mouseDown
// directly.
juce::MouseEvent pressWith (juce::Component& component, juce::ModifierKeys mods)
{
    const juce::Point<float> position (5.0f, 5.0f);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                             now, position, now, 1, false);
}

TEST (ZelSvgIcon, ArtworkColoursTakeTheIconColourAndSetColourReplacesIt)
{
    SquaresIcon squares (false);

    // Both dark fills, #231f20 and #2d2d2d, take the icon colour, and the blue fill keeps its own.
    for (int i : { 0, 1, 2 })
        EXPECT_TRUE (nearlySameColour (squares.square (i), defaultIconColour)) << "square " << i;
    EXPECT_TRUE (nearlySameColour (squares.square (3), blue));

    // Each new colour replaces the one set before it.
    for (auto colour : { juce::Colour (0xffe02020), juce::Colour (0xff20c040) })
    {
        squares.icon.setColour (colour);

        for (int i : { 0, 1, 2 })
            EXPECT_TRUE (nearlySameColour (squares.square (i), colour)) << "square " << i;
        EXPECT_TRUE (nearlySameColour (squares.square (3), blue));
    }
}

TEST (ZelSvgIcon, SplitPutsTheThirdElementOnTheOverlayAtTheProvidedOpacity)
{
    SquaresIcon squares (true);
    const juce::Colour red (0xffe02020);
    squares.icon.setColour (red);

    // With split on, square 2 is left out of the base, so it stays empty until a provider is
    // polled.
    EXPECT_EQ (squares.square (2).getAlpha(), 0) << "no overlay before a provider gives an opacity";
    EXPECT_TRUE (nearlySameColour (squares.square (0), red));
    EXPECT_TRUE (nearlySameColour (squares.square (1), red));
    EXPECT_TRUE (nearlySameColour (squares.square (3), blue));

    squares.showOverlayAt (1.0f);
    EXPECT_TRUE (nearlySameColour (squares.square (2), red)) << "the overlay lines up with the base and is recoloured";
    EXPECT_TRUE (nearlySameColour (squares.square (1), red)) << "the overlay draws only its own element";
    EXPECT_TRUE (nearlySameColour (squares.square (3), blue));

    squares.showOverlayAt (0.5f);
    // Half opacity gives about 0.5 * 255, with 2 allowed for rounding.
    EXPECT_NEAR (squares.square (2).getAlpha(), 128, 2);

    squares.showOverlayAt (0.0f);
    EXPECT_EQ (squares.square (2).getAlpha(), 0);
}

TEST (ZelSvgIcon, DataThatIsNotSvgGivesABaseOnlyOrNothing)
{
    // An image: drawn as it is, with no overlay even at full overlay opacity.
    juce::Image green (juce::Image::ARGB, 4, 4, true);
    green.clear (green.getBounds(), juce::Colour (0xff10c010));
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (green, png));

    zel::ZelSvgIcon icon (0);
    icon.setSize (20, 20);
    // PNG bytes are passed where SVG is expected. They are drawn as the base and never split.
    icon.setSvg (static_cast<const char*> (png.getData()), (int) png.getDataSize(), true);
    icon.setOpacityProvider ([] { return 1.0f; });
    zel::test::tick (icon);
    EXPECT_TRUE (nearlySameColour (pixel (zel::test::snapshot (icon), 10, 10), juce::Colour (0xff10c010)));

    // XML that is not SVG, and no data at all: nothing to draw.
    const char* notSvg = "<html><rect/><rect/><rect/></html>";

    // Covers XML that is not SVG, a null pointer, and valid SVG passed with a size of 0.
    for (auto [data, size] : { std::pair { notSvg, (int) std::strlen (notSvg) }, std::pair { (const char*) nullptr, 0 },
                               std::pair { fourSquares, 0 } })
    {
        icon.setSvg (data, size, true);
        EXPECT_EQ (pixel (zel::test::snapshot (icon), 10, 10).getAlpha(), 0) << size;
    }
}

TEST (ZelSvgIcon, DrawingIsCentredInTheInsetAreaKeepingItsProportions)
{
    // Inset 5 takes 5 from each side of the 100 x 40 icon. The scale 2.25 is the smaller of 90 /
    // 40 and 30 / 10, so x runs from 5 to 95 and the probes sit on either side of each edge.
    zel::ZelSvgIcon icon (5);
    icon.setSize (100, 40);
    icon.setSvg (fourSquares, (int) std::strlen (fourSquares), false);
    const auto image = zel::test::snapshot (icon);

    // 40 x 10 fitted into 90 x 30 is 90 x 22.5, from y = 8.75.
    EXPECT_EQ (pixel (image, 3, 20).getAlpha(), 0);
    EXPECT_TRUE (nearlySameColour (pixel (image, 6, 20), defaultIconColour));
    EXPECT_TRUE (nearlySameColour (pixel (image, 93, 20), blue));
    EXPECT_EQ (pixel (image, 97, 20).getAlpha(), 0);
    EXPECT_EQ (pixel (image, 50, 7).getAlpha(), 0);
    EXPECT_TRUE (nearlySameColour (pixel (image, 50, 10), defaultIconColour));
    EXPECT_EQ (pixel (image, 50, 32).getAlpha(), 0);
}

TEST (ZelSvgIcon, OpacityProviderIsPolledOnlyWhileSetAndBadValuesAreIgnored)
{
    SquaresIcon squares (true);
    int repaints = 0;
    squares.icon.setVisible (true);
    // The counter installed as the cached image adds to repaints on each repaint the icon asks
    // for, which shows whether a tick changed anything.
    squares.icon.setCachedComponentImage (new zel::test::RepaintCounter (repaints));

    float provided = 0.6f;
    // Setting a provider starts the polling timer at once.
    squares.icon.setOpacityProvider ([&provided] { return provided; });
    EXPECT_TRUE (squares.icon.isTimerRunning());

    struct Step
    {
        float value;
        bool repaints;
        int overlayAlpha;
    };

    // 0.6 of 255 is 153. An unchanged value does not repaint, and negative or NaN values are
    // skipped so the last good opacity stays, until 0 hides the overlay again.
    const Step steps[] = {
        { 0.6f, true, 153 },
        { 0.6f, false, 153 }, // unchanged
        { -0.2f, false, 153 }, // negative: ignored
        { std::numeric_limits<float>::quiet_NaN(), false, 153 },
        { 0.0f, true, 0 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.value);
        provided = step.value;
        repaints = 0;
        zel::test::tick (squares.icon);
        EXPECT_EQ (repaints > 0, step.repaints);
        EXPECT_NEAR (squares.square (2).getAlpha(), step.overlayAlpha, 2);
    }

    squares.icon.setOpacityProvider (nullptr);
    EXPECT_FALSE (squares.icon.isTimerRunning());
}

TEST (ZelSvgIcon, OnlyAPlainLeftPressClicks)
{
    zel::ZelSvgIcon icon (0);
    icon.setSize (20, 20);
    bool clicksSelf = true, clicksChildren = true;
    icon.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    EXPECT_FALSE (clicksSelf || clicksChildren) << "the owner turns clicks on";

    // With no onClick set, a press must do nothing.
    icon.mouseDown (pressWith (icon, juce::ModifierKeys::leftButtonModifier)); // no onClick: nothing happens

    std::vector<double> clicks;
    icon.onClick = [&clicks] (double ms) { clicks.push_back (ms); };

    using M = juce::ModifierKeys;
    const std::pair<int, bool> presses[] = {
        { M::leftButtonModifier, true },
        { M::leftButtonModifier | M::shiftModifier, false },
        { M::leftButtonModifier | M::ctrlModifier, false },
        { M::leftButtonModifier | M::altModifier, false },
        { M::rightButtonModifier, false },
        { M::middleButtonModifier, false },
    };

    // Any modifier, or a right or middle button, cancels the click, while a plain left press calls
    // onClick once.
    for (const auto& [flags, shouldClick] : presses)
    {
        SCOPED_TRACE (flags);
        clicks.clear();
        const double before = juce::Time::getMillisecondCounterHiRes();
        icon.mouseDown (pressWith (icon, M (flags)));
        const double after = juce::Time::getMillisecondCounterHiRes();

        ASSERT_EQ (clicks.size(), shouldClick ? 1u : 0u);
        if (shouldClick)
        {
            // The time onClick receives must lie between readings of the high-resolution
            // millisecond counter taken around the press.
            EXPECT_GE (clicks.front(), before);
            EXPECT_LE (clicks.front(), after);
        }
    }
}

TEST (ZelSvgIcon, EmbeddedLogoSplitsIntoBaseAndOverlay)
{
    zel::ZelSvgIcon icon (0);
    icon.setSize (96, 32);
    icon.setSvg (BinaryData::ZEL_LOGO_CLEAN_svg, BinaryData::ZEL_LOGO_CLEAN_svgSize, true);

    // Counts only pixels more than half opaque, so faint antialiased edges do not decide the
    // comparison.
    const auto countOpaque = [] (const juce::Image& image)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += pixel (image, x, y).getAlpha() > 128 ? 1 : 0;
        return count;
    };

    const int baseOnly = countOpaque (zel::test::snapshot (icon));
    icon.setOpacityProvider ([] { return 1.0f; });
    zel::test::tick (icon);
    const int withOverlay = countOpaque (zel::test::snapshot (icon));

    EXPECT_GT (baseOnly, 0);
    // The overlay element must add visible pixels that the base alone lacks.
    EXPECT_GT (withOverlay, baseOnly);
}

TEST (ZelSvgIcon, WritesSnapshots)
{
    // Inset 2 with half overlay opacity, written at scales 1 and 2 next to the squares fixture.
    zel::ZelSvgIcon logo (2);
    logo.setSize (100, 36);
    logo.setSvg (BinaryData::ZEL_LOGO_CLEAN_svg, BinaryData::ZEL_LOGO_CLEAN_svgSize, true);
    logo.setColour (juce::Colour (0xffd366ac));
    logo.setOpacityProvider ([] { return 0.5f; });
    zel::test::tick (logo);

    SquaresIcon squares (true);
    squares.showOverlayAt (0.5f);

    for (float scale : { 1.0f, 2.0f })
    {
        EXPECT_TRUE (
            zel::test::writeSnapshotPng (zel::test::snapshot (logo, scale), "ZelSvgIcon_logo", scale).existsAsFile());
        EXPECT_TRUE (
            zel::test::writeSnapshotPng (zel::test::snapshot (squares.icon, scale), "ZelSvgIcon_squares", scale)
                .existsAsFile());
    }
}
} // namespace
