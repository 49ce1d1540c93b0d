#pragma once

#include <cstddef>

namespace Quenor::platform
{
/** True when the bytes are well-formed UTF-8: no stray or missing continuation bytes, no overlong
    forms, no surrogates, nothing above U+10FFFF. Bytes from a host, a file or the file system are
    checked with it before they become text; the framework's own string conversion accepts
    malformed sequences and turns them into text that no longer round-trips. */
bool isValidUtf8 (const char* bytes, size_t size) noexcept;
} // namespace Quenor::platform
