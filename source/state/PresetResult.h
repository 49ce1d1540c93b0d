#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
/** The outcome of saving a preset: code 0 and an empty message on success, else the kind of
    failure and a text the editor may show. The editor chooses its dialog by code. */
struct PresetResult
{
    enum Code
    {
        ok = 0,
        invalidName = 1,
        parentFolderFailed = 2,
        writeAccessDenied = 3,
        temporaryOpenFailed = 4,
        temporaryWriteFailed = 5,
        replaceFailed = 6,
        serialiseFailed = 7
    };

    int code = ok;
    juce::String message;

    bool succeeded() const noexcept { return code == ok; }
};
} // namespace zel
