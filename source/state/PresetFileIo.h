#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
/** The file at relativePath below folder. Unlike juce::File::getChildFile, a path beginning with "~"
    stays below folder instead of naming a home folder. Empty when folder is empty. */
juce::File resolveBelow (const juce::File& folder, const juce::String& relativePath);

/** A new, unused name beside target for writing it through a temporary file. The name is hidden and
    ends in ".zeltmp", so a leftover can never be taken for a preset. */
juce::File temporaryFileBeside (const juce::File& target);

/** True for the names temporaryFileBeside gives. */
bool isTemporaryFileName (const juce::String& fileName);

/** Deletes temporary files under folder (sub-folders included) last modified more than
    minimumAge ago, left behind by an interrupted write; younger ones may belong to a write in
    progress in another instance. Returns how many were deleted. */
int removeStaleTemporaryFiles (const juce::File& folder,
                               juce::RelativeTime minimumAge = juce::RelativeTime::minutes (1));

/** Writes the bytes to a temporary file beside target through a stream with the given buffer,
    checks the stream, and then replaces target with it. The temporary file never remains. */
bool writeThroughTemporaryFile (const juce::File& target, const void* bytes, size_t size, size_t bufferSize);

/** True only when file exists and holds exactly these bytes. */
bool fileContentEquals (const juce::File& file, const void* bytes, size_t size);

/** Writes the bytes to file through a temporary file, creating its folder when needed. True when
    the file then exists with exactly size bytes. */
bool writeFileAtomically (const juce::File& file, const void* bytes, size_t size);
} // namespace zel
