/*
 * Turns a hover strength from 0 to 1 into the opacity of a dark rounded fill over the whole
 * button, at most 0.8. Non-hitbox buttons get strength 1 or no fill, and button text is never
 * drawn.
 */
#include "ui/lookandfeel/QuenorHitboxLNF.h"

#include "ui/widgets/InfoPanel.h"

namespace zel
{
void QuenorHitboxLNF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                            bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    float amount = 0.0f;

    if (auto* hitbox = dynamic_cast<InfoPanelToggleHitbox*> (&button))
    {
        amount = hitbox->hoverAmount;

        // Near-zero amounts return before any drawing, so a faded-out hitbox paints nothing at
        // all.
        if (amount <= 0.001f)
            return;
    }
    else
    {
        if (! (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown))
            return;

        amount = 1.0f;
    }

    const auto alpha = amount * 0.8f;
    // Clamped before the byte cast: amount 0.5 gives alpha 0.4 and byte 102, and amount 1 gives
    // 204.
    const auto alphaByte = alpha <= 0.0f ? 0 : (alpha >= 1.0f ? 255 : juce::roundToInt (alpha * 255.0f));

    g.setColour (juce::Colour (0xff1c1c1c).withAlpha ((juce::uint8) alphaByte));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(), 12.0f);
}

// Empty, so a TextButton with this look shows no label.
void QuenorHitboxLNF::drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool) {}
} // namespace zel
