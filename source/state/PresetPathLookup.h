#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
/** The file at relativePath ("/"-separated) below folder, where each step matches an existing
    entry ignoring letter case: preset keys are case-insensitive, Linux file names are not. A step
    that matches exactly wins; among several other matches the first in plain name order does. A
    step with no match keeps the name as given, so the result also names files yet to be written.
    Empty and "." steps stay in their folder; ".." is not handled, so callers refuse it first.
    Empty when folder is empty. */
juce::File findBelowIgnoringCase (const juce::File& folder, const juce::String& relativePath);
} // namespace zel
