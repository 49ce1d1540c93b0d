#pragma once

#include <cstddef>
#include <string>

namespace Quenor::platform
{
/** True when the bytes are well-formed UTF-8: no stray or missing continuation bytes, no overlong
    forms, no surrogates, nothing above U+10FFFF. Bytes from a host, a file or the file system are
    checked with it before they become text; the framework's own string conversion accepts
    malformed sequences and turns them into text that no longer round-trips. */
bool isValidUtf8 (const char* bytes, size_t size) noexcept;

/** True when the bytes begin with a UTF-16 byte-order mark, in either byte order (FF FE or FE FF). */
bool startsWithUtf16ByteOrderMark (const char* bytes, size_t size) noexcept;

/** Converts UTF-16 text that begins with a byte-order mark, in the byte order the mark gives, to
    UTF-8; the mark becomes the UTF-8 byte-order mark, so the result reads as a UTF-8 file with one
    would. False, with utf8 unspecified, when there is no mark, the byte count is odd, or a
    surrogate is not part of a high-low pair (what isValidUtf8 refuses as a UTF-8 surrogate). The
    result is at most one and a half times as long as the input. */
bool utf16ToUtf8 (const char* bytes, size_t size, std::string& utf8);
} // namespace Quenor::platform
