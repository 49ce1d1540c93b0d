#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace zel
{
/** An embedded typeface that borrows the characters it lacks from the system's fonts.

    This framework version has no font fallback: its FreeType typefaces draw the missing-glyph box
    for every character the font file lacks. This typeface draws each run of characters the embedded
    font has with the embedded typeface itself (glyph for glyph, pixel for pixel the same), and each
    character it lacks with the first system font that has it: fonts already borrowed first, then
    the one fontconfig names for that character in the embedded font's weight (from the system's
    configuration, which this module loads for itself). The answer is kept per character, so
    fontconfig is asked once per character and a paint after the first asks nothing. A character
    no system font has gets the embedded font's box.

    Metrics are the embedded font's: a borrowed glyph sits on its baseline, scaled so that the two
    fonts' em squares match. Widths and glyph positions count the borrowed glyphs' advances, so text
    is elided and fitted by what is drawn. The font makers build the only instances; a framework with
    its own per-font fallback replaces this class there. Message thread, like all of JUCE's fonts. */
class FallbackTypeface : public juce::Typeface
{
public:
    /** Wraps embedded, made from the font file fontData, which must outlive this typeface (its
        character map and weight are read from it). */
    FallbackTypeface (juce::Typeface::Ptr embedded, const void* fontData, size_t fontDataSize);
    ~FallbackTypeface() override;

    /** True when the embedded font has a glyph for the character. */
    bool embeddedHas (juce::juce_wchar character) const noexcept;

    /** The character a glyph number of this typeface (or of a FreeType typeface of this
        framework, which numbers glyphs by character) stands for. */
    static juce::juce_wchar characterOf (int glyphNumber) noexcept;

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform,
                                           float fontHeight) override;
    bool isHinted() const override;

private:
    struct FreeTypeLibrary;
    struct SystemFace;

    /** 0 for the embedded typeface, k for systemFaces[k - 1]. */
    int sourceOf (juce::juce_wchar character);
    int borrowFaceFor (juce::juce_wchar character);
    bool embeddedHasAll (const juce::String& text) const noexcept;

    const juce::Typeface::Ptr embedded;
    std::vector<juce::juce_wchar> embeddedCharacters; // sorted; empty when the file could not be read
    float emPerHeight = 1.0f; // the embedded em square in units of font height
    int fontconfigWeight = 0;

    juce::CriticalSection lock;
    std::unique_ptr<FreeTypeLibrary> library;
    std::vector<std::unique_ptr<SystemFace>> systemFaces;
    std::unordered_map<juce::juce_wchar, int> sourceOfCharacter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FallbackTypeface)
};
} // namespace zel
