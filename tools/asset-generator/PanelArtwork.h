#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel::artwork
{

/** The main panel (704 x 304 at 2x): dark header band for the top bar, light brushed face with
    knob wells and dial scales. Controls, captions and the logo are drawn over it by the editor. */
juce::Image renderMainBackground (juce::Typeface::Ptr letteringTypeface);

/** The lower panel overlay (704 x 400 at 2x), stretched over the mode colour and the dark centre column:
    transparent apart from translucent knob wells, scales and soft shading. */
juce::Image renderLowerPanelOverlay();

} // namespace zel::artwork
