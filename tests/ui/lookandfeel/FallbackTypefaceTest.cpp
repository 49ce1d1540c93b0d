/*
 * Exercises FallbackTypeface through the fonts of the fallback makers. Text in scripts the cut
 * lacks must draw real glyphs inside its measured width. Text the cut covers must look and measure
 * exactly as with the cut alone. Borrowed glyphs must share the cut's baseline and size, and a
 * character no font has must still get a box and a width. Laying text out again must allocate per
 * run, not per character. Drawing is observed through recordGlyphs, which yields each glyph's
 * bounds and a missing-glyph flag.
 */
#include "ui/lookandfeel/FallbackTypeface.h"

#include "support/AllocationCounter.h"
#include "support/GlyphRecorder.h"
#include "support/UiTestSupport.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::recordGlyphs;

using FontMaker = juce::Font (*) (float);

// The three makers whose fonts wrap their cut in a FallbackTypeface; the scripts test draws every
// text once for each entry.
const struct
{
    FontMaker make;
    const char* name;
} fallbackFonts[] = {
    { zel::uiFontWithFallback, "uiFontWithFallback" },
    { zel::uiFontBoldWithFallback, "uiFontBoldWithFallback" },
    { zel::uiFontLight, "uiFontLight" },
};

// juce::String does not read a plain char pointer as UTF-8, so the multi-byte literals below pass
// through CharPointer_UTF8.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Counts the code points that are not whitespace, to compare with one inked glyph per visible
// character; for example, a word of five letters, a space and a word of four gives 9.
int visibleCharacters (const juce::String& text)
{
    int count = 0;
    for (auto t = text.getCharPointer(); ! t.isEmpty();)
        count += juce::CharacterFunctions::isWhitespace (t.getAndAdvance()) ? 0 : 1;
    return count;
}

TEST (FallbackTypeface, OtherScriptsDrawRealGlyphsWithinTheMeasuredWidth)
{
    const juce::String texts[] = {
        utf8 ("\xce\x94\xce\xad\xce\xbb\xcf\x84\xce\xb1"), // Greek: Delta
        utf8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d"), // Hebrew: hello world
        utf8 ("\xe4\xb8\xad\xe6\x96\x87\xe9\xa2\x84\xe8\xae\xbe"), // Chinese: Chinese preset
        utf8 ("Tape \xe4\xb8\xad \xce\x94\xce\xad\xce\xbb\xcf\x84\xce\xb1 \xd7\xa9 Echo"), // mixed
    };
    // Each font draws every text in its own row 36 pixels high, so the image is 36 * 3 fonts * 4
    // texts = 432 pixels tall.
    constexpr int rowHeight = 36, x = 8;

    const auto snapshot = recordGlyphs (
        360, rowHeight * (int) std::size (fallbackFonts) * (int) std::size (texts),
        [&] (juce::Graphics& g)
        {
            g.setColour (juce::Colours::black);
            int y = 0;
            for (const auto& font : fallbackFonts)
            {
                g.setFont (font.make (20.0f));
                for (const auto& text : texts)
                {
                    g.drawText (text, x, y, 350, rowHeight, juce::Justification::centredLeft, false);
                    y += rowHeight;
                }
            }
        },
        juce::Colours::white);
    zel::test::writeSnapshotPng (snapshot.image, "FallbackTypeface-scripts", 1.0f);

    // Zero missing glyphs across all rows means that every character found a glyph, in the cut or
    // in a borrowed font.
    EXPECT_EQ (snapshot.missingGlyphs(), 0);

    // This loop walks the rows in the same font-then-text order as the painting loop, so y picks
    // out exactly the row in which each text was drawn.
    int y = 0;
    for (const auto& font : fallbackFonts)
    {
        for (const auto& text : texts)
        {
            const auto glyphs = snapshot.glyphsIn ({ 0.0f, (float) y, 360.0f, (float) rowHeight });
            const auto width = font.make (20.0f).getStringWidthFloat (text);
            int inked = 0;

            for (const auto& glyph : glyphs)
            {
                // Glyphs with empty bounds, such as spaces, are not counted, which is why the
                // total is compared with visibleCharacters.
                inked += glyph.bounds.isEmpty() ? 0 : 1;
                // Measured and drawn widths agree, borrowed glyphs included: eliding relies on it.
                EXPECT_GE (glyph.bounds.getX(), (float) x - 2.0f) << font.name << ": " << text;
                // Each glyph may stray up to 2 pixels outside the span from x to x plus the
                // measured width.
                EXPECT_LE (glyph.bounds.getRight(), (float) x + width + 2.0f) << font.name << ": " << text;
            }

            EXPECT_EQ (inked, visibleCharacters (text)) << font.name << ": " << text;
            y += rowHeight;
        }
    }
}

// For text the cut covers, the wrapper must change nothing: pixels, string width, ascent, descent,
// typeface name and boldness must all match. The light pair builds its plain font from the bare
// typeface, because uiFontLight itself already wraps the cut.
TEST (FallbackTypeface, TextTheCutHasDrawsAndMeasuresExactlyAsTheCutAlone)
{
    const auto text = utf8 ("ZEL Delay 42 \xe2\x80\x94 \xc3\x91"
                            "and\xc3\xba Tape *");
    const struct
    {
        juce::Font plain, withFallback;
        const char* what;
    } pairs[] = {
        { zel::uiFont (17.0f), zel::uiFontWithFallback (17.0f), "medium" },
        { zel::uiFontBold (17.0f), zel::uiFontBoldWithFallback (17.0f), "bold" },
        { juce::Font (zel::montserratLightTypeface()).withHeight (17.0f), zel::uiFontLight (17.0f), "light" },
    };

    for (const auto& pair : pairs)
    {
        auto paint = [&text] (const juce::Font& font)
        {
            return zel::test::paintInto (320, 30,
                                         [&] (juce::Graphics& g)
                                         {
                                             g.setColour (juce::Colours::black);
                                             g.setFont (font);
                                             // Ellipsis is on, so a width difference that pushes
                                             // the text past 316 pixels would also change the
                                             // drawing and fail the pixel comparison.
                                             g.drawText (text, 2, 0, 316, 30, juce::Justification::centredLeft, true);
                                         });
        };

        EXPECT_TRUE (zel::test::sameImage (paint (pair.plain), paint (pair.withFallback))) << pair.what;
        EXPECT_FLOAT_EQ (pair.plain.getStringWidthFloat (text), pair.withFallback.getStringWidthFloat (text))
            << pair.what;
        EXPECT_FLOAT_EQ (pair.plain.getAscent(), pair.withFallback.getAscent()) << pair.what;
        EXPECT_FLOAT_EQ (pair.plain.getDescent(), pair.withFallback.getDescent()) << pair.what;
        EXPECT_EQ (pair.plain.getTypefaceName(), pair.withFallback.getTypefaceName()) << pair.what;
        EXPECT_EQ (pair.plain.isBold(), pair.withFallback.isBold()) << pair.what;
    }
}

// At 48 points on a baseline at y = 60, both glyph bottoms must lie within 1.5 pixels of 60. The
// height of the borrowed glyph must be 0.85 to 1.2 times that of the cut's glyph, so it is neither
// shrunk nor enlarged.
TEST (FallbackTypeface, BorrowedGlyphsSitOnTheBaselineAtTheCutsSize)
{
    // Latin a and Greek alpha: both lower-case letters standing on the baseline.
    const auto snapshot = recordGlyphs (120, 80,
                                        [] (juce::Graphics& g)
                                        {
                                            g.setFont (zel::uiFontWithFallback (48.0f));
                                            g.drawSingleLineText (utf8 ("a\xce\xb1"), 10, 60);
                                        });
    // Exactly two recorded glyphs, one per character: the fallback path must not draw a borrowed
    // character twice.
    ASSERT_EQ (snapshot.glyphs.size(), 2u);
    const auto latin = snapshot.glyphs[0].bounds, greek = snapshot.glyphs[1].bounds;

    EXPECT_NEAR (greek.getBottom(), 60.0f, 1.5f);
    EXPECT_NEAR (latin.getBottom(), 60.0f, 1.5f);
    EXPECT_GT (greek.getHeight() / latin.getHeight(), 0.85f);
    EXPECT_LT (greek.getHeight() / latin.getHeight(), 1.2f);
    EXPECT_GT (greek.getX(), latin.getRight() - 1.0f); // the borrowed glyph follows, not overlaps
}

// Each text pairs a plain A with a character the comment above says no font has. The A must come
// from the cut. The second glyph must be flagged missing and must still make the string wider than
// A alone.
TEST (FallbackTypeface, ACharacterNoFontHasGetsTheCutsBoxAndAWidth)
{
    // Private use and an unassigned Greek code point: no font here has them.
    for (const auto* text : { "A\xf4\x8f\xbf\xbd", "A\xcd\xb8" })
    {
        const auto font = zel::uiFontWithFallback (20.0f);
        const auto snapshot = recordGlyphs (100, 30,
                                            [&] (juce::Graphics& g)
                                            {
                                                g.setFont (font);
                                                g.drawSingleLineText (utf8 (text), 4, 22);
                                            });

        ASSERT_EQ (snapshot.glyphs.size(), 2u);
        EXPECT_FALSE (snapshot.glyphs[0].missingGlyph);
        EXPECT_TRUE (snapshot.glyphs[1].missingGlyph);
        EXPECT_GT (font.getStringWidthFloat (utf8 (text)), font.getStringWidthFloat ("A"));
    }
}

TEST (FallbackTypeface, LayingOutAgainAllocatesOnlyForTheCutsOwnRuns)
{
    const auto font = zel::uiFontWithFallback (17.0f);
    // Three runs of the cut's own characters around two borrowed ones.
    const auto text = utf8 ("Echo \xe4\xb8\xad \xce\xb4 Tape");

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    // The first call warms whatever the font keeps between layouts, so the counted second call
    // shows the repeat cost only.
    font.getGlyphPositions (text, glyphs, offsets);

    // clearQuick keeps the arrays' storage, so refilling them inside the counted scope does not
    // show up as allocations.
    glyphs.clearQuick();
    offsets.clearQuick();
    size_t allocations = 0;
    {
        zel::test::ScopedAllocationCounter counter;
        font.getGlyphPositions (text, glyphs, offsets);
        allocations = counter.allocations();
    }

    // One glyph per character, so each borrowed character maps to a single glyph in the combined
    // output.
    EXPECT_EQ (glyphs.size(), text.length());
    EXPECT_LE (allocations, 3u); // one text per run of the cut's characters, nothing per character
}
} // namespace
