#pragma once

#include <juce_core/juce_core.h>

namespace Quenor::platform
{
/** What a path names on disk, from one attribute query. */
enum class FileKind
{
    missing,
    file,
    folder
};

/** Looks a path up once. An empty path is missing. Any thread. */
FileKind fileKindOf (const juce::File& file);

inline bool isExistingFile (const juce::File& file)
{
    return fileKindOf (file) == FileKind::file;
}
inline bool isExistingFolder (const juce::File& file)
{
    return fileKindOf (file) == FileKind::folder;
}
} // namespace Quenor::platform
