/*
 * Checks ModalMessageLabel: how measureHeight grows with text, when the scroll bar appears and
 * where it sits, how wheel events move the scroll position, and that the textWidth helper counts
 * visible glyphs only. The fixture gives every test the same white 16-point UI font, so the height
 * bounds are comparable across tests.
 */
#include "ui/dialogs/ModalMessageLabel.h"

#include "support/UiTestSupport.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"

#include <gtest/gtest.h>

namespace
{
using Quenor::ui::ModalMessageLabel;

// Builds vertical-only wheel details; the test sends one stepped event and one smooth event.
juce::MouseWheelDetails wheel (float deltaY, bool smooth)
{
    juce::MouseWheelDetails details;
    details.deltaX = 0.0f;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = smooth;
    details.isInertial = false;
    return details;
}

class ModalMessageLabelTest : public ::testing::Test
{
protected:
    ModalMessageLabelTest()
    {
        label.setFont (zel::uiFont (16.0f));
        label.setColour (juce::Label::textColourId, juce::Colours::white);
    }

    ModalMessageLabel label;
};

TEST_F (ModalMessageLabelTest, EmptyTextMeasuresFourAndLongerTextGrowsByLines)
{
    // With no text the height is 4; the later bounds subtract those 4 before comparing line
    // heights.
    EXPECT_EQ (label.measureHeight (300), 4);

    label.setText ("One line", juce::dontSendNotification);
    const auto oneLine = label.measureHeight (300);
    EXPECT_GT (oneLine, 4 + 14);
    EXPECT_LT (oneLine, 4 + 30);

    label.setText (juce::String::repeatedString ("Word ", 40), juce::dontSendNotification);
    // Forty repetitions of "Word " at width 300 must take at least three lines' worth of height.
    EXPECT_GE (label.measureHeight (300), 3 * (oneLine - 4));
}

TEST_F (ModalMessageLabelTest, ShortTextIsCentredWithoutABarLongTextScrollsFromTheTop)
{
    label.setSize (300, 100);
    label.setText ("Short", juce::dontSendNotification);
    EXPECT_FALSE (label.getScrollBar().isVisible());

    label.setText (juce::String::repeatedString ("Many words in a long message. ", 40), juce::dontSendNotification);
    const auto& bar = label.getScrollBar();
    ASSERT_TRUE (bar.isVisible());
    // When text overflows, a 10 px bar sits on the right edge and spans the label's full height,
    // starting at the top.
    EXPECT_EQ (bar.getBounds(), juce::Rectangle<int> (290, 0, 10, 100));
    EXPECT_EQ (bar.getCurrentRangeStart(), 0.0);
    zel::test::writeSnapshotPng (zel::test::snapshot (label), "ModalMessageLabel-long", 1.0f);

    label.mouseWheelMove (zel::test::syntheticMouseEvent (label, { 10, 10 }, {}, { 10, 10 }), wheel (-1.0f, false));
    // One stepped notch down moves the view to 140; a smooth 0.25 up then moves it back by 128, to
    // 12.
    EXPECT_DOUBLE_EQ (bar.getCurrentRangeStart(), 140.0);
    label.mouseWheelMove (zel::test::syntheticMouseEvent (label, { 10, 10 }, {}, { 10, 10 }), wheel (0.25f, true));
    EXPECT_DOUBLE_EQ (bar.getCurrentRangeStart(), 12.0);

    // New text starts at the top again.
    label.setText ("Another " + juce::String::repeatedString ("long message. ", 80), juce::dontSendNotification);
    EXPECT_EQ (bar.getCurrentRangeStart(), 0.0);
}

TEST_F (ModalMessageLabelTest, TextWidthCountsInkOnly)
{
    const auto font = zel::uiFontBold (16.0f);
    EXPECT_EQ (Quenor::ui::textWidth ({}, font), 0);
    // Spaces at either end add no width, but spaces followed by a visible glyph do.
    EXPECT_EQ (Quenor::ui::textWidth ("  Quenor  ", font), Quenor::ui::textWidth ("Quenor", font));
    EXPECT_GT (Quenor::ui::textWidth ("Quenor  |", font), Quenor::ui::textWidth ("Quenor", font));
}
} // namespace
