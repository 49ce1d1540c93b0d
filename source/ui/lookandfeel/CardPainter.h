#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{
/** The look of a card: two soft shadows, a vertical gradient fill, a top highlight, a bottom
    shade and a thin outline. */
struct CardStyle
{
    /** The wide shadow; a colour with alpha 0 skips it. */
    juce::Colour shadow1Colour;
    int shadow1Blur = 0;
    /** Growth of the shadow shape on every side. */
    float shadow1Spread = 0.0f;
    float shadow1OffsetY = 0.0f;

    /** The tight shadow. */
    juce::Colour shadow2Colour;
    int shadow2Blur = 0;
    float shadow2Spread = 0.0f;
    float shadow2OffsetY = 0.0f;

    juce::Colour fillTop;
    juce::Colour fillBottom;
    juce::Colour outline;
    juce::Colour topHighlight;
    juce::Colour bottomShade;
    float cornerRadius = 0.0f;
    float outlineThickness = 0.0f;
};

/** The dark card of the dialogs, the info panel and the flash overlays. */
CardStyle defaultCardStyle();

/** A card tinted by an accent colour (the preset list). */
CardStyle accentCardStyle (juce::Colour accent);

/** Draws a card into area. The shadows are filled with the brush in force when this is called
    (only their colours' alpha takes effect), so call it with an opaque black brush. Message thread. */
void paintCard (juce::Graphics& g, juce::Rectangle<float> area, const CardStyle& style);

/** One shadow layer of a card, clipped by whatever clip g holds. Draws nothing for a colour with
    alpha 0. Message thread. */
void drawCardShadow (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour colour, int blur,
                     float spread, float offsetY);

/** The blurred shadow image for a shape of width x height (each at least 1) and a blur of at least 2,
    made once per key and kept in a process-wide cache. The image has a margin of
    max (2 * blur + 6, 6) pixels on every side. Message thread. */
juce::Image shadowImageFor (int width, int height, float cornerRadius, juce::Colour colour, int blur);

/** Makes a shadow image without the cache; blur must already be at least 2. */
juce::Image makeShadowImage (int width, int height, float cornerRadius, juce::Colour colour, int blur);

/** The number of images the shadow cache holds. */
size_t shadowCacheSize();
} // namespace zel
