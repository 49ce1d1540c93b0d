/*
 * Checks the card look: the fixed values of the default and accent CardStyle, where paintCard puts
 * its fill gradient, outline and highlight and shade bands, where drawCardShadow places its
 * shadow, the shared shadow image cache, and stackBlur. Each test paints into an off-screen image
 * and checks chosen pixels against a tolerance. bareStyle makes every part transparent, so only
 * what a test switches on shows. brightenedBy and darkenedBy recompute the expected accent colours
 * channel by channel, truncating as the assertions need.
 */
#include "ui/lookandfeel/CardPainter.h"
#include "support/UiTestSupport.h"
#include "ui/lookandfeel/StackBlur.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::nearlySameColour;
using zel::test::paintInto;
using zel::test::pixel;

/** A card with no shadows, highlight or shade: only what a test switches on shows. */
zel::CardStyle bareStyle()
{
    zel::CardStyle style;
    style.fillTop = juce::Colours::transparentBlack;
    style.fillBottom = juce::Colours::transparentBlack;
    style.outline = juce::Colours::transparentBlack;
    style.topHighlight = juce::Colours::transparentBlack;
    style.bottomShade = juce::Colours::transparentBlack;
    style.cornerRadius = 12.0f;
    style.outlineThickness = 1.0f;
    return style;
}

// The integer part of each channel under the brighten / darken ratio k = 1 / (1 + amount).
juce::Colour brightenedBy (juce::Colour c, float amount, juce::uint8 alpha)
{
    // Brightening shrinks each channel's distance from 255 by k; darkening scales the channel
    // itself by k. For example, 0x3a darkened by 0.24 gives int (58 x 0.80645) = 46.
    const auto k = 1.0f / (1.0f + amount);
    const auto channel = [k] (juce::uint8 v) { return (juce::uint8) (int) (255.0f - (255.0f - (float) v) * k); };
    return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), alpha);
}

juce::Colour darkenedBy (juce::Colour c, float amount, juce::uint8 alpha)
{
    const auto k = 1.0f / (1.0f + amount);
    const auto channel = [k] (juce::uint8 v) { return (juce::uint8) (int) ((float) v * k); };
    return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), alpha);
}

TEST (CardStyle, DefaultStyleHoldsTheFixedLook)
{
    const auto s = zel::defaultCardStyle();
    EXPECT_EQ (s.shadow1Colour.getARGB(), 0x7a000000u);
    EXPECT_EQ (s.shadow1Blur, 52);
    EXPECT_FLOAT_EQ (s.shadow1Spread, 8.0f);
    EXPECT_FLOAT_EQ (s.shadow1OffsetY, 16.0f);
    EXPECT_EQ (s.shadow2Colour.getARGB(), 0x3b000000u);
    EXPECT_EQ (s.shadow2Blur, 32);
    EXPECT_FLOAT_EQ (s.shadow2Spread, 4.0f);
    EXPECT_FLOAT_EQ (s.shadow2OffsetY, 5.0f);
    EXPECT_EQ (s.fillTop.getARGB(), 0xde0f0f12u);
    EXPECT_EQ (s.fillBottom.getARGB(), 0xd1030305u);
    EXPECT_EQ (s.outline.getARGB(), 0x33ffffffu);
    EXPECT_EQ (s.topHighlight.getARGB(), 0x1affffffu);
    EXPECT_EQ (s.bottomShade.getARGB(), 0x3d000000u);
    EXPECT_FLOAT_EQ (s.cornerRadius, 18.0f);
    EXPECT_FLOAT_EQ (s.outlineThickness, 1.0f);
}

TEST (CardStyle, AccentStyleBrightensAndDarkensTheAccent)
{
    // Pins the two reciprocals used with 0.24 and 0.16, since truncation depends on their exact
    // float values.
    EXPECT_FLOAT_EQ (1.0f / 1.24f, 0.80645162f);
    EXPECT_FLOAT_EQ (1.0f / 1.16f, 0.86206901f);

    // The half-alpha accent shows that each output alpha is fixed whatever the accent's alpha;
    // black shows that brightening starts from zero channels.
    for (const auto accent : { juce::Colour (0xff3a7bd5), juce::Colour (0x80ff0001), juce::Colour (0xff000000) })
    {
        SCOPED_TRACE (accent.toString().toStdString());
        const auto s = zel::accentCardStyle (accent);
        EXPECT_EQ (s.shadow1Colour.getARGB(), 0x4c000000u);
        EXPECT_EQ (s.shadow1Blur, 36);
        EXPECT_FLOAT_EQ (s.shadow1Spread, 5.0f);
        EXPECT_FLOAT_EQ (s.shadow1OffsetY, 10.0f);
        EXPECT_EQ (s.shadow2Colour, brightenedBy (accent, 0.24f, 0x24));
        EXPECT_EQ (s.shadow2Blur, 24);
        EXPECT_FLOAT_EQ (s.shadow2Spread, 2.0f);
        EXPECT_FLOAT_EQ (s.shadow2OffsetY, 2.0f);
        EXPECT_EQ (s.fillTop, brightenedBy (accent, 0.16f, 0xe6));
        EXPECT_EQ (s.fillBottom, darkenedBy (accent, 0.24f, 0xd6));
        EXPECT_EQ (s.outline.getARGB(), 0x2effffffu);
        EXPECT_EQ (s.topHighlight.getARGB(), 0x08ffffffu);
        EXPECT_EQ (s.bottomShade.getARGB(), 0x2e000000u);
        EXPECT_FLOAT_EQ (s.cornerRadius, 18.0f);
        EXPECT_FLOAT_EQ (s.outlineThickness, 1.0f);
    }

    // A worked value: red 0x3a brightened by 0.24 is int (255 - 197 * 0.80645162) = 96.
    EXPECT_EQ (zel::accentCardStyle (juce::Colour (0xff3a7bd5)).shadow2Colour.getRed(), 96);
}

TEST (CardPainter, FillOutlineHighlightAndShadeLandWhereTheyShould)
{
    // Card (20, 20, 160, 100): highlight band 21.5..67.5, shade band 66.5..118.5.
    auto gradient = bareStyle();
    gradient.fillTop = juce::Colour (0xffff0000);
    gradient.fillBottom = juce::Colour (0xff0000ff);
    gradient.outline = juce::Colour (0xff00ff00);

    const auto area = juce::Rectangle<float> (20.0f, 20.0f, 160.0f, 100.0f);
    // The gradient runs from red at the top edge to blue at the bottom, so at y = 70.5 it is about
    // halfway, near 0x7f0080.
    const auto image = paintInto (200, 140, [&] (juce::Graphics& g) { zel::paintCard (g, area, gradient); });

    EXPECT_EQ (pixel (image, 10, 10).getAlpha(), 0) << "nothing outside the card";
    // With a corner radius of 12, the pixel at (21, 21) lies outside the rounded corner.
    EXPECT_EQ (pixel (image, 21, 21).getAlpha(), 0) << "rounded corner";
    EXPECT_TRUE (nearlySameColour (pixel (image, 100, 22), juce::Colour (0xffff0000), 12));
    EXPECT_TRUE (nearlySameColour (pixel (image, 100, 117), juce::Colour (0xff0000ff), 12));
    EXPECT_TRUE (nearlySameColour (pixel (image, 100, 70), juce::Colour (0xff7f0080), 4));
    EXPECT_TRUE (nearlySameColour (pixel (image, 20, 70), juce::Colour (0xff00ff00)));
    EXPECT_TRUE (nearlySameColour (pixel (image, 179, 70), juce::Colour (0xff00ff00)));
    EXPECT_TRUE (nearlySameColour (pixel (image, 100, 20), juce::Colour (0xff00ff00)));
    EXPECT_TRUE (nearlySameColour (pixel (image, 100, 119), juce::Colour (0xff00ff00)));

    auto bands = bareStyle();
    bands.fillTop = bands.fillBottom = juce::Colour (0xff808080);
    bands.topHighlight = juce::Colours::white;
    bands.bottomShade = juce::Colours::black;
    const auto banded = paintInto (200, 140, [&] (juce::Graphics& g) { zel::paintCard (g, area, bands); });

    // The highlight first lifts the grey 128 toward 255, and the shade then scales the result
    // toward black. For example, at y = 90 the highlight is 0 and the shade is 24 / 52, giving
    // round (128 x 0.538) = 69.
    const auto expectedGrey = [] (float highlight, float shade)
    {
        const auto lit = 128.0f + (255.0f - 128.0f) * highlight;
        const auto v = juce::roundToInt (lit * (1.0f - shade));
        return juce::Colour ((juce::uint8) v, (juce::uint8) v, (juce::uint8) v);
    };

    // The highlight falls linearly from 1 at 21.5 to 0 at 67.5; the shade rises from 0 at 66.5 to
    // 1 at 118.5. Both are clamped.
    const auto highlightAt = [] (int y)
    { return juce::jlimit (0.0f, 1.0f, 1.0f - ((float) y + 0.5f - 21.5f) / 46.0f); };
    const auto shadeAt = [] (int y) { return juce::jlimit (0.0f, 1.0f, ((float) y + 0.5f - 66.5f) / 52.0f); };

    for (const int y : { 23, 40, 60, 67, 90, 110 })
    {
        SCOPED_TRACE (y);
        EXPECT_TRUE (nearlySameColour (pixel (banded, 100, y), expectedGrey (highlightAt (y), shadeAt (y)), 4));
    }

    // The bands keep 1.5 px off the sides.
    EXPECT_TRUE (nearlySameColour (pixel (banded, 20, 45), juce::Colour (0xff808080), 1));
}

TEST (CardPainter, NarrowCardDrawsFillAndOutlineButNoBands)
{
    auto style = bareStyle();
    style.fillTop = style.fillBottom = juce::Colour (0xff808080);
    style.outline = juce::Colour (0xff00ff00);
    style.topHighlight = juce::Colours::white;
    style.bottomShade = juce::Colour (0xffff0000);

    // A card only 2 px wide: its fill and outline must show, but no pixel anywhere may carry the
    // white highlight (high red and blue) or the red shade.
    const auto image = paintInto (20, 60,
                                  [&] (juce::Graphics& g)
                                  { zel::paintCard (g, juce::Rectangle<float> (10.0f, 10.0f, 2.0f, 40.0f), style); });

    EXPECT_GT (pixel (image, 10, 30).getAlpha(), 200);
    EXPECT_GT (pixel (image, 10, 30).getGreen(), pixel (image, 10, 30).getRed()) << "outline shows";

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = pixel (image, x, y);
            EXPECT_FALSE (c.getRed() > 200 && c.getBlue() > 200) << "highlight at " << x << "," << y;
            EXPECT_FALSE (c.getRed() > 200 && c.getGreen() < 50) << "shade at " << x << "," << y;
        }
}

TEST (CardPainter, ShadowTakesItsColourFromTheCurrentBrush)
{
    auto style = bareStyle();
    style.shadow1Colour = juce::Colour (0xff00ff00);
    style.shadow1Blur = 4;

    const auto image = paintInto (100, 100,
                                  [&] (juce::Graphics& g)
                                  {
                                      g.setColour (juce::Colours::blue);
                                      zel::paintCard (g, juce::Rectangle<float> (20.0f, 20.0f, 60.0f, 60.0f), style);
                                  });

    // The fill is transparent, so the pixel at the card's centre shows the context's blue rather
    // than the green set as the shadow colour.
    EXPECT_TRUE (nearlySameColour (pixel (image, 50, 50), juce::Colours::blue));
}

// The alpha-weighted centre of an image.
juce::Point<double> alphaCentroid (const juce::Image& image)
{
    double sum = 0.0, sx = 0.0, sy = 0.0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto a = (double) image.getPixelAt (x, y).getAlpha();
            sum += a;
            sx += a * (x + 0.5);
            sy += a * (y + 0.5);
        }

    return { sx / sum, sy / sum };
}

TEST (CardPainter, ShadowSitsUnderItsShapeShiftedByTheOffset)
{
    struct Case
    {
        int blur;
        float spread;
        float offsetY;
    };

    // Blurs below 2 are made with a blur of 2; the shadow must still be centred.
    for (const auto c :
         { Case { 0, 0.0f, 0.0f }, Case { 1, 3.0f, 0.0f }, Case { 4, 0.0f, 7.0f }, Case { 10, 3.0f, 5.0f } })
    {
        SCOPED_TRACE (c.blur);
        const auto image =
            paintInto (140, 140,
                       [&] (juce::Graphics& g)
                       {
                           // The box's centre is (70, 70), so the shadow's centroid must land
                           // within half a pixel of (70, 70 + offsetY), with solid alpha there.
                           zel::drawCardShadow (g, juce::Rectangle<float> (50.0f, 50.0f, 40.0f, 40.0f), 6.0f,
                                                juce::Colour (0x80000000), c.blur, c.spread, c.offsetY);
                       });
        const auto centre = alphaCentroid (image);
        EXPECT_NEAR (centre.x, 70.0, 0.5);
        EXPECT_NEAR (centre.y, 70.0 + c.offsetY, 0.5);
        EXPECT_GT (pixel (image, 70, 70 + (int) c.offsetY).getAlpha(), 0x70);
    }
}

TEST (ShadowImageCache, SharesImagesPerKeyAndSkipsClearShadows)
{
    // Odd sizes and radii that no other test paints, so the cache starts without them.
    auto oneShadow = bareStyle();
    oneShadow.cornerRadius = 7.31f;
    oneShadow.shadow2Colour = juce::Colour (0x40000000);
    oneShadow.shadow2Blur = 6;

    auto paint = [] (const zel::CardStyle& style, float x, float width)
    {
        paintInto (300, 120,
                   [&] (juce::Graphics& g)
                   { zel::paintCard (g, juce::Rectangle<float> (x, 10.0f, width, 61.0f), style); });
    };

    auto before = zel::shadowCacheSize();
    paint (oneShadow, 10.0f, 137.0f);
    // bareStyle leaves shadow1 transparent, so only shadow2 adds an image.
    EXPECT_EQ (zel::shadowCacheSize(), before + 1) << "a clear shadow makes no image";

    paint (oneShadow, 40.0f, 137.0f);
    EXPECT_EQ (zel::shadowCacheSize(), before + 1) << "the same size elsewhere shares the image";

    paint (oneShadow, 10.0f, 138.0f);
    EXPECT_EQ (zel::shadowCacheSize(), before + 2) << "1 px wider needs a new image";

    auto twoShadows = zel::defaultCardStyle();
    twoShadows.cornerRadius = 9.77f;
    before = zel::shadowCacheSize();
    paint (twoShadows, 10.0f, 141.0f);
    paint (twoShadows, 12.0f, 141.0f);
    // The default style has two visible shadows, so each new card size adds two images.
    EXPECT_EQ (zel::shadowCacheSize(), before + 2);
    paint (twoShadows, 12.0f, 142.0f);
    EXPECT_EQ (zel::shadowCacheSize(), before + 4);

    const auto a = zel::shadowImageFor (137, 61, 7.31f, juce::Colour (0x40000000), 6);
    const auto b = zel::shadowImageFor (137, 61, 7.31f, juce::Colour (0x40000000), 6);
    // Equal keys give the same pixel data, not merely equal pixels.
    EXPECT_EQ (a.getPixelData(), b.getPixelData());
    // For blur 6 the expected width is 137 + 36 = 173.
    EXPECT_EQ (a.getWidth(), 137 + 2 * (2 * 6 + 6));
}

juce::Image singleChannelRow (std::initializer_list<int> values)
{
    // One row of single-channel bytes, written directly so the blur sees exactly these values.
    juce::Image image (juce::Image::SingleChannel, (int) values.size(), 1, true);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    int x = 0;

    for (const auto v : values)
        *data.getPixelPointer (x++, 0) = (juce::uint8) v;

    return image;
}

int channelAt (const juce::Image& image, int x, int y, int channel = 0)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    // Reads one raw byte of the pixel; channel is an index into that pixel's bytes.
    return data.getPixelPointer (x, y)[channel];
}

TEST (StackBlur, SinglePixelSpreadsAsATriangleOnBothAxes)
{
    constexpr int size = 21, centre = 10, radius = 3;
    juce::Image image (juce::Image::ARGB, size, size, true);
    image.setPixelAt (centre, centre, juce::Colours::white);

    zel::stackBlur (image, radius);

    const auto weight = [] (int d) { return d > radius ? 0.0 : (double) (radius + 1 - d); };
    // Each axis weights distance d by 4 - d over 16, so the centre is expected at 255 x 16 / 256,
    // about 16.
    const auto norm = (double) ((radius + 1) * (radius + 1));
    double total = 0.0;

    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const auto alpha = channelAt (image, x, y, 3);
            total += alpha;
            const auto expected =
                255.0 * weight (std::abs (x - centre)) * weight (std::abs (y - centre)) / (norm * norm);
            EXPECT_NEAR (alpha, expected, 2.0) << x << "," << y;
            // The result must be exactly symmetric across both axes through the centre.
            EXPECT_EQ (alpha, channelAt (image, 2 * centre - x, y, 3));
            EXPECT_EQ (alpha, channelAt (image, x, 2 * centre - y, 3));
            EXPECT_EQ (channelAt (image, x, y, 0), alpha) << "premultiplied white stays white";
        }

    // Each pass may floor away under one step per pixel it writes: 7 in the row, 49 in the square.
    EXPECT_NEAR (total, 255.0, 7.0 + 49.0);
}

TEST (StackBlur, EdgesRepeatTheEdgePixel)
{
    // Radius 2 weights 1 2 3 2 1 over 9: the left pixel sees itself three times (weights 1 + 2 + 3).
    auto row = singleChannelRow ({ 255, 0, 0, 0, 0, 0, 0, 90 });
    zel::stackBlur (row, 2);
    EXPECT_NEAR (channelAt (row, 0, 0), 255 * 6 / 9, 1);
    // Pixel 1 gets 255 from its left neighbour (weight 2) and from the repeated edge (weight 1): 3
    // / 9, or 85. Pixel 2 sees only weight 1: 28.
    EXPECT_NEAR (channelAt (row, 1, 0), 255 * 3 / 9, 1);
    EXPECT_NEAR (channelAt (row, 2, 0), 255 * 1 / 9, 1);
    EXPECT_EQ (channelAt (row, 4, 0), 0);
    // The right edge repeats 90 in the same way: 6 / 9, or 60.
    EXPECT_NEAR (channelAt (row, 7, 0), 90 * 6 / 9, 1);

    // A flat image stays flat, even with a radius wider than the image.
    juce::Image flat (juce::Image::RGB, 8, 5, false);
    flat.clear (flat.getBounds(), juce::Colour (0xffc81e64));
    zel::stackBlur (flat, 6);

    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ (flat.getPixelAt (x, y), juce::Colour (0xffc81e64)) << x << "," << y;
}

TEST (StackBlur, RadiusBelowOneLeavesTheImage)
{
    auto row = singleChannelRow ({ 255, 0, 0, 40 });
    // A radius of 0 must leave every byte as it was.
    zel::stackBlur (row, 0);
    EXPECT_EQ (channelAt (row, 0, 0), 255);
    EXPECT_EQ (channelAt (row, 1, 0), 0);
}

TEST (CardPainter, WritesSnapshots)
{
    for (const auto scale : { 1, 2 })
    {
        const auto image = paintInto (
            260 * scale, 160 * scale,
            [&] (juce::Graphics& g)
            {
                // The scale transform draws the same cards at double resolution for the 2x
                // snapshot; the black context colour is set before either card is painted.
                g.addTransform (juce::AffineTransform::scale ((float) scale));
                g.setColour (juce::Colours::black);
                zel::paintCard (g, { 20.0f, 20.0f, 100.0f, 120.0f }, zel::defaultCardStyle());
                auto accent = zel::accentCardStyle (juce::Colour (0xff3a7bd5));
                accent.cornerRadius = 12.0f;
                zel::paintCard (g, { 140.0f, 20.0f, 100.0f, 120.0f }, accent);
            },
            juce::Colour (0xff5a6470));
        EXPECT_TRUE (zel::test::writeSnapshotPng (image, "CardPainter", scale).existsAsFile());
    }
}
} // namespace
