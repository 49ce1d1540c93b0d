#include "platform/FileAttributes.h"

#include <sys/stat.h>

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

    if (::stat (path.toRawUTF8(), &info) != 0)
        return FileKind::missing;

    return S_ISDIR (info.st_mode) ? FileKind::folder : FileKind::file;
}
} // namespace Quenor::platform
