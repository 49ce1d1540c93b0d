/*
 * Builds the per-user settings path from the platform data folder and the options, or an empty
 * File when either the folder or a legal name is missing.
 */
#include "ui/PerUserFiles.h"

#include "platform/PlatformFolders.h"

namespace zel
{
juce::File perUserSettingsFile (const juce::PropertiesFile::Options& options)
{
    const auto base = Quenor::platform::userApplicationDataFolder();
    const auto name = juce::File::createLegalFileName (options.applicationName);

    if (base == juce::File() || name.isEmpty())
        return {};

    const auto folder = options.folderName.isNotEmpty() ? base.getChildFile (options.folderName) : base;
    // Leading dots are trimmed, so a suffix of ".settings" or "settings" both end the name in
    // ".settings".
    const auto suffix = options.filenameSuffix.trimCharactersAtStart (".");
    return folder.getChildFile (suffix.isEmpty() ? name : name + "." + suffix);
}
} // namespace zel
