#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{
/** When a slot parameter counts as changed from its baseline: the gains at 0.01 dB, every other
    slot parameter at a whole step of its own unit. Allocation-free and lock-free: parameter
    callbacks on the audio thread use it. p may be null (an id the tree lacks). */
namespace dirtyCompare
{
/** A normalised value moved onto the whole-unit grid of the "tubeMix" and "zelDelay..." parameters. */
float quantiseNormalised (const juce::RangedAudioParameter* p, const juce::String& id, float v) noexcept;

/** Whether two normalised values of a parameter count as the same setting. */
bool normalisedValuesEqual (const juce::RangedAudioParameter* p, const juce::String& id, float a, float b) noexcept;

/** A real value rounded to the resolution at which the parameter is compared. */
double quantiseForCompare (const juce::String& id, double x) noexcept;

/** quantiseNormalised of both values, then normalisedValuesEqual. */
bool matchesBaseline (const juce::RangedAudioParameter* p, const juce::String& id, float live, float baseline) noexcept;
} // namespace dirtyCompare
} // namespace zel
