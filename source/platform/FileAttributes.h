#pragma once

#include <juce_core/juce_core.h>

namespace Quenor::platform
{
/** What a path names on disk, from one attribute query. Only regular files count as files: a
    FIFO, socket or device would block or misbehave when read as a preset. */
enum class FileKind
{
    missing,
    file,
    folder,
    other
};

/** Looks a path up once, following symlinks. An empty path is missing. Any thread. */
FileKind fileKindOf (const juce::File& file);

inline bool isExistingFile (const juce::File& file)
{
    return fileKindOf (file) == FileKind::file;
}
inline bool isExistingFolder (const juce::File& file)
{
    return fileKindOf (file) == FileKind::folder;
}

/** Reads a whole regular file of at most maxBytes into out. The file is opened without blocking
    and checked on the open descriptor, so a FIFO or device put in its place is refused at once
    instead of hanging the caller. False, with out untouched, for anything else. */
bool readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& out);
} // namespace Quenor::platform
