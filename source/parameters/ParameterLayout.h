#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{
/** Builds the 27 host parameters in their four groups. Called once by the processor's constructor. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Default, lowest and highest plain value of a parameter; used to sanitise values read from
    hosts and files. */
struct ParameterBounds
{
    float defaultValue, minimum, maximum;
};

/** Bounds of the parameter at raw index i (the processor's raw value order). */
ParameterBounds parameterBounds (int rawIndex) noexcept;
} // namespace zel
