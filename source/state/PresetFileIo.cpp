/*
 * Low-level file steps for presets: paths below a folder, hidden temporary names, writes through a
 * temporary file and byte comparison. writeFileAtomically and writeThroughTemporaryFile write
 * through a name from temporaryFileBeside, and removeStaleTemporaryFiles recognises the same
 * pattern through isTemporaryFileName to clear leftovers.
 */
#include "state/PresetFileIo.h"

#include "platform/FileAttributes.h"

#include <cstring>

namespace zel
{
namespace
{
constexpr const char* temporarySuffix = ".zeltmp";
}

juce::File resolveBelow (const juce::File& folder, const juce::String& relativePath)
{
    const auto base = folder.getFullPathName();

    if (base.isEmpty())
        return {};

    // Joined as text: the base is absolute, so the result can never be read as home-relative.
    return juce::File (base + juce::File::getSeparatorString() + relativePath);
}

juce::File temporaryFileBeside (const juce::File& target)
{
    const auto folder = target.getParentDirectory();

    // Draws random 64-bit hex names until one does not exist; for a target "Lead.qun" a name looks
    // like ".Lead.qun.<hex>.zeltmp".
    for (;;)
    {
        const auto name = "." + target.getFileName() + "."
            + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + temporarySuffix;
        const auto candidate = resolveBelow (folder, name);

        if (! candidate.exists())
            return candidate;
    }
}

bool isTemporaryFileName (const juce::String& fileName)
{
    return fileName.startsWithChar ('.') && fileName.endsWith (temporarySuffix);
}

int removeStaleTemporaryFiles (const juce::File& folder, juce::RelativeTime minimumAge)
{
    if (! Quenor::platform::isExistingFolder (folder))
        return 0;

    const auto cutOff = juce::Time::getCurrentTime() - minimumAge;
    int removed = 0;

    // Recursive without following symbolic links; the wildcard match is narrowed by
    // isTemporaryFileName to names that also start with a dot.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, juce::String ("*") + temporarySuffix,
                                                            juce::File::findFiles, juce::File::FollowSymlinks::no))
    {
        const auto& file = entry.getFile();

        if (isTemporaryFileName (file.getFileName()) && file.getLastModificationTime() < cutOff && file.deleteFile())
            ++removed;
    }

    return removed;
}

bool writeThroughTemporaryFile (const juce::File& target, const void* bytes, size_t size, size_t bufferSize)
{
    if (target.getFullPathName().isEmpty())
        return false;

    // The stream lives in its own scope so it is closed before the temporary file replaces target;
    // the TemporaryFile object deletes its file when it goes out of scope.
    juce::TemporaryFile temporary (target, temporaryFileBeside (target));

    {
        juce::FileOutputStream out (temporary.getFile(), bufferSize);

        if (! out.openedOk() || ! out.write (bytes, size))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

bool fileContentEquals (const juce::File& file, const void* bytes, size_t size)
{
    // The size is compared before reading, so a file of another length is never loaded; zero bytes
    // never count as equal.
    if (file.getFullPathName().isEmpty() || bytes == nullptr || size == 0 || ! Quenor::platform::isExistingFile (file)
        || file.getSize() != (juce::int64) size)
        return false;

    juce::MemoryBlock content;

    return file.loadFileAsData (content) && content.getSize() == size
        && std::memcmp (content.getData(), bytes, size) == 0;
}

bool writeFileAtomically (const juce::File& file, const void* bytes, size_t size)
{
    if (bytes == nullptr || size == 0 || file.getFullPathName().isEmpty())
        return false;

    const auto folder = file.getParentDirectory();

    if (! Quenor::platform::isExistingFolder (folder) && ! folder.createDirectory())
        return false;

    // Success also needs the file to exist afterwards with exactly size bytes.
    return folder.hasWriteAccess() && writeThroughTemporaryFile (file, bytes, size, 32768)
        && Quenor::platform::isExistingFile (file) && file.getSize() == (juce::int64) size;
}
} // namespace zel
