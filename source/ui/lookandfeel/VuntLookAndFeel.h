#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace zel
{
/** The editor's look: rotary sliders are drawn from the embedded knob images, chosen by each
    slider's "knob_type" property; sliders without a known knob get the stock knob. Message thread. */
class VuntLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VuntLookAndFeel();

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
                           float endAngle, juce::Slider& slider) override;

    /** Knob artwork by "knob_type" value: "blackSmall", "blackBig" and "white". */
    std::map<juce::String, juce::Image> knobImages;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VuntLookAndFeel)
};
} // namespace zel
