/*
 * Classifies a path and reads bounded regular files through POSIX calls. The kind comes from one
 * stat call, and a read is checked on the same descriptor it reads from.
 */
#include "platform/FileAttributes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quenor::platform
{
FileKind fileKindOf (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return FileKind::missing;

    struct stat info
    {
    };

    // stat follows symlinks. Any failure, including a dangling link, reads as missing.
    if (::stat (path.toRawUTF8(), &info) != 0)
        return FileKind::missing;

    if (S_ISDIR (info.st_mode))
        return FileKind::folder;

    return S_ISREG (info.st_mode) ? FileKind::file : FileKind::other;
}

bool readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& out)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return false;

    // O_NONBLOCK keeps the open of a FIFO with no writer from blocking. O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info
    {
    };

    // The check runs on the opened descriptor, so a path swapped after lookup is judged by what
    // was actually opened.
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0
        && (juce::uint64) info.st_size <= (juce::uint64) maxBytes;

    juce::MemoryBlock data;

    if (ok)
    {
        // One byte more than allowed tells a file that grew since fstat from one that fits.
        data.setSize ((size_t) info.st_size + 1);
        size_t used = 0;

        while (used < data.getSize())
        {
            // The loop retries on EINTR and continues after short reads. A read of 0 ends the
            // file, and an error fails the whole read.
            const auto got = ::read (fd, static_cast<char*> (data.getData()) + used, data.getSize() - used);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
            {
                ok = got == 0;
                break;
            }

            used += (size_t) got;
        }

        // Reading more bytes than fstat reported means the file grew, and the read is refused.
        ok = ok && used <= maxBytes && used <= (size_t) info.st_size;
        data.setSize (used);
    }

    ::close (fd);

    if (ok)
        out = std::move (data);

    return ok;
}
} // namespace Quenor::platform
