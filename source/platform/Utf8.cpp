/*
 * Checks raw bytes for well-formed UTF-8 and converts UTF-16 text that begins with a byte-order
 * mark into UTF-8. The validator walks the bytes once: each lead byte decides how many
 * continuation bytes follow and which range the first of them may take. The converter reads 16-bit
 * units in the mark's byte order, joins surrogate pairs into code points and passes each code
 * point to a local encoder. The validator treats a null pointer as empty, and the converter treats
 * it as having no mark.
 */
#include "platform/Utf8.h"

namespace Quenor::platform
{
bool isValidUtf8 (const char* bytes, size_t size) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    // A null pointer is read as zero bytes, so it passes as valid.
    const auto* end = p + (bytes != nullptr ? size : 0);

    while (p < end)
    {
        const unsigned lead = *p++;

        if (lead < 0x80)
            continue;

        int extra = 0;
        // Narrowing the first continuation byte for each lead rejects what a plain 0x80..0xBF test
        // would accept: E0 80 80 is an overlong form of a code point below U+0800, so after E0 the
        // next byte must be A0 or higher.
        unsigned low = 0x80, high = 0xbf; // the allowed range of the first continuation byte

        // C0 and C1 are absent because they could only start overlong two-byte forms; they, F5 and
        // above, and stray continuation bytes 80..BF all reach the final else.
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead == 0xe0)
            extra = 2, low = 0xa0;
        else if (lead == 0xed)
            extra = 2, high = 0x9f; // no surrogates
        else if (lead >= 0xe1 && lead <= 0xef)
            extra = 2;
        else if (lead == 0xf0)
            extra = 3, low = 0x90;
        else if (lead >= 0xf1 && lead <= 0xf3)
            extra = 3;
        else if (lead == 0xf4)
            extra = 3, high = 0x8f; // nothing above U+10FFFF
        else
            return false;

        // A sequence cut short by the end of the buffer is refused before any continuation byte is
        // read.
        if (end - p < extra)
            return false;

        if (*p < low || *p > high)
            return false;

        // Only the first continuation byte has a range that depends on the lead; the others need
        // only the 10xxxxxx pattern.
        for (int i = 1; i < extra; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;

        p += extra;
    }

    return true;
}

namespace
{
bool isHighSurrogate (unsigned unit) noexcept
{
    return unit >= 0xd800 && unit <= 0xdbff;
}
bool isLowSurrogate (unsigned unit) noexcept
{
    return unit >= 0xdc00 && unit <= 0xdfff;
}

// Encodes one code point in one to four bytes. The callers pass only non-surrogate units or joined
// pairs, so a surrogate never reaches it. Example: U+00E9 becomes C3 A9.
void appendUtf8 (std::string& out, unsigned codePoint)
{
    const auto byte = [&out] (unsigned value) { out.push_back ((char) (unsigned char) value); };

    if (codePoint < 0x80)
    {
        byte (codePoint);
    }
    else if (codePoint < 0x800)
    {
        byte (0xc0 | (codePoint >> 6));
        byte (0x80 | (codePoint & 0x3f));
    }
    else if (codePoint < 0x10000)
    {
        byte (0xe0 | (codePoint >> 12));
        byte (0x80 | ((codePoint >> 6) & 0x3f));
        byte (0x80 | (codePoint & 0x3f));
    }
    else
    {
        byte (0xf0 | (codePoint >> 18));
        byte (0x80 | ((codePoint >> 12) & 0x3f));
        byte (0x80 | ((codePoint >> 6) & 0x3f));
        byte (0x80 | (codePoint & 0x3f));
    }
}
} // namespace

bool startsWithUtf16ByteOrderMark (const char* bytes, size_t size) noexcept
{
    if (bytes == nullptr || size < 2)
        return false;

    const auto first = (unsigned char) bytes[0], second = (unsigned char) bytes[1];
    return (first == 0xff && second == 0xfe) || (first == 0xfe && second == 0xff);
}

bool utf16ToUtf8 (const char* bytes, size_t size, std::string& utf8)
{
    if (! startsWithUtf16ByteOrderMark (bytes, size) || size % 2 != 0)
        return false;

    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    // FE FF means big-endian and FF FE little-endian. The loop starts at the mark itself, so
    // U+FEFF is encoded like any other unit and comes out as EF BB BF.
    const bool bigEndian = p[0] == 0xfe;
    const auto unitAt = [p, bigEndian] (size_t i) -> unsigned
    { return bigEndian ? (unsigned) (p[i] << 8 | p[i + 1]) : (unsigned) (p[i + 1] << 8 | p[i]); };

    utf8.clear();
    // Each unit yields at most three bytes, and a surrogate pair of two units yields four, so size
    // / 2 * 3 bytes are always enough.
    utf8.reserve (size / 2 * 3);

    for (size_t i = 0; i < size; i += 2)
    {
        const auto unit = unitAt (i);

        if (isLowSurrogate (unit))
            return false;

        if (! isHighSurrogate (unit))
        {
            appendUtf8 (utf8, unit);
            continue;
        }

        // The conversion fails on a high surrogate that is the last unit or is followed by
        // anything but a low surrogate. Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // U+1F600, written F0 9F 98 80.
        if (i + 2 >= size || ! isLowSurrogate (unitAt (i + 2)))
            return false;

        appendUtf8 (utf8, 0x10000 + ((unit - 0xd800) << 10) + (unitAt (i + 2) - 0xdc00));
        // Skips the low surrogate that was just consumed; the loop's own step then moves past it.
        i += 2;
    }

    return true;
}
} // namespace Quenor::platform
