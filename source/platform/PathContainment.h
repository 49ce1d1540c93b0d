#pragma once

#include <juce_core/juce_core.h>

namespace Quenor::platform
{
/** The canonical absolute form of a path: every symlink resolved and every "." and ".." removed,
    as the operating system sees it. A path whose last step does not exist yet resolves to its
    folder's canonical form and that name, so files about to be written can be checked too.
    Empty when the path cannot be resolved (a missing folder, a loop, a broken link, a name that
    is not valid text). Works without recursion, whatever the path holds. */
juce::File canonicalPath (const juce::File& path);

/** True only when path's canonical form lies strictly below folder's canonical form. Every file
    operation on a folder that a user or another program may have filled with links goes through
    this test, so a link can never lead a read, a write or a deletion out of the folder. A path
    that cannot be resolved is outside. */
bool isInsideFolder (const juce::File& path, const juce::File& folder);
} // namespace Quenor::platform
