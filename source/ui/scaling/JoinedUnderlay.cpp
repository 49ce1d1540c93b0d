/*
 * Paints a 2 px seam between each of up to three pairs of buttons, reading their current bounds on
 * every paint so the seams follow any relayout.
 */
#include "ui/scaling/JoinedUnderlay.h"

namespace qunRescale
{
void JoinedUnderlay::setJoins (Pair first, Pair second, Pair third, juce::Colour seam)
{
    joins = { first, second, third };
    seamColour = seam;
    // Clicks fall through to the buttons beneath the seams.
    setInterceptsMouseClicks (false, false);
    repaint();
}

void JoinedUnderlay::paint (juce::Graphics& g)
{
    g.setColour (seamColour);

    for (const auto& [left, right] : joins)
    {
        if (left == nullptr || right == nullptr)
            continue;

        // Only buttons that truly line up share a seam.
        if (left->getRight() == right->getX() && left->getY() == right->getY()
            && left->getHeight() == right->getHeight())
            g.fillRect (left->getRight() - 1, left->getY(), 2, left->getHeight());
    }
}
} // namespace qunRescale
