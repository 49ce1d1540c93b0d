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

/** The longest preset key kept: a folder, "/" and a 64-character name fit many times over. */
inline constexpr int maxPresetKeyLength = 512;

/** False for a stored key that no preset key can be: one naming an absolute path, holding ".."
    or ":" (which the key rules refuse), a control character, or more than maxPresetKeyLength
    characters. Empty keys and keys of presets that do not exist are safe: they simply find no
    file. */
bool isSafePresetKey (const juce::String& key);
} // namespace zel
