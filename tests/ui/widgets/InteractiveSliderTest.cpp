/*
 * Exercises InteractiveSlider without a window, by calling its mouse handlers with synthetic
 * events and reading back its state. The fixture builds an 80×100 rotary knob over 0..1 at 0, and
 * its press, dragTo and release helpers stand for one gesture on it. Fades run on a clock the
 * tests advance by hand and are stepped with tick, so the overlay fade, the caption cross-fade and
 * the 2.5 s hold can be checked at exact milliseconds. Other cases cover drag sensitivity, value
 * texts, the inline entry opened by double-click, and what disabling cancels.
 */
#include "ui/widgets/InteractiveSlider.h"

#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using zel::InteractiveSlider;
using zel::test::syntheticMouseEvent;

// Left button alone is the helpers' default; leftShift adds Shift for the finer drag.
const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys leftShift { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };

// Counts value-change notifications, so a commit that changed the value can be told from one that
// stayed silent.
struct Listener : juce::Slider::Listener
{
    void sliderValueChanged (juce::Slider*) override { ++changes; }
    int changes = 0;
};

class InteractiveSliderTest : public ::testing::Test
{
protected:
    // The component is 80 px wide and 100 px high, so the knob's square is 80×80 at the top; the
    // overlay and entry checks below rely on that 20 px difference.
    InteractiveSliderTest()
    {
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setRange (0.0, 1.0);
        slider.setValue (0.0, juce::dontSendNotification);
        slider.setSize (80, 100);
    }

    // Drags are measured from y 50, where press puts the pointer by default, so a move to y 0 is
    // 50 px up.
    void press (juce::ModifierKeys mods = left, float y = 50.0f)
    {
        slider.mouseDown (syntheticMouseEvent (slider, { 40.0f, y }, mods, { 40.0f, 50.0f }));
    }

    void dragTo (float y, juce::ModifierKeys mods = left)
    {
        slider.mouseDrag (syntheticMouseEvent (slider, { 40.0f, y }, mods, { 40.0f, 50.0f }));
    }

    // Passes no modifiers, so the button is up; y defaults to the press point.
    void release (float y = 50.0f)
    {
        slider.mouseUp (syntheticMouseEvent (slider, { 40.0f, y }, juce::ModifierKeys(), { 40.0f, 50.0f }));
    }

    // Constructed before slider and destroyed after it, by member order; elapsed fade time changes
    // only when a test advances it.
    zel::test::ManualFadeClock clock;
    InteractiveSlider slider;
};

TEST_F (InteractiveSliderTest, ADragOfTheDragDistanceCoversTheRangeShiftEightTimesFiner)
{
    struct Case
    {
        juce::ModifierKeys mods;
        float scale;
        int expectedDistance;
    };

    // Expected distances are 500 px times the scale, times 8 with Shift; the last two cases expect
    // 50 where 500 × 0.01 is 5 and 20000 where 500 × 9 × 8 is 36000.
    for (const auto& c : { Case { left, 1.0f, 500 }, Case { leftShift, 1.0f, 4000 }, Case { left, 2.0f, 1000 },
                           Case { leftShift, 0.5f, 2000 }, Case { left, 0.01f, 50 }, Case { leftShift, 9.0f, 20000 } })
    {
        slider.setDragScale (c.scale);
        // Each case starts from 0 again, since the previous case's drag left the value at 0.1.
        slider.setValue (0.0, juce::dontSendNotification);
        press (c.mods);
        EXPECT_EQ (slider.getMouseDragSensitivity(), c.expectedDistance);

        // Up by a tenth of the distance moves a tenth of the range.
        dragTo (50.0f - (float) c.expectedDistance / 10.0f, c.mods);
        // For 500 px the drag goes to y 0; for 20000 px it goes to y -1950, far outside the
        // component, and the value still comes to 0.1.
        EXPECT_NEAR (slider.getValue(), 0.1, 1e-6) << c.expectedDistance;
        release();
    }
}

TEST_F (InteractiveSliderTest, ShiftChangesTheSensitivityInTheMiddleOfADrag)
{
    press (left);
    // Shift added mid-drag switches to 4000 and dropping it goes back to 500, so the sensitivity
    // follows each drag event's modifiers, not those of the press.
    dragTo (40.0f, leftShift);
    EXPECT_EQ (slider.getMouseDragSensitivity(), 4000);
    dragTo (30.0f, left);
    EXPECT_EQ (slider.getMouseDragSensitivity(), 500);
    release();
}

// Timed on the monotonic fade clock (the test drives it): a wall clock set back cannot freeze it.
TEST_F (InteractiveSliderTest, OverlayHoldsTwoAndAHalfSecondsThenFadesLinearly)
{
    // Press shows the overlay at full alpha; release starts the hold as one 2500 ms timer
    // interval.
    press();
    EXPECT_EQ (slider.getOverlayAlpha(), 1.0f);
    release();
    EXPECT_TRUE (slider.isTimerRunning());
    EXPECT_EQ (slider.getTimerInterval(), 2500);

    // The hold ends: the fade starts at full opacity on 33 ms ticks.
    zel::test::tick (slider);
    EXPECT_EQ (slider.getTimerInterval(), 33);
    EXPECT_EQ (slider.getOverlayAlpha(), 1.0f);

    // Times add up from the end of the hold: 125, 250, 450 and 500 ms give 1 - t / 500, a linear
    // fade over 500 ms that ends at 0 and stops the timer.
    for (const auto& [ms, alpha] : { std::pair { 125, 0.75f }, { 125, 0.5f }, { 200, 0.1f }, { 50, 0.0f } })
    {
        clock.advance ((juce::uint32) ms);
        zel::test::tick (slider);
        EXPECT_NEAR (slider.getOverlayAlpha(), alpha, 1e-5);
    }

    EXPECT_FALSE (slider.isTimerRunning());
}

TEST_F (InteractiveSliderTest, OverlayIsDrawnCentredInTheKnobSquare)
{
    // Only the overlay text is red; fill, outline and thumb are transparent, so no other pixel
    // passes the red test below.
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::red);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::transparentBlack);
    slider.setValue (0.5, juce::dontSendNotification);

    // Taken before the press, with no overlay, to compare against once the overlay is disabled.
    const auto blank = zel::test::snapshot (slider);
    press();
    const auto shown = zel::test::snapshot (slider);
    zel::test::writeSnapshotPng (shown, "InteractiveSlider-overlay", 1.0f);

    // Start values lie outside any pixel range, so redRight stays -1 when no red pixel is found.
    int redLeft = 1000, redRight = -1, redTop = 1000, redBottom = -1;
    // Bounding box of strongly red, opaque pixels; faint antialiased edge pixels fail the alpha
    // test and do not widen it.
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            if (shown.getPixelAt (x, y).getRed() > 128 && shown.getPixelAt (x, y).getGreen() < 80
                && shown.getPixelAt (x, y).getAlpha() > 128)
            {
                redLeft = juce::jmin (redLeft, x);
                redRight = juce::jmax (redRight, x);
                redTop = juce::jmin (redTop, y);
                redBottom = juce::jmax (redBottom, y);
            }

    ASSERT_GE (redRight, 0) << "no overlay text";
    // Horizontal centre 40 is half the 80 px width.
    EXPECT_NEAR ((redLeft + redRight) / 2.0, 40.0, 3.0);
    // Centred in the 80 px square at the top, not in the 100 px high bounds.
    EXPECT_NEAR ((redTop + redBottom) / 2.0, 40.0, 4.0);

    // Disabling the overlay while still pressed must leave the image exactly as it was before the
    // press.
    slider.disableValueOverlay();
    EXPECT_TRUE (zel::test::sameImage (zel::test::snapshot (slider), blank));
}

TEST_F (InteractiveSliderTest, TextsFollowThePropertiesAndAnOwnFunctionWins)
{
    // percentDisplay shows the value times 100 with two decimals: 0.257 gives 25.70.
    slider.getProperties().set ("percentDisplay", true);
    EXPECT_EQ (slider.getTextFromValue (0.257), "25.70");
    // Adding integerDisplay rounds that to 26, and parsing rounds too: 25.7 becomes 26, read back
    // as 0.26.
    slider.getProperties().set ("integerDisplay", true);
    EXPECT_EQ (slider.getTextFromValue (0.257), "26");
    EXPECT_DOUBLE_EQ (slider.getValueFromText ("25.7"), 0.26);

    // The suffix is appended after the formatted number.
    slider.setTextValueSuffix (" %");
    EXPECT_EQ (slider.getTextFromValue (0.257), "26 %");

    // A textFromValueFunction set on the slider overrides both properties and the suffix.
    slider.textFromValueFunction = [] (double) { return juce::String ("own"); };
    EXPECT_EQ (slider.getTextFromValue (0.257), "own");
}

TEST_F (InteractiveSliderTest, CaptionCrossFadesFromNameToValueAndBack)
{
    juce::Label caption ({}, "MIX");
    slider.setCaptionLabel (&caption);
    slider.setValue (0.25, juce::dontSendNotification);

    press();
    // As these checks show, 0 is the name shown, 1 the name fading out, 2 the value fading in, 3
    // the value shown, 4 the value fading out and 5 the name fading in; fades tick every 16 ms.
    EXPECT_EQ (slider.getCaptionState(), 1);
    EXPECT_EQ (slider.getTimerInterval(), 16);

    // Name out over 50 ms (smoothstep: half-way at 25 ms).
    clock.advance (25);
    zel::test::tick (slider);
    EXPECT_NEAR (caption.getAlpha(), 0.5f, 0.01f);
    EXPECT_EQ (caption.getText(), "MIX");
    clock.advance (25);
    zel::test::tick (slider);
    // At 50 ms the name is gone and the label text has switched to the value.
    EXPECT_EQ (slider.getCaptionState(), 2);
    EXPECT_EQ (caption.getText(), "0.25");

    // Value in; while dragging the timer stops once the value is fully shown.
    clock.advance (50);
    zel::test::tick (slider);
    EXPECT_EQ (slider.getCaptionState(), 3);
    EXPECT_EQ (caption.getAlpha(), 1.0f);
    EXPECT_FALSE (slider.isTimerRunning());

    // 25 px up of the 500 px drag distance adds 0.05, so 0.25 becomes 0.30, written straight to
    // the caption.
    dragTo (25.0f);
    EXPECT_EQ (caption.getText(), "0.30");

    // The 2.5 s hold counts from the release.
    clock.advance (5000);
    release (25.0f);
    EXPECT_TRUE (slider.isTimerRunning());
    // The 5000 ms spent pressed did not count: 2499 ms after the release the value is still held,
    // and one more millisecond starts the fade out.
    clock.advance (2499);
    zel::test::tick (slider);
    EXPECT_EQ (slider.getCaptionState(), 3);
    clock.advance (1);
    zel::test::tick (slider);
    EXPECT_EQ (slider.getCaptionState(), 4);

    // Value out over 50 ms, then the name back over 50 ms; at state 0 the label reads MIX at full
    // alpha and the timer has stopped.
    clock.advance (50);
    zel::test::tick (slider);
    EXPECT_EQ (slider.getCaptionState(), 5);
    EXPECT_EQ (caption.getText(), "MIX");
    clock.advance (50);
    zel::test::tick (slider);
    EXPECT_EQ (slider.getCaptionState(), 0);
    EXPECT_EQ (caption.getAlpha(), 1.0f);
    EXPECT_FALSE (slider.isTimerRunning());

    // With a caption the overlay is never drawn.
    EXPECT_EQ (slider.getOverlayAlpha(), 0.0f);
}

TEST_F (InteractiveSliderTest, DisablingRestoresTheCaptionAndHidesTheOverlay)
{
    juce::Label caption ({}, "MIX");
    slider.setCaptionLabel (&caption);
    // Press plus 50 ms brings the value, 0 from the fixture, into the caption as 0.00.
    press();
    clock.advance (50);
    zel::test::tick (slider);
    EXPECT_EQ (caption.getText(), "0.00");

    // Disabling mid cross-fade puts the caption back to its name at full alpha and stops the timer
    // at once.
    slider.setEnabled (false);
    EXPECT_EQ (caption.getText(), "MIX");
    EXPECT_EQ (caption.getAlpha(), 1.0f);
    EXPECT_EQ (slider.getCaptionState(), 0);
    EXPECT_FALSE (slider.isTimerRunning());

    // Without a caption the overlay is used instead, and disabling hides that too.
    slider.setCaptionLabel (nullptr);
    slider.setEnabled (true);
    press();
    slider.setEnabled (false);
    EXPECT_EQ (slider.getOverlayAlpha(), 0.0f);
}

TEST_F (InteractiveSliderTest, DoubleClickOpensTheEntryOverTheKnobInTheOverlayFont)
{
    slider.setOverlayFontSize (20.0f);
    slider.setValue (0.5, juce::dontSendNotification);
    slider.mouseDoubleClick (syntheticMouseEvent (slider, { 40.0f, 40.0f }, left, { 40.0f, 40.0f }, 2));

    ASSERT_TRUE (slider.isInlineEditorShowing());
    auto* label = slider.getInlineEditor();
    ASSERT_NE (label, nullptr);
    // Square side 80 at x 0; h = 20 gives a 22 px label at (80 - 22) / 2 = 29.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (0, 29, 80, 22));
    EXPECT_EQ (label->getFont().getHeight(), 20.0f);
    EXPECT_EQ (label->getFont().getTypefaceName(), slider.getOverlayFont().getTypefaceName());
    // The value stays as it was (a plain double-click never resets it), the typed text starts empty.
    EXPECT_EQ (slider.getValue(), 0.5);
    ASSERT_NE (label->getCurrentTextEditor(), nullptr);
    EXPECT_TRUE (label->getCurrentTextEditor()->getText().isEmpty());
    EXPECT_EQ (slider.getOverlayAlpha(), 0.0f);

    // A second double-click while open does nothing.
    slider.mouseDoubleClick (syntheticMouseEvent (slider, { 40.0f, 40.0f }, left, { 40.0f, 40.0f }, 2));
    EXPECT_EQ (slider.getInlineEditor(), label);

    // Linear style has no top square, so the label is centred in the whole 100 px height: (100 -
    // 22) / 2 = 39. The open entry is cancelled first because a double-click on an open one does
    // nothing.
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.cancelInlineEdit();
    slider.mouseDoubleClick (syntheticMouseEvent (slider, { 40.0f, 40.0f }, left, { 40.0f, 40.0f }, 2));
    ASSERT_NE (slider.getInlineEditor(), nullptr);
    EXPECT_EQ (slider.getInlineEditor()->getBounds(), juce::Rectangle<int> (0, 39, 80, 22));
}

TEST_F (InteractiveSliderTest, ReturnCommitsOddTextLeavesTheValueAndAnUnchangedValueIsSilent)
{
    Listener listener;
    slider.addListener (&listener);
    slider.setRange (0.0, 10.0);
    slider.setValue (2.0, juce::dontSendNotification);

    // Opens a fresh entry on each call and sends Return straight to its editor, which commits the
    // typed text.
    const auto typeAndReturn = [this] (const juce::String& text)
    {
        slider.mouseDoubleClick (syntheticMouseEvent (slider, { 40.0f, 40.0f }, left, { 40.0f, 40.0f }, 2));
        auto* editor = dynamic_cast<InteractiveSlider::InlineEditLabel::InlineConfirmTextEditor*> (
            slider.getInlineEditor()->getCurrentTextEditor());
        editor->setText (text, false);
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    };

    // A new value commits, notifies once, closes the entry and shows the overlay with its 2500 ms
    // hold.
    typeAndReturn ("1.15");
    EXPECT_DOUBLE_EQ (slider.getValue(), 1.15);
    EXPECT_EQ (listener.changes, 1);
    EXPECT_FALSE (slider.isInlineEditorShowing());
    EXPECT_EQ (slider.getOverlayAlpha(), 1.0f);
    EXPECT_EQ (slider.getTimerInterval(), 2500);

    // The same value again and each malformed entry leave 1.15 in place and send nothing, so the
    // count stays at 1.
    for (const auto* odd : { "1.15", "", "abc", "1..2", "--1", "1.000,5",
                             "\xe2\x80\xae"
                             "5" })
    {
        typeAndReturn (juce::String::fromUTF8 (odd));
        EXPECT_DOUBLE_EQ (slider.getValue(), 1.15) << odd;
    }
    EXPECT_EQ (listener.changes, 1);

    // 12,5 lies above the 0..10 range however the comma is read, so the value is clamped to 10 and
    // notified once.
    typeAndReturn ("12,5");
    EXPECT_DOUBLE_EQ (slider.getValue(), 10.0);
    EXPECT_EQ (listener.changes, 2);
    slider.removeListener (&listener);
}

TEST_F (InteractiveSliderTest, FinishedLabelsAreDeletedLaterAndWithTheSlider)
{
    // Held by unique_ptr so the test can destroy the slider part way through.
    auto owned = std::make_unique<InteractiveSlider>();
    owned->setSize (80, 80);
    owned->mouseDoubleClick (syntheticMouseEvent (*owned, { 40.0f, 40.0f }, left, { 40.0f, 40.0f }, 2));
    // SafePointer turns null when the label is deleted, which shows exactly when deletion happens.
    juce::Component::SafePointer<juce::Label> label (owned->getInlineEditor());
    // Finishing the edit detaches the label from the slider at once but does not delete it.
    label->hideEditor (true);

    // Still alive: it finished from inside its own callback.
    EXPECT_NE (label.getComponent(), nullptr);
    EXPECT_EQ (label->getParentComponent(), nullptr);
    // Destroying the slider deletes the detached label with no message loop turn in between.
    owned.reset();
    EXPECT_EQ (label.getComponent(), nullptr);
}

TEST_F (InteractiveSliderTest, DisabledOrDisabledEntryOpensNothingAndDisablingCancels)
{
    slider.setValue (0.3, juce::dontSendNotification);
    slider.mouseDoubleClick (syntheticMouseEvent (slider, { 40.0f, 40.0f }, left, { 40.0f, 40.0f }, 2));
    auto* editor = slider.getInlineEditor()->getCurrentTextEditor();
    editor->setText ("0.9", false);

    // Disabling with text typed closes the entry without committing 0.9 and leaves no overlay.
    slider.setEnabled (false);
    EXPECT_EQ (slider.getInlineEditor(), nullptr);
    EXPECT_FALSE (slider.isInlineEditorShowing());
    EXPECT_EQ (slider.getValue(), 0.3);
    EXPECT_EQ (slider.getOverlayAlpha(), 0.0f);

    // A disabled slider ignores double-clicks.
    slider.mouseDoubleClick (syntheticMouseEvent (slider, { 40.0f, 40.0f }, left, { 40.0f, 40.0f }, 2));
    EXPECT_EQ (slider.getInlineEditor(), nullptr);

    slider.setEnabled (true);
    // disableInlineEdit keeps double-clicks from opening the entry even while enabled.
    slider.disableInlineEdit();
    slider.mouseDoubleClick (syntheticMouseEvent (slider, { 40.0f, 40.0f }, left, { 40.0f, 40.0f }, 2));
    EXPECT_EQ (slider.getInlineEditor(), nullptr);
}
} // namespace
