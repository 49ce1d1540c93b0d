#include "ControlArtwork.h"

#include "ArtworkGeometry.h"

namespace zel::artwork
{
namespace
{
struct KnobColours
{
    juce::Colour skirtInner, skirtOuter, capCentre, capEdge, gripLight, gripDark, stepShadow, stepHighlight, rim,
        pointer;
};

KnobColours coloursFor (KnobFinish finish)
{
    if (finish == KnobFinish::light)
        return { juce::Colour (0xffd0d1d3),
                 juce::Colour (0xffb4b5b8),
                 juce::Colour (0xfff7f7f8),
                 juce::Colour (0xffe2e3e5),
                 juce::Colours::white.withAlpha (0.45f),
                 juce::Colours::black.withAlpha (0.10f),
                 juce::Colours::black.withAlpha (0.28f),
                 juce::Colours::white.withAlpha (0.9f),
                 juce::Colour (0xff8d8f93),
                 juce::Colour (0xff1c1c1c) };

    return { juce::Colour (0xff34353a),
             juce::Colour (0xff1f2023),
             juce::Colour (0xff3a3b3f),
             juce::Colour (0xff2a2b2e),
             juce::Colours::white.withAlpha (0.06f),
             juce::Colours::black.withAlpha (0.30f),
             juce::Colours::black.withAlpha (0.55f),
             juce::Colours::white.withAlpha (0.14f),
             juce::Colour (0xff0e0e10),
             juce::Colour (0xfff2f2f2) };
}

juce::Image makeCanvas (int sideInEditorPixels)
{
    const auto side = sideInEditorPixels * authoringScale;
    return juce::Image (juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
}

void fillRadial (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour inner, juce::Colour outer)
{
    g.setGradientFill (juce::ColourGradient (inner, centre, outer, centre.translated (radius, 0.0f), true));
    g.fillEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));
}

void strokeCircle (juce::Graphics& g, juce::Point<float> centre, float radius, float thickness, juce::Colour colour)
{
    g.setColour (colour);
    g.drawEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre), thickness);
}
} // namespace

juce::Image renderKnob (KnobFinish finish, int sideInEditorPixels)
{
    auto image = makeCanvas (sideInEditorPixels);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) authoringScale));

    const auto colours = coloursFor (finish);
    const auto r = (float) sideInEditorPixels * 0.5f;
    const juce::Point<float> c { r, r };
    const bool big = sideInEditorPixels > 100;

    // The look-and-feel's dark shadow disc sits one pixel inside the square; the body stays inside it
    // so the disc reads as a thin rim all round.
    const auto bodyRadius = r * 0.94f;
    const auto capRadius = r * 0.76f;

    fillRadial (g, c, bodyRadius, colours.skirtInner, colours.skirtOuter);

    // Knurled skirt: fine radial grooves, too faint to flicker when the image turns.
    const int grooves = big ? 96 : 60;
    for (int i = 0; i < grooves; ++i)
    {
        const auto angle = juce::MathConstants<float>::twoPi * (float) i / (float) grooves;
        const auto from = pointOnDial (c, capRadius + r * 0.05f, angle);
        const auto to = pointOnDial (c, bodyRadius - r * 0.015f, angle);
        g.setColour ((i % 2) == 0 ? colours.gripDark : colours.gripLight);
        g.drawLine ({ from, to }, big ? 0.9f : 0.6f);
    }

    strokeCircle (g, c, bodyRadius - 0.3f, 0.6f, colours.rim);

    // The cap sits on a small step: a shadow just outside it and a fine highlight on its edge.
    strokeCircle (g, c, capRadius + r * 0.02f, r * 0.035f, colours.stepShadow);
    fillRadial (g, c, capRadius, colours.capCentre, colours.capEdge);
    strokeCircle (g, c, capRadius - 0.35f, 0.5f, colours.stepHighlight);

    // A soft concentric sheen towards the cap's edge: no direction, so turning the image changes nothing.
    const auto sheen = colours.capCentre.brighter (0.1f);
    juce::ColourGradient sheenGradient (sheen.withAlpha (0.0f), c, sheen.withAlpha (0.0f),
                                        c.translated (capRadius, 0.0f), true);
    sheenGradient.addColour (0.8, sheen.withAlpha (0.35f));
    g.setGradientFill (sheenGradient);
    g.fillEllipse (juce::Rectangle<float> (capRadius * 2.0f, capRadius * 2.0f).withCentre (c));

    // Pointer from the skirt into the cap, clear of the centre where the value text is shown.
    const auto pointerWidth = big ? r * 0.06f : r * 0.085f;
    juce::Path pointer;
    pointer.startNewSubPath (c.x, c.y - r * 0.86f);
    pointer.lineTo (c.x, c.y - r * 0.50f);
    g.setColour (colours.pointer);
    g.strokePath (pointer,
                  juce::PathStrokeType (pointerWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
}

juce::Image renderSliderThumb()
{
    constexpr int side = 40;
    auto image = makeCanvas (side);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) authoringScale));

    const juce::Point<float> c { 20.0f, 20.0f };
    constexpr float radius = 16.5f;

    // Soft contact shadow below the puck; the thumb never turns, so it may be lit from above.
    for (int i = 0; i < 4; ++i)
    {
        const auto grow = 1.0f + (float) i * 0.6f;
        g.setColour (juce::Colours::black.withAlpha (0.07f));
        g.fillEllipse (juce::Rectangle<float> ((radius + grow) * 2.0f, (radius + grow) * 2.0f)
                           .withCentre (c.translated (0.0f, 1.2f)));
    }

    const auto body = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (c);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfffafafa), c.x, body.getY(), juce::Colour (0xffd2d3d6),
                                             c.x, body.getBottom(), false));
    g.fillEllipse (body);

    g.setColour (juce::Colour (0xff85878c));
    g.drawEllipse (body.reduced (0.25f), 0.6f);
    g.setColour (juce::Colours::white.withAlpha (0.9f));
    g.drawEllipse (body.reduced (1.1f), 0.5f);

    // Centre grip line, in the knobs' pointer ink.
    juce::Path grip;
    grip.startNewSubPath (c.x, c.y - 8.0f);
    grip.lineTo (c.x, c.y + 8.0f);
    g.setColour (juce::Colour (0xff2d2d2d));
    g.strokePath (grip, juce::PathStrokeType (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
}

} // namespace zel::artwork
