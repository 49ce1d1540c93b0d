#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quenor::ui
{
/** The message text of the dialogs and the preset callout: centred, wrapped by character, centred
    vertically when it fits and scrolled with a thin auto-hiding bar when it does not. The 14 px at
    the right are kept for the bar whether or not it shows, so the text never reflows. Message
    thread only. */
class ModalMessageLabel : public juce::Label, private juce::ScrollBar::Listener
{
public:
    static constexpr int scrollBarWidth = 10;
    static constexpr int reservedRight = 14;

    ModalMessageLabel();
    ~ModalMessageLabel() override;

    /** The height that shows the whole text at width. */
    int measureHeight (int width) const;

    const juce::ScrollBar& getScrollBar() const noexcept { return scrollBar; }

    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void colourChanged() override;

protected:
    void textWasChanged() override;

private:
    void scrollBarMoved (juce::ScrollBar*, double) override;
    juce::AttributedString attributedText() const;

    juce::TextLayout layout;
    juce::ScrollBar scrollBar { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalMessageLabel)
};

/** The inked width of one line of text in font (white space at either end not counted), rounded
    up. Dialog layouts size their header labels with it. */
int textWidth (const juce::String& text, const juce::Font& font);
} // namespace Quenor::ui
