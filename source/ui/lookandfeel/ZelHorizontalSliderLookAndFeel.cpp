/*
 * Draws a horizontal slider as a dark track with an image thumb, taking the geometry from the
 * slider's own size rather than the layout arguments. The track starts half a thumb in from the
 * left and runs for the slider width less one thumb. The thumb's left edge travels over that same
 * length, so the thumb's centre follows the track.
 */
#include "ui/lookandfeel/ZelHorizontalSliderLookAndFeel.h"

namespace zel
{
namespace
{
constexpr int missingThumbWidth = 40;
constexpr float trackHeight = 8.0f;
constexpr float trackCorner = 4.0f;
} // namespace

ZelHorizontalSliderLookAndFeel::ZelHorizontalSliderLookAndFeel (juce::Image thumbImage)
    : thumb (std::move (thumbImage))
{
}

void ZelHorizontalSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int, int, int, int, float, float, float,
                                                       juce::Slider::SliderStyle, juce::Slider& slider)
{
    // Laid out from the slider's own bounds, so the thumb travels the full width whatever the layout says.
    const auto thumbWidth = thumb.isValid() ? thumb.getWidth() : missingThumbWidth;
    const auto half = (float) thumbWidth * 0.5f;
    const auto centreY = (float) slider.getHeight() * 0.5f;
    // Example: a 200 px slider with a 40 px thumb gives length 160, so the track runs from x = 20
    // to x = 180.
    const auto length = juce::jmax (slider.getWidth() - thumbWidth, 1);

    g.setColour (juce::Colour::fromString ("FF1C1C1C"));
    // The track's top is at centreY - trackHeight, so it sits just above the centre line.
    g.fillRoundedRectangle (half, centreY - trackHeight, (float) length, trackHeight, trackCorner);

    if (! thumb.isValid())
        return;

    // Clamping keeps the thumb on the track for out-of-range values. At proportion 0.5 and length
    // 160 the thumb's left edge is at 80 and its centre at 100, the track's midpoint.
    const auto proportion = juce::jlimit (0.0, 1.0, slider.valueToProportionOfLength (slider.getValue()));
    g.drawImageAt (thumb, juce::roundToInt (proportion * length), juce::roundToInt (centreY - half));
}
} // namespace zel
