/*
 * Paints translucent rounded cards. paintCard clips to the rounded shape and draws two blurred
 * shadow layers, a vertical gradient fill, a fading top highlight, a bottom shade and an outline,
 * in that order. Each shadow layer is an image from shadowImageFor. It looks the image up in a
 * process-wide map keyed by size, radius, blur and colour, and on a miss builds it with
 * makeShadowImage: a filled rounded rectangle inside a blank margin, then stack-blurred. The map
 * is a JUCE singleton that keeps every image it makes until shutdown, and shadowCacheSize reports
 * how many it holds.
 */
#include "ui/lookandfeel/CardPainter.h"

#include "ui/lookandfeel/StackBlur.h"

#include <map>
#include <tuple>

namespace zel
{
namespace
{
// shadowImageFor raises any smaller blur to 2, so that the image, its key and its margin all
// agree.
constexpr int minShadowBlur = 2;
// This upper bound limits only the radius handed to stackBlur; the margin still follows the
// unclamped blur.
constexpr int maxShadowBlur = 254;

/** The blank margin around a shadow shape, wide enough for the blur to fade out in. */
int shadowPad (int blur) noexcept
{
    // For example, a blur of 52 gives a margin of 110 px and a blur of 2 gives 10. The floor of 6
    // only matters for a negative blur.
    return juce::jmax (2 * blur + 6, 6);
}

/** The process-wide shadow images, released when JUCE shuts down (and made afresh if a host starts
    JUCE again in the same process). Message thread. */
class ShadowImageCache final : public juce::DeletedAtShutdown
{
public:
    /** Width, height, corner radius x 100, blur, ARGB colour: compared in that order. */
    using Key = std::tuple<int, int, int, int, int>;

    // Clearing the instance lets a later getInstance build a fresh cache instead of using a
    // deleted one.
    ~ShadowImageCache() override { clearSingletonInstance(); }

    // Each image is stored once per key, and what callers receive is a juce::Image handle to the
    // same pixel data.
    std::map<Key, juce::Image> images;

    JUCE_DECLARE_SINGLETON (ShadowImageCache, false)
};

JUCE_IMPLEMENT_SINGLETON (ShadowImageCache)
} // namespace

CardStyle defaultCardStyle()
{
    CardStyle style;
    style.shadow1Colour = juce::Colour (0x7a000000);
    style.shadow1Blur = 52;
    style.shadow1Spread = 8.0f;
    style.shadow1OffsetY = 16.0f;
    style.shadow2Colour = juce::Colour (0x3b000000);
    style.shadow2Blur = 32;
    style.shadow2Spread = 4.0f;
    style.shadow2OffsetY = 5.0f;
    style.fillTop = juce::Colour (0xde0f0f12);
    style.fillBottom = juce::Colour (0xd1030305);
    style.outline = juce::Colour (0x33ffffff);
    style.topHighlight = juce::Colour (0x1affffff);
    style.bottomShade = juce::Colour (0x3d000000);
    style.cornerRadius = 18.0f;
    style.outlineThickness = 1.0f;
    return style;
}

// Both fills come from the accent: a brighter top and a darker bottom, each with a fixed alpha.
// The tight second shadow is a faint, brightened accent rather than black.
CardStyle accentCardStyle (juce::Colour accent)
{
    CardStyle style;
    style.shadow1Colour = juce::Colour (0x4c000000);
    style.shadow1Blur = 36;
    style.shadow1Spread = 5.0f;
    style.shadow1OffsetY = 10.0f;
    style.shadow2Colour = accent.brighter (0.24f).withAlpha ((juce::uint8) 0x24);
    style.shadow2Blur = 24;
    style.shadow2Spread = 2.0f;
    style.shadow2OffsetY = 2.0f;
    style.fillTop = accent.brighter (0.16f).withAlpha ((juce::uint8) 0xe6);
    style.fillBottom = accent.darker (0.24f).withAlpha ((juce::uint8) 0xd6);
    style.outline = juce::Colour (0x2effffff);
    style.topHighlight = juce::Colour (0x08ffffff);
    style.bottomShade = juce::Colour (0x2e000000);
    style.cornerRadius = 18.0f;
    style.outlineThickness = 1.0f;
    return style;
}

void paintCard (juce::Graphics& g, juce::Rectangle<float> area, const CardStyle& style)
{
    juce::Path shape;
    shape.addRoundedRectangle (area, style.cornerRadius);

    // Everything stays inside the card's shape: the shadows show through the translucent fill as a
    // soft inner shading.
    juce::Graphics::ScopedSaveState savedState (g);
    g.reduceClipRegion (shape);

    // The wide shadow goes down first, so the tight one lies over it.
    drawCardShadow (g, area, style.cornerRadius, style.shadow1Colour, style.shadow1Blur, style.shadow1Spread,
                    style.shadow1OffsetY);
    drawCardShadow (g, area, style.cornerRadius, style.shadow2Colour, style.shadow2Blur, style.shadow2Spread,
                    style.shadow2OffsetY);

    // Both gradient points share one x, so the fill varies only from the top edge to the bottom
    // edge.
    g.setGradientFill (juce::ColourGradient (style.fillTop, area.getX(), area.getY(), style.fillBottom, area.getX(),
                                             area.getBottom(), false));
    g.fillPath (shape);

    // The bands are inset 1.5 px so they stay inside the outline. For example, a card 100 wide
    // gives w1 = 97.
    const auto x1 = area.getX() + 1.5f;
    const auto y1 = area.getY() + 1.5f;
    const auto w1 = juce::jmax (area.getWidth() - 3.0f, 0.0f);
    const auto h1 = juce::jmax (area.getHeight() - 3.0f, 0.0f);
    const auto cx = x1 + w1 / 2.0f;

    // An empty band draws nothing; skipping it also keeps the gradient's two points apart.
    const auto hTop = juce::jmin (h1, area.getHeight() * 0.46f);

    if (w1 > 0.0f && hTop > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (style.topHighlight, cx, y1,
                                                 style.topHighlight.withAlpha ((juce::uint8) 0), cx, y1 + hTop, false));
        g.fillRect (juce::Rectangle<float> (x1, y1, w1, hTop));
    }

    // The bottom band ends at the inset bottom. With the same 200-px card, hBottom = 104 and yb =
    // y1 + 93.
    const auto hBottom = juce::jmin (h1, area.getHeight() * 0.52f);
    const auto yb = y1 + h1 - hBottom;

    if (w1 > 0.0f && hBottom > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (style.bottomShade.withAlpha ((juce::uint8) 0), cx, yb,
                                                 style.bottomShade, cx, yb + hBottom, false));
        g.fillRect (juce::Rectangle<float> (x1, yb, w1, hBottom));
    }

    g.setColour (style.outline);
    // The half-pixel inset centres the stroke on the card's edge pixels.
    g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, juce::jmax (area.getWidth() - 1.0f, 0.0f),
                            juce::jmax (area.getHeight() - 1.0f, 0.0f), style.cornerRadius, style.outlineThickness);
}

void drawCardShadow (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour colour, int blur,
                     float spread, float offsetY)
{
    if (colour.getAlpha() == 0)
        return;

    // The margin of the image actually made, whose blur is at least the minimum.
    const auto pad = shadowPad (juce::jmax (blur, minShadowBlur));
    // The shape grows by spread on every side. For example, a width of 300 with spread 8 gives
    // 316. Sizes are kept at least 1 so the key is valid.
    const auto w = juce::jmax (juce::roundToInt (juce::jmax (area.getWidth() + 2.0f * spread, 0.0f)), 1);
    const auto h = juce::jmax (juce::roundToInt (juce::jmax (area.getHeight() + 2.0f * spread, 0.0f)), 1);

    const auto image = shadowImageFor (w, h, cornerRadius, colour, blur);

    // The image is moved back by the spread and the margin so its shape lands around area, then
    // shifted down by offsetY. For example, x 20 with spread 8 and margin 110 gives -98.
    const auto x = juce::roundToInt (area.getX() - spread) - pad;
    const auto y = juce::roundToInt (area.getY() - spread + offsetY) - pad;

    // Only the image's alpha is used: the current brush gives the colour.
    g.drawImageAt (image, x, y, true);
}

juce::Image shadowImageFor (int width, int height, float cornerRadius, juce::Colour colour, int blur)
{
    // These clamps make the key describe exactly the image that makeShadowImage will build.
    width = juce::jmax (width, 1);
    height = juce::jmax (height, 1);
    blur = juce::jmax (blur, minShadowBlur);

    auto* cache = ShadowImageCache::getInstance();
    jassert (cache != nullptr);

    // The radius is stored times 100 and rounded, so radii within 0.005 of each other share an
    // entry. The colour is part of the key because it is baked into the image's alpha.
    const ShadowImageCache::Key key { width, height, juce::roundToInt (cornerRadius * 100.0f), blur,
                                      (int) colour.getARGB() };

    auto found = cache->images.find (key);

    if (found == cache->images.end())
        found = cache->images.emplace (key, makeShadowImage (width, height, cornerRadius, colour, blur)).first;

    return found->second;
}

juce::Image makeShadowImage (int width, int height, float cornerRadius, juce::Colour colour, int blur)
{
    const auto pad = shadowPad (blur);
    // The image is cleared to transparent and is the shape plus a margin on each side.
    juce::Image image (juce::Image::ARGB, width + 2 * pad, height + 2 * pad, true, juce::NativeImageType());

    {
        juce::Graphics g (image);
        g.setColour (colour);
        g.fillRoundedRectangle ((float) pad, (float) pad, (float) width, (float) height, cornerRadius);
    }

    // The blur radius is kept within the limits defined at the top of this file.
    if (image.getWidth() > 0 && image.getHeight() > 0)
        stackBlur (image, juce::jlimit (minShadowBlur, maxShadowBlur, blur));

    return image;
}

size_t shadowCacheSize()
{
    // Asking for the count never creates the cache; with no cache the count is 0.
    if (auto* cache = ShadowImageCache::getInstanceWithoutCreating())
        return cache->images.size();

    return 0;
}
} // namespace zel
