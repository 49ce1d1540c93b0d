#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace zel
{
/** Where the file of a per-user properties option set lives: the application-data folder (the
    roaming one on Windows, ~/.config on Linux), then the options' folder name, then the application
    name with the file suffix. Everything the product keeps per user lies beside its presets, not in
    the framework's Linux default of ~/<folder>. An empty File when there is no usable per-user
    folder: callers then do no file work at all. */
juce::File perUserSettingsFile (const juce::PropertiesFile::Options& options);
} // namespace zel
