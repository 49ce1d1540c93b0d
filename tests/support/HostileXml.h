#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zel::test
{
inline std::string repeated (const std::string& s, int n)
{
    std::string out;
    out.reserve (s.size() * (size_t) n);

    for (int i = 0; i < n; ++i)
        out += s;

    return out;
}

/** Documents nested far past any limit, each hiding its depth from a naive count of '<' and '/>'
    in another way. rootStart opens the document (for example a real root element with its
    attributes); all stay under the 256 KiB of the largest state chunk read. */
inline std::vector<std::pair<const char*, std::string>> deeplyNestedDocuments (const std::string& rootStart = "<r>")
{
    constexpr int n = 40000;
    const auto nest = repeated ("<a>", n);
    const auto tagged = rootStart.substr (0, rootStart.size() - 1); // without its closing '>'

    return {
        { "plain", rootStart + nest },
        { "self-closing markers in an attribute", tagged + " x=\"" + repeated ("/>", n) + "\">" + nest },
        { "self-closing markers in text", rootStart + repeated ("/>", n) + nest },
        { "closing tags in a comment", rootStart + "<!--" + repeated ("</a>", n / 2) + "-->" + nest },
        { "closing tags in CDATA", rootStart + "<![CDATA[" + repeated ("</a>", n / 2) + "]]>" + nest },
        { "nested declarations in a document type", "<!DOCTYPE r [" + repeated ("<!E ", n) + "]>" + rootStart },
        { "nested ignore sections in a document type", "<!DOCTYPE r [" + repeated ("<![", n) + "]>" + rootStart },
        { "processing instructions", rootStart + repeated ("<?p <a> ?>", n / 4) + nest },
    };
}
} // namespace zel::test
