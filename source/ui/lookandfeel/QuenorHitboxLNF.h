#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{
/** Draws an invisible hit-area button as a translucent dark rounded hover fill and never draws
    its text. An InfoPanelToggleHitbox fills by its own smoothed hover amount; any other button
    fills fully while highlighted or down. */
class QuenorHitboxLNF : public juce::LookAndFeel_V4
{
public:
    QuenorHitboxLNF() = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
};
} // namespace zel
