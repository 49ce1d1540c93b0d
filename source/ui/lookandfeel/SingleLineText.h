#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel
{
/** The text in the order its characters are laid out left to right, for a left-to-right line.

    This framework version lays glyphs out in the order of the text, so right-to-left words (Hebrew,
    Arabic) would read backwards. This applies the core of the Unicode bidirectional algorithm for a
    left-to-right paragraph without embeddings: runs of right-to-left letters are reversed, with the
    spaces and punctuation between them and the numbers inside them (which keep their own digit
    order); brackets pair up and mirror inside such runs; combining marks stay after their letter;
    the direction marks U+200E and U+200F steer and are dropped. Text without right-to-left letters
    or marks comes back unchanged. Arabic letters are not joined. */
juce::String visualOrder (const juce::String& logicalText);

/** text followed by keptEnd when that fits in maxWidth in font; otherwise the longest start of text
    (trailing spaces dropped) that fits with "..." and then keptEnd. keptEnd is never shortened. After
    a right-to-left letter the ellipsis gets a right-to-left mark, so that it reads on from the text. */
juce::String fitToWidth (const juce::Font& font, const juce::String& text, const juce::String& keptEnd, float maxWidth);

/** Draws user text on one line in the current font: fitted to the area's width as fitToWidth does,
    then in visual order. Too narrow an area for even "..." and keptEnd cuts that at the end too. */
void drawSingleLineText (juce::Graphics& g, const juce::String& text, const juce::String& keptEnd,
                         juce::Rectangle<float> area, juce::Justification justification);

/** drawSingleLineText that keeps its last line, for a text painted again and again (hover fades):
    the same text, end, font and width are fitted and ordered once. Message thread. */
class SingleLineText
{
public:
    void draw (juce::Graphics& g, const juce::String& text, const juce::String& keptEnd, juce::Rectangle<float> area,
               juce::Justification justification);

private:
    juce::String text, keptEnd, shown;
    juce::Font font;
    float width = -1.0f;
};
} // namespace zel
