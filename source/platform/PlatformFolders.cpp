/*
 * Finds the per-user application-data folder and gives it out only when it is an absolute path
 * that is neither the separator root nor a folder that is its own parent.
 */
#include "platform/PlatformFolders.h"

namespace Quenor::platform
{
juce::File userApplicationDataFolder()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    return isUsableBaseFolder (folder) ? folder : juce::File();
}

bool isUsableBaseFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;

    return folder != juce::File (juce::File::getSeparatorString()) && folder.getParentDirectory() != folder;
}
} // namespace Quenor::platform
