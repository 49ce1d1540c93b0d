/*
 * Checks the text helpers. isValidUtf8 must accept only well-formed UTF-8 up to U+10FFFF and
 * refuse overlong forms, surrogates, and stray, invalid or truncated bytes. utf16ToUtf8 needs a
 * UTF-16 byte order mark and takes either byte order. It joins surrogate pairs, writes the mark as
 * a UTF-8 mark, and refuses odd lengths and unpaired surrogates. utf16Bytes builds that UTF-16
 * input from 16-bit code units.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

namespace
{
TEST (Utf8, OnlyWellFormedTextPasses)
{
    const std::pair<std::string, bool> cases[] {
        { "", true },
        { "Factory/Default", true },
        { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb8", true }, // é € 🎸
        { "\xf4\x8f\xbf\xbf", true }, // U+10FFFF
        { "\x80", false }, // a stray continuation byte
        { "Factory/Def\xe1ult", false }, // a lead byte without its continuation
        { "\xc0\xaf", false }, // an overlong '/'
        { "\xe0\x80\xaf", false },
        { "\xed\xa0\x80", false }, // a surrogate
        { "\xf4\x90\x80\x80", false }, // above U+10FFFF
        { "\xff", false },
        { "\xe2\x82", false }, // cut short
    };

    for (const auto& [text, valid] : cases)
        EXPECT_EQ (Quenor::platform::isValidUtf8 (text.data(), text.size()), valid) << ::testing::PrintToString (text);
}

/** Little-endian bytes of the given units; bigEndian swaps each pair. */
std::string utf16Bytes (std::initializer_list<unsigned> units, bool bigEndian = false)
{
    std::string bytes;

    for (const auto unit : units)
    {
        // Each unit is split into two bytes: 0x20ac gives low 0xac and high 0x20, stored as ac 20,
        // or as 20 ac when bigEndian is set.
        const auto low = (char) (unit & 0xff), high = (char) (unit >> 8);
        bytes += bigEndian ? std::string { high, low } : std::string { low, high };
    }

    return bytes;
}

TEST (Utf16, ConvertsMarkedTextInEitherByteOrderToTheSameUtf8)
{
    // "<é€🎸>" with its mark: one, two, three and four UTF-8 bytes per character.
    const std::initializer_list<unsigned> units { 0xfeff, '<', 0xe9, 0x20ac, 0xd83c, 0xdfb8, '>' };
    const std::string expected ("\xef\xbb\xbf<\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb8>");

    // The same units in both byte orders must give identical UTF-8, so the mark alone decides the
    // order.
    for (const bool bigEndian : { false, true })
    {
        const auto bytes = utf16Bytes (units, bigEndian);
        ASSERT_TRUE (Quenor::platform::startsWithUtf16ByteOrderMark (bytes.data(), bytes.size()));
        // Pre-filled to show the conversion replaces the output rather than appending to it.
        std::string utf8 ("left over");
        ASSERT_TRUE (Quenor::platform::utf16ToUtf8 (bytes.data(), bytes.size(), utf8)) << bigEndian;
        EXPECT_EQ (utf8, expected) << bigEndian;
        EXPECT_TRUE (Quenor::platform::isValidUtf8 (utf8.data(), utf8.size()));
    }

    // The largest and the smallest code points that need a pair.
    std::string utf8;
    // 0xdbff 0xdfff joins to U+10FFFF and 0xd800 0xdc00 to U+10000, the two ends of the range
    // reached by pairs.
    const auto extremes = utf16Bytes ({ 0xfeff, 0xdbff, 0xdfff, 0xd800, 0xdc00 });
    ASSERT_TRUE (Quenor::platform::utf16ToUtf8 (extremes.data(), extremes.size(), utf8));
    EXPECT_EQ (utf8, "\xef\xbb\xbf\xf4\x8f\xbf\xbf\xf0\x90\x80\x80");
}

TEST (Utf16, RefusesUnmarkedOddOrUnpairedText)
{
    const std::pair<const char*, std::string> cases[] {
        { "no mark", utf16Bytes ({ '<', 'r', '/', '>' }) },
        { "a UTF-8 mark", "\xef\xbb\xbf<r/>" },
        { "too short for a mark", "\xff" },
        { "an odd count", utf16Bytes ({ 0xfeff, '<', 'r' }) + "/" },
        { "a high surrogate alone", utf16Bytes ({ 0xfeff, 0xd83c, 'x' }) },
        { "a high surrogate at the end", utf16Bytes ({ 0xfeff, 'x', 0xd83c }) },
        { "a low surrogate alone", utf16Bytes ({ 0xfeff, 'x', 0xdfb8, 'x' }) },
        { "a pair in the wrong order", utf16Bytes ({ 0xfeff, 0xdfb8, 0xd83c }) },
        { "two high surrogates", utf16Bytes ({ 0xfeff, 0xd83c, 0xd83c, 0xdfb8 }) },
        { "a big-endian high surrogate alone", utf16Bytes ({ 0xfeff, 0xd83c, 'x' }, true) },
    };

    for (const auto& [what, bytes] : cases)
    {
        std::string utf8;
        EXPECT_FALSE (Quenor::platform::utf16ToUtf8 (bytes.data(), bytes.size(), utf8)) << what;
    }

    // A null pointer is refused even with a length that would hold a mark.
    EXPECT_FALSE (Quenor::platform::startsWithUtf16ByteOrderMark (nullptr, 2));
}
} // namespace
