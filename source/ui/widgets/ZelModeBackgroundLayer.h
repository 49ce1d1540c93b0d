#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zel
{
/** The lower panel's background: a colour that cross-fades over 250 ms to the colour of the
    selected mode, a fixed dark inset panel and a background image stretched on top. onColour and
    onProgress let the editor recolour other controls in step with the fade. Not opaque and
    transparent to the mouse. Message thread only. */
class ZelModeBackgroundLayer : public juce::Component, public juce::Timer
{
public:
    ZelModeBackgroundLayer();
    ~ZelModeBackgroundLayer() override;

    /** Called with the colour shown, at every fade tick and when the colour is set at once. */
    std::function<void (juce::Colour)> onColour;
    /** Called with the eased fade progress 0..1 after onColour. */
    std::function<void (float)> onProgress;

    void setImage (juce::Image newImage);

    /** Shows a mode's colour; a fade needs animate and a non-empty layer. The same mode index
        again is ignored, whatever the colour. */
    void setModeColour (int modeIndex, juce::Colour colour, bool animate);

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    juce::Image image;
    juce::Colour fromColour { 0xffd366ac };
    juce::Colour toColour { 0xffd366ac };
    juce::Colour currentColour { 0xffd366ac };
    int modeIndex = -1;
    float progress = 1.0f;
    juce::uint32 fadeStart = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelModeBackgroundLayer)
};
} // namespace zel
