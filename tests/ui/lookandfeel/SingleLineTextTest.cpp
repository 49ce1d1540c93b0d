/*
 * Checks the single-line text helpers: visualOrder turns logical text into the left-to-right order
 * it is drawn in, fitToWidth shortens a name to a width while keeping its end marker, and
 * drawSingleLineText paints the fitted, reordered line inside an area. The drawing test ties the
 * three together. It fits the text with the same font and width, reorders the result, and compares
 * that with the glyphs recorded while painting. Each test runs a table of cases, and each case
 * carries a note that is printed when it fails.
 */
#include "ui/lookandfeel/SingleLineText.h"

#include "support/GlyphRecorder.h"
#include "support/UiTestSupport.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"

#include <gtest/gtest.h>

namespace
{
// Decodes the byte strings below as UTF-8, so that each multi-byte letter macro becomes one
// character and comparisons count characters, not bytes.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Hebrew letters by name, so that the expected orders read plainly.
#define ALEF "\xd7\x90"
#define BET "\xd7\x91"
#define GIMEL "\xd7\x92"
#define DALET "\xd7\x93"
#define SHIN "\xd7\xa9"
#define HOLAM "\xd6\xb9" // a combining point
#define ARABIC_ONE "\xd9\xa1"
#define ARABIC_TWO "\xd9\xa2"
// The two direction marks are invisible; the last cases check that they change the order but are
// never shown.
#define LRM "\xe2\x80\x8e"
#define RLM "\xe2\x80\x8f"

// Each case pairs logical text with the order expected on screen, and only right-to-left runs are
// flipped. For example, in ALEF BET " 42" the Hebrew run reverses to BET ALEF and the number moves
// to its left as one unit, giving "42 " BET ALEF.
TEST (SingleLineText, VisualOrderReversesRightToLeftRunsOnly)
{
    const struct
    {
        const char* logical;
        const char* visual;
        const char* what;
    } cases[] = {
        { "Tape Echo 2 (wide)", "Tape Echo 2 (wide)", "left-to-right text is left alone" },
        { "", "", "empty" },
        { ALEF BET GIMEL, GIMEL BET ALEF, "a Hebrew word" },
        { ALEF BET " " GIMEL DALET, DALET GIMEL " " BET ALEF, "two Hebrew words and the space between" },
        { "Echo " ALEF BET " Tape", "Echo " BET ALEF " Tape", "a Hebrew word inside Latin text" },
        { ALEF BET " 42", "42 " BET ALEF, "a number after Hebrew keeps its digits in order" },
        { ALEF " 1.5 " BET, BET " 1.5 " ALEF, "separators join digits inside Hebrew" },
        { ALEF " 50%", "50% " ALEF, "a percent sign belongs to its number" },
        { "Delay 2 " ALEF, "Delay 2 " ALEF, "a number after Latin text stays with it" },
        { ALEF " (" BET ")", "(" BET ") " ALEF, "brackets around Hebrew pair up and mirror" },
        { "(" ALEF ")", "(" ALEF ")", "brackets in a left-to-right line around Hebrew" },
        { ALEF BET " (x) " GIMEL DALET, BET ALEF " (x) " DALET GIMEL, "brackets around Latin stay left to right" },
        { SHIN HOLAM ALEF, ALEF SHIN HOLAM, "a point stays after its letter" },
        { ALEF ": " BET "!", BET " :" ALEF "!", "punctuation between Hebrew words moves with them" },
        { ALEF " " ARABIC_ONE ARABIC_TWO, ARABIC_ONE ARABIC_TWO " " ALEF, "Arabic-Indic digits keep their order" },
        { ALEF BET "..." RLM " *", "..." BET ALEF " *", "a marked ellipsis reads on from the Hebrew" },
        { "Echo" LRM " 2", "Echo 2", "direction marks steer and do not show" },
    };

    // Both sides go through utf8, so the strings compare as decoded characters.
    for (const auto& c : cases)
        EXPECT_EQ (zel::visualOrder (utf8 (c.logical)), utf8 (c.visual)) << c.what;
}

// The fitted text must always end with the end text unchanged. When it is shortened, it must read
// as a prefix of the text, then an ellipsis, then the end, and the prefix must be as long as fits.
TEST (SingleLineText, FitToWidthShortensTheTextNeverItsEnd)
{
    // The checks below measure with this same font, so their widths agree with what fitToWidth
    // measured.
    const auto font = zel::uiFontWithFallback (17.0f);
    const auto longName = utf8 ("R\xc3\xa9verb\xc3\xa9ration lente et profonde pour tout le mix");
    const auto longHebrew = utf8 (ALEF BET GIMEL " " DALET ALEF BET " " GIMEL DALET ALEF " " BET GIMEL DALET
                                                 " " ALEF BET GIMEL DALET " " ALEF BET GIMEL DALET ALEF BET);
    const auto longChinese = utf8 ("\xe4\xb8\xad\xe6\x96\x87\xe9\xa2\x84\xe8\xae\xbe\xe5\x90\x8d\xe7\xa7\xb0"
                                   "\xe5\xbe\x88\xe9\x95\xbf\xe5\xbe\x88\xe9\x95\xbf\xe5\xbe\x88\xe9\x95\xbf");
    // width is the room for the text plus its end; shortened says whether the text must lose
    // characters to fit.
    const struct
    {
        juce::String text, end;
        float width;
        bool shortened;
        const char* what;
    } cases[] = {
        { " Tape Echo", " * ", 272.0f, false, "a short name keeps all of it" },
        { " Tape Echo", {}, 272.0f, false, "no end" },
        { " " + longName, " * ", 272.0f, true, "a long name loses its tail, not the marker" },
        { " " + longName, " ", 272.0f, true, "a long clean name" },
        { " " + longChinese, " * ", 150.0f, true, "borrowed glyphs are measured too" },
        { " " + longName, " * ", 20.0f, true, "too narrow for anything but the end" },
        { " " + longHebrew, " * ", 100.0f, true, "Hebrew" },
    };

    for (const auto& c : cases)
    {
        const auto fitted = zel::fitToWidth (font, c.text, c.end, c.width);
        EXPECT_TRUE (fitted.endsWith (c.end)) << c.what;

        if (! c.shortened)
        {
            EXPECT_EQ (fitted, c.text + c.end) << c.what;
            continue;
        }

        // Peels the result back in layers: first the end, then the optional right-to-left mark,
        // then the three dots, leaving the kept prefix.
        auto head = fitted.dropLastCharacters (c.end.length());
        // After Hebrew the ellipsis carries a right-to-left mark, so that it reads on from the name.
        if (c.text == " " + longHebrew)
        {
            ASSERT_TRUE (head.endsWith (utf8 ("..." RLM))) << c.what;
            // After UTF-8 decoding the mark is a single character.
            head = head.dropLastCharacters (1);
        }
        ASSERT_TRUE (head.endsWith ("...")) << c.what << ": " << fitted;
        const auto kept = head.dropLastCharacters (3);
        EXPECT_TRUE (c.text.startsWith (kept)) << c.what << ": " << fitted;
        // The kept part never ends in a space, which is why the longer candidate below is also
        // trimmed before measuring.
        EXPECT_FALSE (kept.endsWithChar (' ')) << c.what;

        // The tightness checks apply only when the dots and the end fit at all. In the 20-pixel
        // case only the kept end is required.
        if (font.getStringWidthFloat ("..." + c.end) <= c.width)
        {
            EXPECT_LE (font.getStringWidthFloat (kept + "..." + c.end), c.width) << c.what;
            // One more character would not have fitted.
            const auto longer = c.text.substring (0, kept.length() + 1).trimEnd() + "..." + c.end;
            EXPECT_GT (font.getStringWidthFloat (longer), c.width) << c.what << ": " << fitted;
        }
    }
}

// Paints the line into a 120 x 30 image through a glyph recorder, then checks the recorded glyphs
// for the expected text and for staying inside the area.
TEST (SingleLineText, DrawsTheFittedLineInReadingOrderInsideItsArea)
{
    const auto name = utf8 (ALEF BET GIMEL " " DALET " 2 " SHIN "-" ALEF BET GIMEL DALET ALEF BET GIMEL DALET);
    // The area starts 10 pixels in and is 90 wide. So the fit width is 90, and glyphs must stay
    // between x 10 and 100, give or take a pixel.
    const juce::Rectangle<float> area (10.0f, 0.0f, 90.0f, 30.0f);

    const auto snapshot =
        zel::test::recordGlyphs (120, 30,
                                 [&] (juce::Graphics& g)
                                 {
                                     g.setColour (juce::Colours::black);
                                     g.setFont (zel::uiFontWithFallback (17.0f));
                                     zel::drawSingleLineText (g, name, " *", area, juce::Justification::centredLeft);
                                 },
                                 juce::Colours::white);
    // The image is written only for inspection; the checks use the recorded glyphs.
    zel::test::writeSnapshotPng (snapshot.image, "SingleLineText-hebrew", 1.0f);

    const auto fitted = zel::fitToWidth (zel::uiFontWithFallback (17.0f), name, " *", area.getWidth());
    // Collects the recorded glyph text inside the area, widened by two pixels on each side.
    const auto shown = snapshot.textIn (area.expanded (2.0f, 0.0f));
    EXPECT_EQ (snapshot.missingGlyphs(), 0);
    // The drawn text must be exactly the visual order of what fitToWidth returns for the same
    // width, spaces aside.
    EXPECT_EQ (shown, zel::visualOrder (fitted).removeCharacters (" "));
    // The kept start of the Hebrew reads right to left, with the ellipsis at its left where it was cut.
    EXPECT_TRUE (shown.startsWith ("...")) << shown;
    EXPECT_TRUE (shown.endsWith (utf8 (GIMEL BET ALEF "*"))) << shown;

    for (const auto& glyph : snapshot.glyphs)
    {
        // Each glyph may overhang either side of the area by at most one pixel.
        EXPECT_GE (glyph.bounds.getX(), area.getX() - 1.0f);
        EXPECT_LE (glyph.bounds.getRight(), area.getRight() + 1.0f);
    }
}
} // namespace
