#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel::artwork
{

/** Every bitmap is authored at twice the editor's size so it stays sharp at 200 % scaling. */
constexpr int authoringScale = 2;

constexpr int editorWidth = 704;
constexpr int mainPanelHeight = 304;
constexpr int lowerPanelHeight = 400;

/** The header band holds the top-bar buttons and ends where the bypass dimming starts. */
constexpr float headerHeight = 64.0f;

/** Rotary knobs keep JUCE's default range: 1.2 pi to 2.8 pi, i.e. -144 to +144 degrees from 12 o'clock. */
constexpr float rotaryStartRadians = juce::MathConstants<float>::pi * 1.2f;
constexpr float rotaryEndRadians = juce::MathConstants<float>::pi * 2.8f;

/** Knob faces (x, y, side) in editor coordinates; the artwork around them must fit these. */
struct KnobFace
{
    float x, y, side;
    int scaleTicks;

    juce::Point<float> centre() const noexcept { return { x + side * 0.5f, y + side * 0.5f }; }
};

constexpr KnobFace timeFace { 56.0f, 176.0f, 64.0f, 11 };
constexpr KnobFace feedbackFace { 168.0f, 176.0f, 64.0f, 11 };
constexpr KnobFace mixFace { 280.0f, 96.0f, 144.0f, 21 };
constexpr KnobFace typeFace { 472.0f, 176.0f, 64.0f, 12 }; // one tick per delay type
constexpr KnobFace widthFace { 584.0f, 176.0f, 64.0f, 11 };

/** The reverb-send track runs between the thumb centres at its two ends. */
constexpr float reverbTrackLeft = 472.0f;
constexpr float reverbTrackRight = 568.0f;
constexpr float reverbTrackBottom = 144.0f;

/** Lower-panel knob grid in panel coordinates (the panel starts at editor y 304). */
constexpr float lowerKnobColumns[] = { 56.0f, 168.0f, 320.0f, 472.0f, 584.0f };
constexpr float lowerKnobRows[] = { 32.0f, 144.0f, 256.0f };

/** The fixed dark column the mode layer paints under the overlay (panel coordinates). */
const juce::Rectangle<float> lowerInsetColumn { 296.0f, 16.0f, 112.0f, 368.0f };

/** The only colours the recolourable SVGs may use: the icon code swaps exactly these. */
constexpr const char* recolourableInk = "#231f20";

namespace palette
{
const juce::Colour chassis { 0xff161719 };
const juce::Colour headerTop { 0xff26272a };
const juce::Colour headerBottom { 0xff1b1c1e };
const juce::Colour faceTop { 0xffe3e4e5 };
const juce::Colour faceBottom { 0xffcfd0d2 };
const juce::Colour engraving { 0xff6a6c70 };
const juce::Colour brandMark { 0xff7e8085 };
} // namespace palette

/** The x/y of a point at the given radius and knob angle (0 = 12 o'clock, clockwise). */
inline juce::Point<float> pointOnDial (juce::Point<float> centre, float radius, float angle) noexcept
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

} // namespace zel::artwork
