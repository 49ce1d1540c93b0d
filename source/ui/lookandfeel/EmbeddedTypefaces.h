#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel
{
/** The typefaces built into the module. Each is made once, on first use from any thread, from its
    embedded font file, and released when JUCE shuts down; every call returns a new reference to the
    same object. A typeface whose data cannot be parsed stays null. */
juce::Typeface::Ptr montserratMediumTypeface();
juce::Typeface::Ptr montserratBoldTypeface();
juce::Typeface::Ptr montserratLightTypeface();
juce::Typeface::Ptr jostBlackTypeface();

/** Family names the font makers fall back to when their typeface is missing. */
const juce::String& montserratFamilyName();
const juce::String& montserratLightFamilyName();
const juce::String& jostFamilyName();

/** Makes all four embedded typefaces (Medium, Light, Bold, Jost Black), so later calls find them ready. */
void loadEmbeddedTypefaces();

/** The embedded typeface that a font asks for by its typeface name (and style), ignoring case:
    Montserrat names give the Light, Bold or Medium cut, Jost names Jost Black, anything else Medium. */
juce::Typeface::Ptr typefaceForName (const juce::Font& font);

/** Fonts of the given height in the embedded typefaces; every UI text is drawn with one of these.
    The "with fallback" makers and uiFontLight draw the characters their cut lacks in system fonts
    that have them (see FallbackTypeface); the others draw the cut's missing-glyph box. */
juce::Font uiFont (float height);
juce::Font uiFontWithFallback (float height);
juce::Font uiFontBold (float height);
juce::Font uiFontBoldWithFallback (float height);
juce::Font uiFontLight (float height);
juce::Font uiFontJost (float height);
} // namespace zel
