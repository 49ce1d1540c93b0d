#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{
/** Value-tree helpers of the A/B slots and the state chunk. None of them locks anything; the
    processor calls them under its state lock. */
namespace slotTree
{
/** Sets every PARAM of a known parameter to that parameter's default, at any depth. */
void setParamsToDefaults (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters);

/** Writes a tree in the framework's binary XML form; false (and out empty) when nothing results. */
bool toBinaryState (const juce::ValueTree& tree, juce::MemoryBlock& out);

/** Removes every direct PARAM child with that id. */
void removeParamsWithId (juce::ValueTree& tree, const juce::String& id);

/** Replaces target's PARAMs of that id with a copy of live's first one; false when live has none. */
bool copyParamFromLive (const juce::ValueTree& live, juce::ValueTree& target, const juce::String& id);

/** Adds a PARAM copied from live with the given value when target lacks that id. */
void addMissingParam (const juce::ValueTree& live, juce::ValueTree& target, const juce::String& id, float value);

/** Removes what never belongs to a slot: "isStateA" and the PARAMs bypassOn, trafoOn and toneTilt. */
void stripSlotOnlyEntries (juce::ValueTree& tree);

/** Copies a blob into target. The framework's copy assignment hands null pointers to memcpy when
    the source is empty; its copy constructor does not. */
inline void assignBlob (juce::MemoryBlock& target, const juce::MemoryBlock& source)
{
    juce::MemoryBlock copy (source);
    target.swapWith (copy);
}
} // namespace slotTree
} // namespace zel
