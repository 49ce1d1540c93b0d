/*
 * Captures which glyphs a paint routine draws, by painting into an image through a software
 * renderer subclass that logs each drawGlyph call before drawing it as usual. For each glyph it
 * records the character from FallbackTypeface::characterOf, the font, the outline's bounds and
 * baseline origin in image pixels, and whether the outline equals one of the embedded typefaces'
 * missing-glyph boxes. GlyphSnapshot then reads that log in drawing order: glyphsIn and textIn
 * pick glyphs by their centre and order them left to right, lines groups them by baseline, and
 * missingGlyphs counts the box glyphs.
 */
#include "support/GlyphRecorder.h"

#include "ui/lookandfeel/EmbeddedTypefaces.h"
#include "ui/lookandfeel/FallbackTypeface.h"

#include <algorithm>

namespace zel::test
{
namespace
{
/** The outlines the embedded cuts draw for a character their file lacks. */
const std::vector<juce::Path>& missingGlyphBoxes()
{
    // Built once into a function-local static; a typeface that is null or yields no outline for
    // the probe character is skipped, so the list may hold fewer than four boxes.
    static const auto boxes = []
    {
        std::vector<juce::Path> paths;
        for (const auto& typeface :
             { montserratMediumTypeface(), montserratBoldTypeface(), montserratLightTypeface(), jostBlackTypeface() })
        {
            juce::Path box;
            // A private-use character no font file here maps.
            if (typeface != nullptr && typeface->getOutlineForGlyph (0x10fffd, box) && ! box.isEmpty())
                paths.push_back (box);
        }
        return paths;
    }();
    return boxes;
}

class RecordingRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    RecordingRenderer (const juce::Image& image, std::vector<DrawnGlyph>& glyphsToFill)
        : juce::LowLevelGraphicsSoftwareRenderer (image)
        , glyphs (glyphsToFill)
    {
    }

    // The outline is fetched only for measuring; if the font has no typeface it stays empty, and
    // the glyph is logged with empty bounds.
    void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
    {
        const auto& font = getFont();
        juce::Path outline;
        if (auto typeface = font.getTypefacePtr())
            typeface->getOutlineForGlyph (glyphNumber, outline);

        // As the renderer places a glyph: its outline is normalised to a height of 1.
        const auto toImage =
            juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight())
                .followedBy (stack->transform.getTransformWith (transform));
        const auto& boxes = missingGlyphBoxes();

        // A glyph counts as missing only if its whole outline equals a box path. Its origin is the
        // point (0, 0) of glyph space mapped into image pixels.
        glyphs.push_back ({ FallbackTypeface::characterOf (glyphNumber), font,
                            outline.isEmpty() ? juce::Rectangle<float>() : outline.getBoundsTransformed (toImage),
                            juce::Point<float>().transformedBy (toImage),
                            std::find (boxes.begin(), boxes.end(), outline) != boxes.end() });

        // Still draws the glyph, so the image shows everything that was logged.
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }

private:
    std::vector<DrawnGlyph>& glyphs;
};
} // namespace

std::vector<DrawnGlyph> GlyphSnapshot::glyphsIn (juce::Rectangle<float> area) const
{
    std::vector<DrawnGlyph> inside;
    for (const auto& glyph : glyphs)
        if (area.contains (glyph.bounds.getCentre()))
            inside.push_back (glyph);

    // stable_sort keeps drawing order among glyphs with equal left edges.
    std::stable_sort (inside.begin(), inside.end(),
                      [] (const DrawnGlyph& a, const DrawnGlyph& b) { return a.bounds.getX() < b.bounds.getX(); });
    return inside;
}

juce::String GlyphSnapshot::textIn (juce::Rectangle<float> area) const
{
    juce::String text;
    for (const auto& glyph : glyphsIn (area))
        text += juce::String::charToString (glyph.character);
    return text;
}

juce::StringArray GlyphSnapshot::lines() const
{
    auto sorted = glyphs;
    std::stable_sort (sorted.begin(), sorted.end(),
                      [] (const DrawnGlyph& a, const DrawnGlyph& b)
                      {
                          // Baselines more than half a pixel apart order top to bottom; closer
                          // ones count as one line and order by x, so origins at y 10.0 and 10.3
                          // share a line.
                          if (std::abs (a.origin.y - b.origin.y) > 0.5f)
                              return a.origin.y < b.origin.y;
                          return a.origin.x < b.origin.x;
                      });

    juce::StringArray result;
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        // A new line starts whenever the baseline moves more than 0.5 px from the previous
        // glyph's, after the sort above.
        if (i == 0 || std::abs (sorted[i].origin.y - sorted[i - 1].origin.y) > 0.5f)
            result.add ({});
        result.getReference (result.size() - 1) += juce::String::charToString (sorted[i].character);
    }
    return result;
}

int GlyphSnapshot::missingGlyphs() const
{
    return (int) std::count_if (glyphs.begin(), glyphs.end(), [] (const DrawnGlyph& g) { return g.missingGlyph; });
}

GlyphSnapshot recordGlyphs (juce::Component& component, float scale)
{
    // The image is the component's size times scale, rounded; for example, 200 x 50 at scale 1.5
    // gives 300 x 75, and the added transform scales the painting to match.
    return recordGlyphs (juce::roundToInt ((float) component.getWidth() * scale),
                         juce::roundToInt ((float) component.getHeight() * scale),
                         [&component, scale] (juce::Graphics& g)
                         {
                             g.addTransform (juce::AffineTransform::scale (scale));
                             component.paintEntireComponent (g, true);
                         });
}

GlyphSnapshot recordGlyphs (int width, int height, const std::function<void (juce::Graphics&)>& paint,
                            juce::Colour background)
{
    // jmax keeps the image at least 1 x 1 pixel, even for a zero-sized component.
    GlyphSnapshot result { juce::Image (juce::Image::ARGB, juce::jmax (width, 1), juce::jmax (height, 1), true), {} };
    {
        // The renderer and the Graphics live in this inner scope, so both are destroyed before
        // result is returned.
        RecordingRenderer renderer (result.image, result.glyphs);
        juce::Graphics g (renderer);
        if (! background.isTransparent())
            g.fillAll (background);
        paint (g);
    }
    return result;
}
} // namespace zel::test
