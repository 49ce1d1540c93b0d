/*
 * Binds a note parameter to a slider of positions 0 to 14, where kNoteOrder gives the note index
 * at each position. Parameter changes reach the slider through notePositionForIndex without
 * notifying, slider changes go back through kNoteOrder, and drag start and end bracket the host
 * gesture, so a drag is one gesture and any other change is a gesture of its own.
 */
#include "ui/widgets/ZelNoteAttachment.h"

#include <algorithm>

namespace zel
{
int notePositionForIndex (int noteIndex) noexcept
{
    const auto found = std::find (kNoteOrder.begin(), kNoteOrder.end(), noteIndex);
    // A note index not in kNoteOrder shows at position 8.
    return found != kNoteOrder.end() ? (int) std::distance (kNoteOrder.begin(), found) : 8;
}

ZelNoteAttachment::ZelNoteAttachment (juce::RangedAudioParameter& parameter, InteractiveSlider& sliderToUse)
    : slider (sliderToUse)
    , attachment (
          parameter,
          [this] (float value)
          { slider.setValue (notePositionForIndex (juce::roundToInt (value)), juce::dontSendNotification); },
          nullptr)
{
    slider.setRange (0.0, 14.0, 1.0);

    const auto& range = parameter.getNormalisableRange();
    // The normalised default becomes a real value, is snapped to a legal one and rounded to a note
    // index, then to its position, which an alt-double-click returns to.
    const auto defaultIndex = juce::roundToInt (
        range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue()))));
    slider.setDoubleClickReturnValue (true, notePositionForIndex (defaultIndex), juce::ModifierKeys::altModifier);

    // The slider shows the parameter's value before the listener is added.
    attachment.sendInitialUpdate();
    slider.addListener (this);
}

ZelNoteAttachment::~ZelNoteAttachment()
{
    slider.removeListener (this);
}

void ZelNoteAttachment::sliderValueChanged (juce::Slider*)
{
    const auto position = juce::jlimit (0, 14, juce::roundToInt (slider.getValue()));
    const auto noteIndex = (float) kNoteOrder[(size_t) position];

    // Only between drag start and end is a change part of an open gesture; clicks, keys and
    // double-clicks each send a complete one.
    if (gestureActive)
        attachment.setValueAsPartOfGesture (noteIndex);
    else
        attachment.setValueAsCompleteGesture (noteIndex);
}

void ZelNoteAttachment::sliderDragStarted (juce::Slider*)
{
    gestureActive = true;
    attachment.beginGesture();
}

void ZelNoteAttachment::sliderDragEnded (juce::Slider*)
{
    attachment.endGesture();
    gestureActive = false;
}
} // namespace zel
