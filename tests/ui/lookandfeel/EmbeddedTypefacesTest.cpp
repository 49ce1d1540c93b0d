/*
 * Checks the embedded typeface accessors and the font makers built on them. Each getter must
 * return one shared typeface with the expected name and style. typefaceForName must map a
 * requested family and style onto one of the four cuts. Each maker must produce a font of the
 * asked height and boldness that carries its cut directly or through a FallbackTypeface. A last
 * test draws the same text in each cut and compares the inked pixel counts, so the weights are
 * told apart by rendering and not only by their metadata.
 */
#include "ui/lookandfeel/EmbeddedTypefaces.h"

#include "support/UiTestSupport.h"
#include "ui/lookandfeel/FallbackTypeface.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using TypefaceGetter = juce::Typeface::Ptr (*)();
using FontMaker = juce::Font (*) (float);

// Counts pixels whose alpha is above 64, so faint anti-aliased edges are left out and mostly the
// solid body of the glyphs counts; an image with no such pixel gives 0.
int inkedPixels (const juce::Image& image)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 64)
                ++count;

    return count;
}

int inkOf (const juce::Font& font)
{
    // Text, colour and area stay the same on every call, so the only thing that can change the
    // count between calls is the font passed in.
    const auto image =
        zel::test::paintInto (220, 50,
                              [&] (juce::Graphics& g)
                              {
                                  g.setColour (juce::Colours::black);
                                  g.setFont (font);
                                  g.drawText ("ZEL Delay 42", 0, 0, 220, 50, juce::Justification::centredLeft, false);
                              });

    return inkedPixels (image);
}

// Each getter is called twice to show it returns the same pointer. The set of first results must
// end up with four entries, so no two cuts may share one typeface object.
TEST (EmbeddedTypefaces, EachCutIsOneSharedTypefaceFromItsOwnFile)
{
    const struct
    {
        TypefaceGetter get;
        const char* name;
        const char* style;
    } cuts[] = {
        { zel::montserratMediumTypeface, "Montserrat", "Medium" },
        { zel::montserratBoldTypeface, "Montserrat", "Bold" },
        { zel::montserratLightTypeface, "Montserrat", "Light" },
        { zel::jostBlackTypeface, "Jost", "Black" },
    };

    std::set<juce::Typeface*> distinct;

    for (const auto& cut : cuts)
    {
        const auto first = cut.get();
        ASSERT_NE (first, nullptr) << cut.style;
        EXPECT_EQ (first.get(), cut.get().get()) << cut.style << ": every call shares one object";
        EXPECT_EQ (first->getName(), cut.name);
        EXPECT_EQ (first->getStyle(), cut.style);
        distinct.insert (first.get());
    }

    // 4 is the number of rows in cuts; a row added there needs this count raised.
    EXPECT_EQ (distinct.size(), 4u);

    EXPECT_EQ (zel::montserratFamilyName(), "Montserrat");
    EXPECT_EQ (zel::montserratLightFamilyName(), "Montserrat Light");
    EXPECT_EQ (zel::jostFamilyName(), "Jost");
    // Equal addresses show that the family name comes back by reference to one stored string
    // rather than being built on each call.
    EXPECT_EQ (&zel::montserratFamilyName(), &zel::montserratFamilyName());
}

// The cases fix the matching rules: the family is compared without regard to case, and Light in
// the family or the style outranks Bold. Bold counts only as a whole word, so SemiBold stays
// Medium. A family beginning with Jost gets the Jost cut whatever its weight. Light without
// Montserrat, another family or an empty name all fall back to Medium.
TEST (EmbeddedTypefaces, FontsAskingByNameGetTheMatchingCut)
{
    const struct
    {
        juce::Font font;
        TypefaceGetter expected;
        const char* what;
    } cases[] = {
        { juce::Font ("Montserrat", 12.0f, juce::Font::plain), zel::montserratMediumTypeface, "plain" },
        { juce::Font ("MONTSERRAT", 12.0f, juce::Font::bold), zel::montserratBoldTypeface, "bold in capitals" },
        { juce::Font ("montserrat", "Bold Italic", 12.0f), zel::montserratBoldTypeface, "bold italic" },
        { juce::Font ("Montserrat", "SemiBold", 12.0f), zel::montserratMediumTypeface, "bold only as a whole word" },
        { juce::Font ("Montserrat Light", 12.0f, juce::Font::bold), zel::montserratLightTypeface,
          "light outranks bold" },
        { juce::Font ("Montserrat", "Light", 12.0f), zel::montserratLightTypeface, "light by its style" },
        { juce::Font ("Jost Something", 12.0f, juce::Font::plain), zel::jostBlackTypeface, "jost and more" },
        { juce::Font ("jost", 12.0f, juce::Font::bold), zel::jostBlackTypeface, "bold jost" },
        { juce::Font ("Light Sans", 12.0f, juce::Font::plain), zel::montserratMediumTypeface, "light alone" },
        { juce::Font ("Arial", 12.0f, juce::Font::bold), zel::montserratMediumTypeface, "another family" },
        { juce::Font ("", 12.0f, juce::Font::plain), zel::montserratMediumTypeface, "empty name" },
        { zel::uiFontLight (12.0f), zel::montserratLightTypeface, "the Light cut's own font" },
        { zel::uiFontBold (12.0f), zel::montserratBoldTypeface, "the Bold cut's own font" },
        { zel::uiFont (12.0f), zel::montserratMediumTypeface, "the Medium cut's own font" },
        { zel::uiFontJost (12.0f), zel::jostBlackTypeface, "the Jost cut's own font" },
    };

    // Typeface pointers are compared, so the match must hand back the very object the getter
    // returns, not an equal copy.
    for (const auto& c : cases)
        EXPECT_EQ (zel::typefaceForName (c.font).get(), c.expected().get()) << c.what;
}

// Each maker is tried at three heights. A maker flagged fallback must return a FallbackTypeface
// that reports the cut's name. The others must carry the cut's own typeface pointer.
TEST (EmbeddedTypefaces, FontMakersCarryTheirTypefaceAndHeight)
{
    const struct
    {
        FontMaker make;
        TypefaceGetter typeface;
        bool bold, fallback;
        const char* what;
    } makers[] = {
        { zel::uiFont, zel::montserratMediumTypeface, false, false, "uiFont" },
        { zel::uiFontWithFallback, zel::montserratMediumTypeface, false, true, "uiFontWithFallback" },
        { zel::uiFontBold, zel::montserratBoldTypeface, true, false, "uiFontBold" },
        { zel::uiFontBoldWithFallback, zel::montserratBoldTypeface, true, true, "uiFontBoldWithFallback" },
        { zel::uiFontLight, zel::montserratLightTypeface, false, true, "uiFontLight" },
        { zel::uiFontJost, zel::jostBlackTypeface, false, false, "uiFontJost" },
    };

    for (const auto& maker : makers)
    {
        for (const auto height : { 7.5f, 18.0f, 40.0f })
        {
            const auto font = maker.make (height);
            const auto typeface = font.getTypefacePtr();

            if (maker.fallback)
            {
                // The cut, wrapped once for every font of the maker.
                EXPECT_NE (dynamic_cast<zel::FallbackTypeface*> (typeface.get()), nullptr) << maker.what;
                // Comparing against a 12-point font from the same maker shows that the wrapper is
                // one object whatever the height.
                EXPECT_EQ (typeface.get(), maker.make (12.0f).getTypefacePtr().get()) << maker.what;
                EXPECT_EQ (typeface->getName(), maker.typeface()->getName()) << maker.what;
            }
            else
            {
                EXPECT_EQ (typeface.get(), maker.typeface().get()) << maker.what << " at " << height;
            }

            EXPECT_FLOAT_EQ (font.getHeight(), height) << maker.what;
            // uiFontLight wraps its cut yet is not bold; in the table, only the two Bold makers
            // expect the bold flag.
            EXPECT_EQ (font.isBold(), maker.bold) << maker.what;
        }
    }

    // The framework caches layouts and glyphs by font: a font with fallback must never find the plain
    // font's boxes there, nor the plain font its borrowed glyphs.
    EXPECT_NE (zel::uiFont (18.0f), zel::uiFontWithFallback (18.0f));
    EXPECT_NE (zel::uiFontBold (18.0f), zel::uiFontBoldWithFallback (18.0f));
}

// The ink counts at 24 points must rise from Light through Medium to Bold. The floor of 200 pixels
// keeps a Light cut that draws nothing from passing on ordering alone, and it is the only check on
// Jost.
TEST (EmbeddedTypefaces, TextDrawnInTheCutsPutsInkByWeight)
{
    const auto light = inkOf (zel::uiFontLight (24.0f));
    const auto medium = inkOf (zel::uiFont (24.0f));
    const auto bold = inkOf (zel::uiFontBold (24.0f));
    const auto jost = inkOf (zel::uiFontJost (24.0f));

    EXPECT_GT (light, 200);
    EXPECT_LT (light, medium);
    EXPECT_LT (medium, bold);
    EXPECT_GT (jost, 200);
}
} // namespace
