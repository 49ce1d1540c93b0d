#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{
/** Draws a new random setting of the delay, modulation, reverb, drive and filter parameters.

    The bypass, both gains, the limiter mode and the time mode (sync on or off) are never touched;
    Mix and Duck are left alone while the mix lock is on, and Width and Style on a processor with a
    single output channel. The draws come from the given generator in a fixed order, so the same
    seed and the same live settings give the same writes. Every value is written as a host gesture
    of its own.

    Message thread only; takes no lock. The processor's randomiseParameters calls randomise with
    its parameter tree, its preset manager's mix lock and its total number of output channels. */
class Randomiser
{
public:
    static void randomise (juce::AudioProcessorValueTreeState& parameters, bool mixLevelLocked, int numOutputChannels,
                           juce::Random& rng);

    /** One draw uniform over the parameter's knob travel (its choices, its two states, or its
        normalised range), written at once. Nothing is drawn for a parameter the tree lacks. */
    static void randomiseUniform (juce::AudioProcessorValueTreeState& parameters, const char* id, juce::Random& rng);

    /** Writes a real value, snapped to a legal one, inside a gesture of its own. */
    static void setParameterWithGesture (juce::AudioProcessorValueTreeState& parameters, const char* id, float value);
};
} // namespace zel
