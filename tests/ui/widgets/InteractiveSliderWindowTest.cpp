/*
 * Drives InteractiveSlider through a real window, so focus, typing and clicks pass through the
 * windowing system rather than direct handler calls. The fixture places a 100×120 knob over 0..10
 * at 2 beside a focusable control, and openEditor double-clicks the knob and returns the entry's
 * text editor, or null. The cases check that Return commits, that Escape or a click on the other
 * control restores the value, that an unchanged value notifies nobody, and that Shift makes
 * dragging eight times finer.
 */
#include "ui/widgets/InteractiveSlider.h"

#include "support/UiTestSupport.h"
#include "support/WindowTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using zel::InteractiveSlider;
using zel::test::TestWindow;

struct Listener : juce::Slider::Listener
{
    void sliderValueChanged (juce::Slider*) override { ++changes; }
    int changes = 0;
};

/** A window with a knob and a second control to click away to. */
class InteractiveSliderWindowTest : public ::testing::Test
{
protected:
    InteractiveSliderWindowTest()
    {
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setRange (0.0, 10.0);
        slider.setValue (2.0, juce::dontSendNotification);
        slider.addListener (&listener);
        // Clicking elsewhere takes the focus, which moves it out of the entry;
        // ClickingElsewhereRestoresTheValue relies on this.
        elsewhere.setWantsKeyboardFocus (true);
        elsewhere.setMouseClickGrabsKeyboardFocus (true);

        root.setSize (300, 200);
        root.addAndMakeVisible (slider);
        root.addAndMakeVisible (elsewhere);
        slider.setBounds (10, 10, 100, 120);
        elsewhere.setBounds (150, 10, 100, 100);
        window = std::make_unique<TestWindow> (root);
    }

    // The window goes first; listener is declared after slider and so is destroyed before it, so
    // it is detached here while both still exist.
    ~InteractiveSliderWindowTest() override
    {
        window.reset();
        slider.removeListener (&listener);
    }

    juce::TextEditor* openEditor()
    {
        window->doubleClick (slider, { 50, 50 });
        auto* label = slider.getInlineEditor();
        // Null when the double-click opened nothing, so tests can assert on it.
        return label != nullptr ? label->getCurrentTextEditor() : nullptr;
    }

    juce::Component root;
    InteractiveSlider slider;
    juce::Component elsewhere;
    Listener listener;
    std::unique_ptr<TestWindow> window;
};

TEST_F (InteractiveSliderWindowTest, DoubleClickOpensAFocusedEntryReturnCommits)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (editor->hasKeyboardFocus (true));
    EXPECT_EQ (slider.getValue(), 2.0);
    // Side 100 at the top; the 18 px font gives a 20 px label at y (100 - 20) / 2.
    EXPECT_EQ (slider.getInlineEditor()->getBounds(), juce::Rectangle<int> (0, 40, 100, 20));

    // Keys go through the window to the focused entry, which starts empty.
    window->type ("8.2");
    EXPECT_EQ (editor->getText(), "8.2");
    window->key (juce::KeyPress::returnKey);
    // Pumped before checking, so anything the key press queued has run.
    TestWindow::pump();

    EXPECT_DOUBLE_EQ (slider.getValue(), 8.2);
    EXPECT_EQ (listener.changes, 1);
    EXPECT_EQ (slider.getInlineEditor(), nullptr);
    EXPECT_EQ (slider.getOverlayAlpha(), 1.0f);
}

TEST_F (InteractiveSliderWindowTest, EscapeRestoresTheValue)
{
    ASSERT_NE (openEditor(), nullptr);
    window->type ("9");
    window->key (juce::KeyPress::escapeKey);
    TestWindow::pump();

    EXPECT_FALSE (slider.isInlineEditorShowing());
    EXPECT_EQ (slider.getValue(), 2.0);
    EXPECT_EQ (listener.changes, 0);
}

TEST_F (InteractiveSliderWindowTest, ClickingElsewhereRestoresTheValue)
{
    ASSERT_NE (openEditor(), nullptr);
    window->type ("9");
    window->click (elsewhere);
    TestWindow::pump();

    EXPECT_FALSE (slider.isInlineEditorShowing());
    EXPECT_EQ (slider.getValue(), 2.0);
    EXPECT_EQ (listener.changes, 0);
}

TEST_F (InteractiveSliderWindowTest, ReturnOnTheSameValueSendsNothing)
{
    ASSERT_NE (openEditor(), nullptr);
    window->type ("2.00");
    window->key (juce::KeyPress::returnKey);
    TestWindow::pump();
    EXPECT_EQ (listener.changes, 0);
    EXPECT_FALSE (slider.isInlineEditorShowing());
}

TEST_F (InteractiveSliderWindowTest, ShiftDragIsEightTimesFiner)
{
    const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
    const juce::ModifierKeys leftShift { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };

    // Each drag starts from 0 and from y 110.
    slider.setValue (0.0, juce::dontSendNotification);
    window->press (slider, { 50, 110 }, left);
    window->dragTo (slider, { 50, 60 }, left);
    window->release (slider, { 50, 60 });
    // 50 px of 500 for the full 0..10.
    EXPECT_NEAR (slider.getValue(), 1.0, 0.05);

    slider.setValue (0.0, juce::dontSendNotification);
    window->press (slider, { 50, 110 }, leftShift);
    window->dragTo (slider, { 50, 30 }, leftShift);
    window->release (slider, { 50, 30 });
    // 80 px of 4000.
    EXPECT_NEAR (slider.getValue(), 0.2, 0.05);
    // Flushes queued messages before the fixture tears the window down.
    TestWindow::pump();
}
} // namespace
