#include "support/TestEnvironment.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zel::test
{
void isolateUserFolders()
{
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr ? base : "/tmp") + "/zel-test-home-XXXXXX";

    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary home folder");

    const auto config = pattern + "/.config";
    ::setenv ("HOME", pattern.c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
}
} // namespace zel::test
