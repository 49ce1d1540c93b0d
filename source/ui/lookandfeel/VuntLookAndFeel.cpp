/*
 * Draws rotary sliders from embedded knob artwork chosen by each slider's "knob_type" property,
 * and resolves fonts to the embedded typefaces. The constructor fills knobImages with the three
 * decoded knob images. drawRotarySlider looks up the slider's key and falls back to the stock knob
 * when the key is unknown or its image is empty. Otherwise it paints a dark shadow disc, then the
 * image rotated about its own centre and scaled into the knob square.
 */
#include "ui/lookandfeel/VuntLookAndFeel.h"

#include "ui/lookandfeel/EmbeddedTypefaces.h"

#include <BinaryData.h>

namespace zel
{
namespace
{
// The image cache keys on the embedded data, so every instance shares one decoded image.
juce::Image cachedImage (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

VuntLookAndFeel::VuntLookAndFeel()
{
    loadEmbeddedTypefaces();

    knobImages["blackSmall"] =
        cachedImage (BinaryData::VUNT_KNOB_BLACK_SMALL_png, BinaryData::VUNT_KNOB_BLACK_SMALL_pngSize);
    knobImages["blackBig"] = cachedImage (BinaryData::VUNT_KNOB_BLACK_BIG_png, BinaryData::VUNT_KNOB_BLACK_BIG_pngSize);
    knobImages["white"] = cachedImage (BinaryData::VUNT_KNOB_WHITE_png, BinaryData::VUNT_KNOB_WHITE_pngSize);
}

juce::Typeface::Ptr VuntLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Makes sure the embedded typefaces are loaded before any lookup by name; the constructor does
    // the same.
    loadEmbeddedTypefaces();

    if (auto typeface = typefaceForName (font))
        return typeface;

    // A font that matches no embedded typeface by name gets the Montserrat Medium one.
    return montserratMediumTypeface();
}

void VuntLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float startAngle, float endAngle, juce::Slider& slider)
{
    const auto key = slider.getProperties()["knob_type"].toString();
    const auto found = knobImages.find (key);

    // An image that failed to decode has zero size and takes the stock path, so the scale below
    // never divides by zero.
    if (found == knobImages.end() || found->second.getWidth() < 1 || found->second.getHeight() < 1)
    {
        LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, sliderPos, startAngle, endAngle, slider);
        return;
    }

    const auto& image = found->second;

    // The knob square fits the slider less 5 px of height, centred horizontally and top-aligned.
    const auto d = juce::jmax (1.0f, (float) juce::jmin (height - 5, width));
    // Example: width 60 and height 50 give d = min(45, 60) = 45, and left = x + 7.5.
    const auto left = (float) x + ((float) width - d) * 0.5f;
    const auto top = (float) y;

    // The shadow is 2 px smaller than the square and offset by 1 px, so with d = 45 it spans
    // left+1 to left+44.
    const auto shadowSize = juce::jmax (d - 2.0f, 0.0f);
    g.setColour (juce::Colour::fromString ("FF1C1C1C"));
    g.fillEllipse (left + 1.0f, top + 1.0f, shadowSize, shadowSize);

    const auto angle = startAngle + sliderPos * (endAngle - startAngle);
    const auto imageW = (float) image.getWidth();
    const auto imageH = (float) image.getHeight();
    const auto scale = juce::jmin (d / imageH, d / imageW);

    // Rotating about the image centre in image space, then scaling and translating, keeps the
    // pivot on the knob's centre. Example: a 90 x 90 image with d = 45 gives scale 0.5 and no
    // translation offset beyond left and top.
    const auto transform = juce::AffineTransform::rotation (angle, imageW * 0.5f, imageH * 0.5f)
                               .scaled (scale)
                               .translated (left + (d - scale * imageW) * 0.5f, top + (d - scale * imageH) * 0.5f);

    g.drawImageTransformed (image, transform, false);
}
} // namespace zel
