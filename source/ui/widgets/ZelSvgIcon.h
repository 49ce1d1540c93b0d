#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace zel
{
/** An SVG icon drawn centred in its bounds and recoloured on request. It can split the SVG into a
    base layer and an overlay layer (the third top-level element) whose opacity a provider supplies
    every 16 ms, and reports plain left clicks with a high-resolution time stamp. It ignores mouse
    clicks until its owner turns them on. Message thread only. */
class ZelSvgIcon : public juce::Component, public juce::Timer
{
public:
    /** inset: pixels left free on every side around the drawing. */
    explicit ZelSvgIcon (int inset);
    ~ZelSvgIcon() override;

    /** Called for a plain left press with juce::Time::getMillisecondCounterHiRes at the press. */
    std::function<void (double)> onClick;

    /** Loads the icon from SVG (or image) data; with splitOverlay the third top-level element
        becomes the overlay layer. The embedded dark colours take the icon colour. */
    void setSvg (const char* data, int size, bool splitOverlay);

    /** Replaces the icon colour in both layers. */
    void setColour (juce::Colour newColour);

    /** The overlay opacity is polled from provider while one is set; an empty one stops polling. */
    void setOpacityProvider (std::function<float()> provider);

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    std::function<float()> opacityProvider;
    float overlayOpacity = 0.0f;
    std::unique_ptr<juce::Drawable> baseDrawable;
    std::unique_ptr<juce::Drawable> overlayDrawable;
    juce::Colour iconColour { 0xff1c1c1c };
    int inset = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelSvgIcon)
};
} // namespace zel
