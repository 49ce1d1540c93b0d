#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel::artwork
{

enum class KnobFinish
{
    light,
    dark
};

/** A round knob seen from above, pointer at 12 o'clock, transparent outside its circle.
    Everything but the pointer and the grip is concentric, because the look-and-feel rotates the
    whole image about its centre. sideInEditorPixels is the size it is shown at (64 or 144). */
juce::Image renderKnob (KnobFinish finish, int sideInEditorPixels);

/** The reverb-send thumb: a light puck with a grip line, shown at 40 x 40. */
juce::Image renderSliderThumb();

} // namespace zel::artwork
