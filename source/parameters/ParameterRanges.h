#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace zel
{
/** The custom knob ranges. Each maps the knob's middle onto a musical pivot. */
juce::NormalisableRange<float> makeTimeRange();
juce::NormalisableRange<float> makeFeedbackRange();
juce::NormalisableRange<float> makeRateRange();
juce::NormalisableRange<float> makeDecayRange();

/** The wet high-pass range: 0 (Off) in the bottom 2 % of the knob, then 10..200 Hz linear and
    200 Hz..20 kHz exponential. */
juce::NormalisableRange<float> makeLowCutRange();

/** The wet low-pass range: 10..2000 Hz linear, 2..20 kHz exponential, then 20001 (Off) in the
    top 2 % of the knob. */
juce::NormalisableRange<float> makeHighCutRange();
} // namespace zel
