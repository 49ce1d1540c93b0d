#pragma once

#include "parameters/StateTreeNames.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace zel
{
/** A PARAM id that validation accepts besides the parameter set. Only the id is consulted; the
    other fields travel with it. */
struct ExtraParamId
{
    juce::String id;
    double minimum = 0.0;
    double maximum = 0.0;
    bool flag = false;
};

/** Reads a strict decimal number (optional sign, digits with an optional point, an optional
    exponent), trimmed of white space. False for anything else and for non-finite results. */
bool parseStrictNumber (const juce::String& text, double& result);

/** Checks an XML document element before it becomes a tree: the root must carry the state type
    (letter case ignored) and every child must be a well-formed "PARAM" (exactly so spelt, as the
    repair step expects) of a known or extra id with a strict number, repeated ids agreeing. The two tag lists describe
   nested containers; every caller passes them empty. Changes nothing. */
bool validateStateXml (const juce::XmlElement& root, const juce::AudioProcessorValueTreeState& parameters,
                       const std::vector<ExtraParamId>& extraIds, const juce::StringArray& containerTags = {},
                       const juce::StringArray& skipTags = {});

/** Sets "value" of the first child whose "id" equals id, or appends a new PARAM for it. */
void setParamValue (juce::ValueTree& tree, const juce::String& id, double value);

/** Repairs a tree against the parameter set: unknown, excluded and repeated PARAMs go, values are
    clamped and snapped to a legal step, missing parameters are appended at their defaults. The
    caller's tree is replaced only on success. */
bool sanitiseState (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters,
                    const juce::StringArray& excludedIds);

/** Turns stored Reverb Damp values into the current direction when the tree's marker says they
    were stored inverted, and sets the marker. */
void migrateDampDirection (juce::ValueTree& tree);

/** Sets the filter-off sentinel marker when the tree has none. No value changes. */
void migrateFilterOffSentinels (juce::ValueTree& tree);
} // namespace zel
