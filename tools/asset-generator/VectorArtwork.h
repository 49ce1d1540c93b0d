#pragma once

#include <juce_core/juce_core.h>

namespace zel::artwork
{

/** The "ZEL" letterforms as SVG path data in the logo's 96 x 32 view box (cap height y 5..27). */
juce::String wordmarkPathData();

/** The logo: the wordmark, a lamp ring and (third element) the lamp dot that pulses with the tempo. */
juce::String logoSvg();

/** High-pass and low-pass curve symbols for the lower panel's filter captions. */
juce::String highPassSvg();
juce::String lowPassSvg();

/** The note symbol, kept byte for byte as shipped. */
juce::String noteSvg();

} // namespace zel::artwork
