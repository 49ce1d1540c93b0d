#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace zel::test
{
/** Points HOME and XDG_CONFIG_HOME at a new, empty temporary folder for its lifetime, as a fresh
    user account, then restores them and deletes the folder. */
class ScopedUserHome
{
public:
    ScopedUserHome()
        : previousHome (read ("HOME"))
        , previousConfig (read ("XDG_CONFIG_HOME"))
        , folder (juce::File::createTempFile ("zel-account"))
    {
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedUserHome()
    {
        restore ("HOME", previousHome);
        restore ("XDG_CONFIG_HOME", previousConfig);
        folder.deleteRecursively();
    }

    const juce::File& home() const noexcept { return folder; }

    /** Where the plug-in keeps its presets in this account. */
    juce::File presetsRoot() const { return folder.getChildFile (".config/Quenor/ZEL/Presets"); }

private:
    struct Variable
    {
        bool set = false;
        std::string value;
    };

    static Variable read (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? Variable { true, value } : Variable {};
    }

    static void restore (const char* name, const Variable& v)
    {
        if (v.set)
            ::setenv (name, v.value.c_str(), 1);
        else
            ::unsetenv (name);
    }

    Variable previousHome, previousConfig;
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (ScopedUserHome)
};
} // namespace zel::test
