#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace zel::test
{
/** The folder PNG snapshots go to: the build's snapshot folder, or a subfolder named by
    ZEL_SNAPSHOT_SET, so that the same tests run in another setting (under a window manager, at the
    same time) keep their pictures apart. Needs ZEL_SNAPSHOT_DIR. */
inline juce::File snapshotFolder()
{
    juce::File folder (ZEL_SNAPSHOT_DIR);

    if (const char* set = std::getenv ("ZEL_SNAPSHOT_SET"); set != nullptr && *set != 0)
        folder = folder.getChildFile (juce::File::createLegalFileName (set));

    return folder;
}
} // namespace zel::test
