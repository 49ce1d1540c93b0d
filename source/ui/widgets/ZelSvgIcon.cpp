/*
 * Loads icon artwork into a base and an optional overlay juce::Drawable, recolours their embedded
 * dark tones to the icon colour, and paints both centred in an inset area, the overlay on top at a
 * polled opacity. Each setSvg builds the layers from scratch and applies the current iconColour,
 * and setColour later swaps that colour inside the built layers. The 16 ms timer runs only while
 * an opacity provider is set.
 */
#include "ui/widgets/ZelSvgIcon.h"

#include <cmath>

namespace zel
{
namespace
{
const juce::Colour artworkDark { 0xff231f20 };
const juce::Colour artworkGrey { 0xff2d2d2d };
// Counts element children only, skipping text nodes: in g, text, path, g, rect, the second g has
// index 2.
constexpr int overlayChildIndex = 2;

/** A copy of the SVG root in which the top-level elements that are (or, with hideOverlay false,
    are not) the overlay element are made invisible. */
std::unique_ptr<juce::XmlElement> copyWithHidden (const juce::XmlElement& root, bool hideOverlay)
{
    auto copy = std::make_unique<juce::XmlElement> (root);
    int index = 0;

    for (auto* child : copy->getChildIterator())
    {
        if (child->isTextElement())
            continue;

        // With hideOverlay true only the overlay element is hidden, which gives the base layer;
        // with false every other element is hidden. Elements stay in the tree, so both layers keep
        // the same viewBox and line up when drawn in one area.
        if ((index == overlayChildIndex) == hideOverlay)
            child->setAttribute ("opacity", "0");

        ++index;
    }

    return copy;
}

std::unique_ptr<juce::Drawable> drawableFromSvg (const juce::XmlElement& svg)
{
    return svg.hasTagName ("svg") ? juce::Drawable::createFromSVG (svg) : nullptr;
}
} // namespace

ZelSvgIcon::ZelSvgIcon (int insetToUse)
    : inset (insetToUse)
{
    // Clicks pass through to whatever lies beneath until the owner turns interception on.
    setInterceptsMouseClicks (false, false);
}

ZelSvgIcon::~ZelSvgIcon()
{
    // Stops polling before the provider and drawables the callback reads are destroyed.
    stopTimer();
}

void ZelSvgIcon::setSvg (const char* data, int size, bool splitOverlay)
{
    overlayDrawable.reset();
    baseDrawable.reset();

    if (data != nullptr && size > 0)
    {
        // This fallback takes any image format juce can decode. It stays when splitting is off or
        // the text doesn't parse; drawableFromSvg gives null for a root that isn't svg.
        baseDrawable = juce::Drawable::createFromImageData (data, (size_t) size);

        // Only well-formed UTF-8 text can be SVG; anything else keeps the drawable made above.
        if (splitOverlay && juce::CharPointer_UTF8::isValidString (data, size))
        {
            if (auto root = juce::parseXML (juce::String::fromUTF8 (data, size)))
            {
                baseDrawable = drawableFromSvg (*copyWithHidden (*root, true));
                overlayDrawable = drawableFromSvg (*copyWithHidden (*root, false));
            }
        }
    }

    if (baseDrawable != nullptr)
    {
        // The base takes both artwork tones. The overlay changes only the dark one and keeps its
        // grey.
        baseDrawable->replaceColour (artworkGrey, iconColour);
        baseDrawable->replaceColour (artworkDark, iconColour);
    }

    if (overlayDrawable != nullptr)
        overlayDrawable->replaceColour (artworkDark, iconColour);

    repaint();
}

void ZelSvgIcon::setColour (juce::Colour newColour)
{
    // Works only because the layers currently hold iconColour, so iconColour may be updated only
    // after the swap.
    for (auto* drawable : { baseDrawable.get(), overlayDrawable.get() })
        if (drawable != nullptr)
            drawable->replaceColour (iconColour, newColour);

    iconColour = newColour;
    repaint();
}

void ZelSvgIcon::setOpacityProvider (std::function<float()> provider)
{
    opacityProvider = std::move (provider);

    if (opacityProvider)
        startTimer (16);
    else
        stopTimer();
}

void ZelSvgIcon::timerCallback()
{
    const float v = opacityProvider ? opacityProvider() : 0.0f;

    // A NaN or negative reading leaves the last opacity in place.
    if (std::isnan (v) || v < 0.0f)
        return;

    if (v != overlayOpacity)
    {
        overlayOpacity = v;
        repaint();
    }
}

void ZelSvgIcon::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().reduced (inset).toFloat();
    const auto placement = juce::RectanglePlacement (juce::RectanglePlacement::centred);

    if (baseDrawable != nullptr)
        baseDrawable->drawWithin (g, area, placement, 1.0f);

    if (overlayDrawable != nullptr && overlayOpacity > 0.0f)
        overlayDrawable->drawWithin (g, area, placement, overlayOpacity);
}

void ZelSvgIcon::mouseDown (const juce::MouseEvent& event)
{
    const auto& mods = event.mods;

    // A press with Shift, Ctrl or Alt, or with another button, never reaches onClick.
    if (onClick && mods.isLeftButtonDown() && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
        onClick (juce::Time::getMillisecondCounterHiRes());
}
} // namespace zel
