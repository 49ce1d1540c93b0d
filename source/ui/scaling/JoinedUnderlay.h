#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <utility>

namespace qunRescale
{
/** Sits behind groups of adjoining buttons and paints a 2 px seam where two of them meet. It must
    share the buttons' parent origin, since it reads their bounds as they stand. Ignores the mouse. */
class JoinedUnderlay : public juce::Component
{
public:
    using Pair = std::pair<juce::Component*, juce::Component*>; ///< (left, right); either may be null

    JoinedUnderlay() = default;

    void setJoins (Pair first, Pair second, Pair third, juce::Colour seam);
    void paint (juce::Graphics& g) override;

private:
    std::array<Pair, 3> joins {};
    juce::Colour seamColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JoinedUnderlay)
};
} // namespace qunRescale
