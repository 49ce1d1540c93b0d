#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QunDialog
{
/** A list box that remembers the row under the mouse, for a hover highlight drawn by its model,
    and leaves trackpad scrolling over its rows to its viewport. Message thread only. */
class HoverListBox : public juce::ListBox
{
public:
    HoverListBox (const juce::String& name, juce::ListBoxModel* listModel);
    ~HoverListBox() override;

    std::function<void()> onMouseExit;

    int getHoveredRow() const noexcept { return hoveredRow; }

    /** Starts watching the mouse over the rows (once; the rows live in the viewport). */
    void listenToContent();

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void resized() override;

private:
    void trackHover (const juce::MouseEvent& event);

    bool listeningToContent = false;
    int hoveredRow = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoverListBox)
};
} // namespace QunDialog
