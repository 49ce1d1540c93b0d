#pragma once

#include "ui/widgets/InteractiveSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace zel
{
/** Slider position (shortest note first) to the index of the note parameter, whose choices run
    from 1 Bar down to 1/32 with 2 Bars last. */
inline constexpr std::array<int, 15> kNoteOrder { 13, 12, 11, 9, 10, 8, 6, 7, 5, 3, 4, 2, 1, 0, 14 };

/** The slider position of a note parameter index; 8 (1/4) for an index the table lacks. */
int notePositionForIndex (int noteIndex) noexcept;

/** Connects the note slider to the note parameter through kNoteOrder, so the slider runs from the
    shortest note to the longest. An Alt-click returns the slider to the parameter's default note.
    Message thread; parameter changes from other threads arrive through juce::ParameterAttachment. */
class ZelNoteAttachment : private juce::Slider::Listener
{
public:
    ZelNoteAttachment (juce::RangedAudioParameter& parameter, InteractiveSlider& slider);
    ~ZelNoteAttachment() override;

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    InteractiveSlider& slider;
    juce::ParameterAttachment attachment;
    bool gestureActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelNoteAttachment)
};
} // namespace zel
