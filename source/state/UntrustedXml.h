#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace zel
{
/** Reads XML that came from outside (a host's state chunk, a slot blob pasted from another
    instance, a preset file) without ever recursing on it: the framework's own parser and tree
    code recurse once per nesting level, so a small document nested deeply would overflow the
    stack of whatever thread reads it.

    The text must be UTF-8 (a leading byte-order mark is skipped; it ends at the first zero byte).
    It is checked as UTF-8, parsed by a non-recursive parser, and its depth and size are checked on
    that tree with loops; only a document that passes becomes a juce::XmlElement, whose own
    recursive code is then bounded by the depth limit. Entities other than the five predefined
    ones and character references are not expanded, and nothing outside the text is ever read. */
namespace untrustedXml
{
struct Limits
{
    int maxDepth = 8; ///< the deepest element nesting; real documents nest three levels
    int maxNodes = 4096; ///< elements and text nodes; a preset holds about thirty
    int maxAttributes = 4096; ///< over the whole document
};

/** The document element, or nothing when the text is not valid UTF-8, not well-formed XML, has
    no element, or exceeds the limits. Any thread; allocates. */
std::unique_ptr<juce::XmlElement> parse (const void* text, size_t sizeInBytes, const Limits& limits = {});
} // namespace untrustedXml
} // namespace zel
