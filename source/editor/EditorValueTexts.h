#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The texts the editor's knobs print for their values. Pure functions, any thread. */
namespace zel::editor
{
/** Note knob positions 0..14, shortest note first. */
extern const std::array<const char*, 15> noteDivisionLabels;
/** Delay type names by zelDelayType index. */
extern const std::array<const char*, 12> delayTypeNames;

/** Spread in ms, signed, limited to half the delay in effect and at most 100 ms. */
juce::String spreadValueText (double value, float currentDelayMs);
juce::String noteValueText (double value);
juce::String typeValueText (double value);
/** "OFF" below 10 Hz. */
juce::String wetHpfValueText (double value);
/** "OFF" above 20000 Hz. */
juce::String wetLpfValueText (double value);
juce::String rateValueText (double value);
juce::String decayValueText (double value);
} // namespace zel::editor
