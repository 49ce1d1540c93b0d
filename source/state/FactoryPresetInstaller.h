#pragma once

#include "state/ShippedPresetTable.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace zel
{
/** What one installation of the shipped presets achieved. */
struct ShippedPresetsReport
{
    int missingResources = 0; // entries whose bytes were not found
    int writeFailures = 0; // unusable paths, failed writes or checks, an unusable root, a failed manifest write
    int deleteFailures = 0; // files of the previous manifest that could not be deleted
    bool manifestWritten = false;
};

/** Set after every installation that left something undone; the latest installation decides. Shared
    by every instance in the loaded module. Message thread. */
inline std::atomic<bool> factoryPresetsUpdateFailed { false };

/** The list of shipped preset paths, directly in the presets folder. */
inline constexpr const char* shippedPresetsManifestName = ".Quenor-shipped-presets-v1.txt";

/** Trims, turns "\" into "/", removes leading slashes and collapses repeated ones. */
juce::String normalisePresetPath (const juce::String& text);

/** True for a normalised relative path that may name a shipped preset: a folder and a name, no
    "..", no ":", and never under "User/". */
bool isAcceptablePresetPath (const juce::String& normalisedPath);

/** Writes every listed preset under root whose file differs from the embedded bytes, then deletes
    the presets an earlier manifest listed that are no longer shipped and rewrites the manifest.
    After a missing resource or a failed write nothing is deleted and the manifest stays as it was.
    Sets factoryPresetsUpdateFailed. Message thread. */
ShippedPresetsReport installShippedPresets (const juce::File& root, const std::vector<ShippedPresetRow>& list);
} // namespace zel
