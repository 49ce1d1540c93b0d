#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{
/** A linear slider drawn as a dark track with an image thumb; without a thumb image only the track
    shows, laid out as if the thumb were 40 px wide. Message thread. */
class ZelHorizontalSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit ZelHorizontalSliderLookAndFeel (juce::Image thumbImage);

    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;

private:
    juce::Image thumb;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelHorizontalSliderLookAndFeel)
};
} // namespace zel
