#include "state/UntrustedXml.h"

#include "platform/Utf8.h"

#include <pugixml.hpp>

#include <cstring>
#include <vector>

namespace zel::untrustedXml
{
namespace
{
bool isCheckedText (const char* text) noexcept
{
    return Quenor::platform::isValidUtf8 (text, std::strlen (text));
}

/** A name the framework's XML classes accept, from text already known to be UTF-8. */
bool isUsableName (const char* name)
{
    return *name != 0 && isCheckedText (name) && juce::XmlElement::isValidXmlName (juce::String::fromUTF8 (name));
}

/** Depth, size, names and text of the parsed tree, checked in one loop over its nodes. */
bool isWithinLimits (const pugi::xml_node& root, const Limits& limits)
{
    int depth = 1, nodes = 0, attributes = 0;

    for (auto node = root; node != nullptr;)
    {
        if (++nodes > limits.maxNodes)
            return false;

        if (node.type() == pugi::node_element)
        {
            if (depth > limits.maxDepth || ! isUsableName (node.name()))
                return false;

            for (const auto& attribute : node.attributes())
                if (++attributes > limits.maxAttributes || ! isUsableName (attribute.name())
                    || ! isCheckedText (attribute.value()))
                    return false;
        }
        else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        {
            // Character references can spell surrogates, so decoded text is checked again.
            if (! isCheckedText (node.value()))
                return false;
        }

        // Next node in document order, without a stack: down, else along, else up and along.
        if (node.type() == pugi::node_element && node.first_child() != nullptr)
        {
            node = node.first_child();
            ++depth;
            continue;
        }

        while (node != root && node.next_sibling() == nullptr)
        {
            node = node.parent();
            --depth;
        }

        node = node == root ? pugi::xml_node() : node.next_sibling();
    }

    return true;
}

/** Builds the framework's element from a tree that passed isWithinLimits, with a loop. */
std::unique_ptr<juce::XmlElement> toJuceElement (const pugi::xml_node& root)
{
    auto result = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (root.name()));
    std::vector<juce::XmlElement*> parents;
    auto* current = result.get();

    for (auto node = root; node != nullptr;)
    {
        if (node.type() == pugi::node_element)
        {
            if (node != root)
            {
                auto* child = new juce::XmlElement (juce::String::fromUTF8 (node.name()));
                parents.back()->addChildElement (child);
                current = child;
            }

            for (const auto& attribute : node.attributes())
            {
                const auto name = juce::String::fromUTF8 (attribute.name());

                // The first of repeated attributes counts, as with the framework's own parser.
                if (! current->hasAttribute (name))
                    current->setAttribute (name, juce::String::fromUTF8 (attribute.value()));
            }

            if (node.first_child() != nullptr)
            {
                parents.push_back (current);
                node = node.first_child();
                continue;
            }
        }
        else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        {
            parents.back()->addChildElement (
                juce::XmlElement::createTextElement (juce::String::fromUTF8 (node.value())));
        }

        while (node != root && node.next_sibling() == nullptr)
        {
            node = node.parent();
            parents.pop_back();
        }

        node = node == root ? pugi::xml_node() : node.next_sibling();
    }

    return result;
}
} // namespace

std::unique_ptr<juce::XmlElement> parse (const void* text, size_t sizeInBytes, const Limits& limits)
{
    if (text == nullptr)
        return nullptr;

    auto* bytes = static_cast<const char*> (text);
    auto size = sizeInBytes;

    if (size >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
        bytes += 3, size -= 3;

    // The text ends at its first zero byte, as a C string read by the framework would.
    if (const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, size)))
        size = (size_t) (zero - bytes);

    if (size == 0 || ! Quenor::platform::isValidUtf8 (bytes, size))
        return nullptr;

    pugi::xml_document document;
    const auto parsed =
        document.load_buffer (bytes, size, pugi::parse_cdata | pugi::parse_escapes, pugi::encoding_utf8);

    if (! parsed)
        return nullptr;

    const auto root = document.document_element();

    if (root == nullptr || ! isWithinLimits (root, limits))
        return nullptr;

    return toJuceElement (root);
}
} // namespace zel::untrustedXml
