#include "platform/Utf8.h"

namespace Quenor::platform
{
bool isValidUtf8 (const char* bytes, size_t size) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    const auto* end = p + (bytes != nullptr ? size : 0);

    while (p < end)
    {
        const unsigned lead = *p++;

        if (lead < 0x80)
            continue;

        int extra = 0;
        unsigned low = 0x80, high = 0xbf; // the allowed range of the first continuation byte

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

        if (end - p < extra)
            return false;

        if (*p < low || *p > high)
            return false;

        for (int i = 1; i < extra; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;

        p += extra;
    }

    return true;
}
} // namespace Quenor::platform
