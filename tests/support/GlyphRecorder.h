#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace zel::test
{
/** A glyph as the renderer was asked to draw it. */
struct DrawnGlyph
{
    juce::juce_wchar character; // the character the glyph stands for
    juce::Font font; // the font it was drawn in
    juce::Rectangle<float> bounds; // its outline's bounds in image pixels; empty for a blank glyph
    juce::Point<float> origin; // where it stands on its baseline, in image pixels
    bool missingGlyph; // drawn as an embedded font's missing-glyph box
};

/** An image painted as snapshot() paints it, with every glyph drawn into it, in drawing order. */
struct GlyphSnapshot
{
    juce::Image image;
    std::vector<DrawnGlyph> glyphs;

    /** The glyphs whose centre lies inside area (image pixels), left to right. */
    std::vector<DrawnGlyph> glyphsIn (juce::Rectangle<float> area) const;

    /** Their characters, left to right. */
    juce::String textIn (juce::Rectangle<float> area) const;

    /** The characters of each line of text (glyphs on one baseline), top to bottom, each left to right. */
    juce::StringArray lines() const;

    int missingGlyphs() const;
};

/** Paints a component (and its children) at the given scale and records its glyphs. */
GlyphSnapshot recordGlyphs (juce::Component& component, float scale = 1.0f);

/** Paints through a callback into an image of the given size and records its glyphs. */
GlyphSnapshot recordGlyphs (int width, int height, const std::function<void (juce::Graphics&)>& paint,
                            juce::Colour background = juce::Colours::transparentBlack);
} // namespace zel::test
