#include "platform/PathContainment.h"

#include "platform/Utf8.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Quenor::platform
{
namespace
{
/** realpath() of an existing path, empty when it does not resolve. */
std::string resolvedExisting (const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath (path.c_str(), buffer) != nullptr ? std::string (buffer) : std::string();
}

juce::File fileFromResolved (const std::string& resolved)
{
    // A name on disk that is not valid text cannot become a path of ours without changing.
    if (resolved.empty() || ! isValidUtf8 (resolved.data(), resolved.size()))
        return {};

    return juce::File (juce::String::fromUTF8 (resolved.c_str(), (int) resolved.size()));
}
} // namespace

juce::File canonicalPath (const juce::File& path)
{
    const auto full = path.getFullPathName();

    if (full.isEmpty() || ! juce::File::isAbsolutePath (full))
        return {};

    // Walk up to the deepest step that exists; the steps below it are names yet to be created.
    auto existing = path;
    std::vector<std::string> missingSteps;

    for (;;)
    {
        struct stat info
        {
        };

        if (::lstat (existing.getFullPathName().toRawUTF8(), &info) == 0)
            break;

        const auto name = existing.getFileName();
        const auto parent = existing.getParentDirectory();

        if (name.isEmpty() || name == "." || name == ".." || parent == existing)
            return {};

        missingSteps.push_back (name.toStdString());
        existing = parent;
    }

    // Something that exists but does not resolve (a broken or looping link) is not followed.
    auto resolved = resolvedExisting (existing.getFullPathName().toStdString());

    if (resolved.empty())
        return {};

    for (auto step = missingSteps.rbegin(); step != missingSteps.rend(); ++step)
        resolved += (resolved == "/" ? "" : "/") + *step;

    return fileFromResolved (resolved);
}

bool isInsideFolder (const juce::File& path, const juce::File& folder)
{
    const auto canonicalFolder = canonicalPath (folder).getFullPathName();
    const auto canonicalFile = canonicalPath (path).getFullPathName();

    if (canonicalFolder.isEmpty() || canonicalFile.isEmpty())
        return false;

    const auto prefix = canonicalFolder.endsWithChar ('/') ? canonicalFolder : canonicalFolder + "/";
    return canonicalFile.length() > prefix.length() && canonicalFile.startsWith (prefix);
}
} // namespace Quenor::platform
