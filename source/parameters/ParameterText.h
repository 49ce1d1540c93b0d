#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
/** Reads a typed number. Trims, removes at most one unit suffix ("%", then, ignoring case, "db",
    "ms", "khz", "hz", "sec", "s", "x"; kilohertz are turned into hertz), then accepts only an
    optional leading sign, digits and one point. Anything else gives 0. Pure; any thread. */
float parseParameterText (const juce::String& text);

/** The value texts and text parsers of the parameters. All pure; hosts call them from any thread. */
namespace text
{
juce::String percentFromValue (float value);
float percentToValue (const juce::String& text, float minimum, float maximum);

juce::String wholeNumberFromValue (float value);
float timeMsToValue (const juce::String& text);

juce::String spreadFromValue (float value);
float spreadToValue (const juce::String& text);

juce::String twoDecimals (float value);
juce::String rateFromValue (float value);
float rateToValue (const juce::String& text);

juce::String decayFromValue (float value);
float decayToValue (const juce::String& text);

juce::String highPassFromValue (float value);
float highPassToValue (const juce::String& text);
juce::String lowPassFromValue (float value);
float lowPassToValue (const juce::String& text);

bool syncOnFromText (const juce::String& text);
bool vibratoFromText (const juce::String& text);
bool onFromText (const juce::String& text);
} // namespace text
} // namespace zel
