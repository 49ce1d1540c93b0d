#pragma once

#include <juce_core/juce_core.h>

namespace Quenor::platform
{
/** The user's per-user application-data folder (the roaming folder on Windows, ~/.config on
    Linux). Returns an empty File when there is no usable per-user folder: callers must then do
    no file work at all, rather than fall back to the filesystem root. */
juce::File userApplicationDataFolder();

/** True for a folder that per-user files may live under: an absolute path that is not the
    filesystem root. */
bool isUsableBaseFolder (const juce::File& folder);
} // namespace Quenor::platform
