/*
 * Creates a unique home folder under TMPDIR, or /tmp, with mkdtemp. It keeps the path in a
 * function-local static for an atexit handler that deletes the folder, then points HOME and
 * XDG_CONFIG_HOME into it.
 */
#include "support/TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zel::test
{
namespace
{
std::string& temporaryHome()
{
    static std::string path;
    return path;
}

void removeTemporaryHome()
{
    std::error_code ignored;
    std::filesystem::remove_all (temporaryHome(), ignored);
}
} // namespace

void isolateUserFolders()
{
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr ? base : "/tmp") + "/zel-test-home-XXXXXX";

    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created path.
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary home folder");

    temporaryHome() = pattern;
    std::atexit (removeTemporaryHome);

    const auto config = pattern + "/.config";
    ::setenv ("HOME", pattern.c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
}
} // namespace zel::test
