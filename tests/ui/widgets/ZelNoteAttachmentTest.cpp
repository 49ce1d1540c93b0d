/*
 * Tests ZelNoteAttachment, which links the delay-note choice parameter to an InteractiveSlider
 * ordered by note length. The slider runs over positions 0 to 14, kNoteOrder maps each position to
 * a parameter index, and notePositionForIndex maps back. A test ParameterHost supplies the
 * parameter, and its plain value is the stored index.
 */
#include "ui/widgets/ZelNoteAttachment.h"

#include "parameters/ParameterIds.h"
#include "support/ParameterHost.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
TEST (ZelNoteAttachment, PositionsRunFromTheShortestNoteToTheLongest)
{
    zel::test::ParameterHost host;
    auto* parameter = host.parameters.getParameter (zel::ids::delayNote);
    ASSERT_NE (parameter, nullptr);

    zel::InteractiveSlider slider;
    slider.setSize (80, 80);
    zel::ZelNoteAttachment attachment (*parameter, slider);

    // The default note 1/4 (index 5) sits at position 8.
    EXPECT_EQ (slider.getValue(), 8.0);
    EXPECT_EQ (slider.getMinimum(), 0.0);
    EXPECT_EQ (slider.getMaximum(), 14.0);

    const auto names = parameter->getAllValueStrings();
    const char* expected[] = { "1/32", "1/16T", "1/16", "1/8T", "1/16D", "1/8",   "1/4T",  "1/8D",
                               "1/4",  "1/2T",  "1/4D", "1/2",  "1/2D",  "1 Bar", "2 Bars" };

    for (int position = 0; position < 15; ++position)
    {
        // Synchronous notification makes the attachment write the parameter before host.plain
        // reads it.
        slider.setValue (position, juce::sendNotificationSync);
        const auto index = juce::roundToInt (host.plain (zel::ids::delayNote));
        EXPECT_EQ (index, zel::kNoteOrder[(size_t) position]);
        EXPECT_EQ (names[index], expected[position]) << position;
    }

    // Parameter to slider: every index comes back to its position.
    for (int index = 0; index < 15; ++index)
    {
        // Set from the parameter side, to check the parameter-to-slider direction.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
        EXPECT_EQ (slider.getValue(), zel::notePositionForIndex (index));
    }

    // Indexes outside 0..14 fall back to the default position 8.
    EXPECT_EQ (zel::notePositionForIndex (15), 8);
    EXPECT_EQ (zel::notePositionForIndex (-1), 8);
}

TEST (ZelNoteAttachment, AltClickReturnsToTheDefaultNote)
{
    zel::test::ParameterHost host;
    auto* parameter = host.parameters.getParameter (zel::ids::delayNote);
    zel::InteractiveSlider slider;
    slider.setSize (80, 80);
    zel::ZelNoteAttachment attachment (*parameter, slider);

    // Position 13 is "1 Bar", which the parameter stores as index 0.
    slider.setValue (13, juce::sendNotificationSync);
    EXPECT_EQ (juce::roundToInt (host.plain (zel::ids::delayNote)), 0);

    const juce::ModifierKeys altClick { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier };
    // A left press with alt held resets the slider to position 8, which writes the default index 5
    // back to the parameter.
    slider.mouseDown (zel::test::syntheticMouseEvent (slider, { 40, 40 }, altClick, { 40, 40 }));
    EXPECT_EQ (slider.getValue(), 8.0);
    EXPECT_EQ (juce::roundToInt (host.plain (zel::ids::delayNote)), 5);
}
} // namespace
