#include "PanelArtwork.h"

#include "ArtworkGeometry.h"

namespace zel::artwork
{
namespace
{
juce::Image makeCanvas (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width * authoringScale, height * authoringScale, true,
                        juce::SoftwareImageType());
}

juce::Rectangle<float> circle (juce::Point<float> centre, float radius)
{
    return juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre);
}

/** Ticks spread evenly over the knob's travel, the end ticks a little longer. */
void drawDialScale (juce::Graphics& g, juce::Point<float> centre, float innerRadius, float outerRadius, int ticks,
                    juce::Colour colour, float thickness)
{
    for (int i = 0; i < ticks; ++i)
    {
        const auto t = (float) i / (float) (ticks - 1);
        const auto angle = rotaryStartRadians + t * (rotaryEndRadians - rotaryStartRadians);
        const bool end = i == 0 || i == ticks - 1;
        const auto from = pointOnDial (centre, end ? innerRadius - 1.0f : innerRadius, angle);
        const auto to = pointOnDial (centre, outerRadius, angle);
        g.setColour (end ? colour : colour.withMultipliedAlpha (0.8f));
        g.drawLine ({ from, to }, thickness);
    }
}

/** A shallow recess around a knob on the lit face: shaded at the top edge, caught by light at the bottom. */
void drawFaceWell (juce::Graphics& g, juce::Point<float> centre, float faceRadius)
{
    const auto outer = circle (centre, faceRadius + 3.5f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffa9aaae), centre.x, outer.getY(),
                                             juce::Colour (0xfff4f4f5), centre.x, outer.getBottom(), false));
    g.fillEllipse (outer);
    g.setColour (juce::Colour (0xffc6c7ca));
    g.fillEllipse (circle (centre, faceRadius + 2.5f));
}

void drawFaceKnob (juce::Graphics& g, const KnobFace& face)
{
    const auto faceRadius = face.side * 0.5f;
    const bool big = face.side > 100.0f;
    drawFaceWell (g, face.centre(), faceRadius);
    drawDialScale (g, face.centre(), faceRadius + (big ? 8.0f : 7.0f), faceRadius + (big ? 14.0f : 11.0f),
                   face.scaleTicks, palette::engraving, big ? 1.4f : 1.2f);
}

/** A fine horizontal grain over the face, from a fixed seed so every run writes the same bytes. */
void brushFace (juce::Image& image, juce::Rectangle<int> area)
{
    juce::Random random (0x2e1);
    juce::Image::BitmapData pixels (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                    juce::Image::BitmapData::readWrite);

    for (int y = 0; y < pixels.height; ++y)
    {
        const auto rowTone = (random.nextFloat() - 0.5f) * 2.4f;
        auto streak = 0.0f;

        for (int x = 0; x < pixels.width; ++x)
        {
            streak = streak * 0.92f + (random.nextFloat() - 0.5f) * 0.9f;
            const auto delta = rowTone + streak;
            const auto colour = pixels.getPixelColour (x, y);
            auto shift = [delta] (juce::uint8 v)
            { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (v + delta)); };
            pixels.setPixelColour (x, y,
                                   juce::Colour (shift (colour.getRed()), shift (colour.getGreen()),
                                                 shift (colour.getBlue()), colour.getAlpha()));
        }
    }
}

void drawHeader (juce::Graphics& g, juce::Typeface::Ptr letteringTypeface)
{
    const juce::Rectangle<float> header { 0.0f, 0.0f, (float) editorWidth, headerHeight };
    g.setGradientFill (
        juce::ColourGradient (palette::headerTop, 0.0f, 0.0f, palette::headerBottom, 0.0f, headerHeight, false));
    g.fillRect (header);

    g.setColour (juce::Colours::white.withAlpha (0.05f));
    g.fillRect (header.withHeight (1.0f));
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRect (header.withTop (headerHeight - 1.0f));

    // Maker's mark over the info-panel hit box (x 32..160): small, spaced, quiet.
    if (letteringTypeface != nullptr)
    {
        g.setColour (palette::brandMark);
        g.setFont (juce::Font (letteringTypeface).withHeight (11.0f).withExtraKerningFactor (0.32f));
        g.drawText ("QUENOR", juce::Rectangle<float> (32.0f, 0.0f, 128.0f, headerHeight).translated (2.0f, 0.0f),
                    juce::Justification::centred, false);
    }
}

void drawFace (juce::Graphics& g)
{
    const juce::Rectangle<float> face { 0.0f, headerHeight, (float) editorWidth,
                                        (float) mainPanelHeight - headerHeight };
    g.setGradientFill (
        juce::ColourGradient (palette::faceTop, 0.0f, face.getY(), palette::faceBottom, 0.0f, face.getBottom(), false));
    g.fillRect (face);
}

void drawFaceShading (juce::Graphics& g)
{
    // The header overhangs the face slightly; the bottom edge is a fine bevel.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.28f), 0.0f, headerHeight,
                                             juce::Colours::transparentBlack, 0.0f, headerHeight + 8.0f, false));
    g.fillRect (0.0f, headerHeight, (float) editorWidth, 8.0f);

    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.fillRect (0.0f, (float) mainPanelHeight - 3.0f, (float) editorWidth, 1.0f);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillRect (0.0f, (float) mainPanelHeight - 1.0f, (float) editorWidth, 1.0f);
}

void drawReverbSendSlot (juce::Graphics& g)
{
    // A shallow slot behind the track; no scale marks, the Type knob's dial sits right below.
    const juce::Rectangle<float> slot { reverbTrackLeft - 6.0f, reverbTrackBottom - 11.0f,
                                        reverbTrackRight - reverbTrackLeft + 12.0f, 14.0f };
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffa9aaae), 0.0f, slot.getY(), juce::Colour (0xfff4f4f5),
                                             0.0f, slot.getBottom(), false));
    g.fillRoundedRectangle (slot, 7.0f);
    g.setColour (juce::Colour (0xffc6c7ca));
    g.fillRoundedRectangle (slot.reduced (1.0f), 6.0f);
}

void drawLowerWell (juce::Graphics& g, juce::Point<float> centre, bool onDarkColumn)
{
    if (onDarkColumn)
    {
        g.setColour (juce::Colours::white.withAlpha (0.05f));
        g.fillEllipse (circle (centre, 35.0f));
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.drawEllipse (circle (centre, 35.0f), 1.0f);
        drawDialScale (g, centre, 39.0f, 42.0f, 11, juce::Colours::white.withAlpha (0.32f), 1.2f);
        return;
    }

    // The mode colour under these runs from deep blue to pale yellow, so each tick is engraved:
    // a light edge below a dark line, one of which always shows.
    g.setColour (juce::Colours::black.withAlpha (0.10f));
    g.fillEllipse (circle (centre, 35.0f));
    g.setColour (juce::Colours::black.withAlpha (0.14f));
    g.drawEllipse (circle (centre, 35.0f), 1.0f);
    drawDialScale (g, centre.translated (0.0f, 0.9f), 39.0f, 42.0f, 11, juce::Colours::white.withAlpha (0.5f), 1.2f);
    drawDialScale (g, centre, 39.0f, 42.0f, 11, juce::Colours::black.withAlpha (0.38f), 1.2f);
}
} // namespace

juce::Image renderMainBackground (juce::Typeface::Ptr letteringTypeface)
{
    auto image = makeCanvas (editorWidth, mainPanelHeight);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) authoringScale));
        g.fillAll (palette::chassis);
        drawHeader (g, letteringTypeface);
        drawFace (g);
    }

    brushFace (image,
               { 0, (int) headerHeight * authoringScale, image.getWidth(),
                 image.getHeight() - (int) headerHeight * authoringScale });

    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) authoringScale));
    drawFaceShading (g);

    for (const auto& face : { timeFace, feedbackFace, mixFace, typeFace, widthFace })
        drawFaceKnob (g, face);

    drawReverbSendSlot (g);
    return image;
}

juce::Image renderLowerPanelOverlay()
{
    auto image = makeCanvas (editorWidth, lowerPanelHeight);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) authoringScale));

    // The main panel casts a short shadow onto the top of the lower panel.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.35f), 0.0f, 0.0f,
                                             juce::Colours::transparentBlack, 0.0f, 10.0f, false));
    g.fillRect (0.0f, 0.0f, (float) editorWidth, 10.0f);

    // Soft shading where the colour meets the dark centre column, so the column reads as raised.
    constexpr float shadeWidth = 7.0f;
    constexpr float columnCorner = 12.0f; // the straight part of the column's sides only
    const auto shadeTop = lowerInsetColumn.getY() + columnCorner;
    const auto shadeHeight = lowerInsetColumn.getHeight() - 2.0f * columnCorner;

    for (const auto edge : { lowerInsetColumn.getX(), lowerInsetColumn.getRight() })
    {
        const auto outward = edge < lowerInsetColumn.getCentreX() ? -1.0f : 1.0f;
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.18f), edge, 0.0f,
                                                 juce::Colours::transparentBlack, edge + outward * shadeWidth, 0.0f,
                                                 false));
        g.fillRect (juce::jmin (edge, edge + outward * shadeWidth), shadeTop, shadeWidth, shadeHeight);
    }

    for (int row = 0; row < 3; ++row)
    {
        for (int column = 0; column < 5; ++column)
        {
            // The last row's first two places hold the reverb and option buttons.
            if (row == 2 && column < 2)
                continue;

            const juce::Point<float> centre { lowerKnobColumns[column] + 32.0f, lowerKnobRows[row] + 32.0f };
            drawLowerWell (g, centre, lowerInsetColumn.contains (centre));
        }
    }

    // A quiet tray under the reverb and option buttons.
    g.setColour (juce::Colours::black.withAlpha (0.10f));
    g.fillRoundedRectangle ({ 36.0f, 264.0f, 216.0f, 128.0f }, 14.0f);
    return image;
}

} // namespace zel::artwork
