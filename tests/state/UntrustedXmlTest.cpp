/*
 * Tests untrustedXml::parse, which takes a byte pointer and a length and returns an owned
 * juce::XmlElement, or null when it refuses the input. Each case builds a document as a
 * std::string and either checks the parsed tree or checks that parsing was refused. The cases
 * cover round trips of what juce writes, text forms, malformed or non-UTF-8 input, caller-set
 * limits on depth, nodes and attributes, and hostile deep nesting parsed on a small stack.
 */
#include "state/UntrustedXml.h"
#include "support/HostileXml.h"
#include "support/SmallStackThread.h"

#include <gtest/gtest.h>

namespace
{
namespace untrustedXml = zel::untrustedXml;

// Passes the string's own size, so embedded zero bytes stay part of the input rather than ending
// it.
std::unique_ptr<juce::XmlElement> parse (const std::string& text)
{
    return untrustedXml::parse (text.data(), text.size());
}

TEST (UntrustedXml, ReadsWhatTheFrameworkWrites)
{
    juce::XmlElement root ("ZELStateV2");
    root.setAttribute ("isStateA", "1");
    // Quotes, angle brackets, the ampersand and a two-byte UTF-8 character make the writer escape
    // them, so the round trip exercises entity decoding.
    root.setAttribute ("text", "a \"quoted\" <tag> & 'apostrophe' \xc3\xa9");
    root.createNewChildElement ("STATE_A")->addTextElement ("123.ABC+");
    root.createNewChildElement ("UI")->setAttribute ("presetAPath", "User/M\xc3\xbcnchen");

    const auto text = root.toString().toStdString();
    const auto parsed = parse (text);

    ASSERT_NE (parsed, nullptr);
    // With false, attribute order counts too, so the parser must keep attributes in the order the
    // writer emitted them.
    EXPECT_TRUE (parsed->isEquivalentTo (&root, false));
    EXPECT_EQ (parsed->getChildByName ("STATE_A")->getAllSubText(), "123.ABC+");
}

TEST (UntrustedXml, TextForms)
{
    const auto cdata = parse ("<r><![CDATA[1.<x>]]></r>");
    ASSERT_NE (cdata, nullptr);
    EXPECT_EQ (cdata->getAllSubText(), "1.<x>");

    const auto references = parse ("<r a=\"&#x41;&#66;&lt;\"/>");
    ASSERT_NE (references, nullptr);
    EXPECT_EQ (references->getStringAttribute ("a"), "AB<");

    // A repeated attribute name is accepted and the first value is the one kept.
    const auto repeatedAttribute = parse ("<r a=\"first\" a=\"second\"/>");
    ASSERT_NE (repeatedAttribute, nullptr);
    EXPECT_EQ (repeatedAttribute->getStringAttribute ("a"), "first");

    // A UTF-8 byte-order mark before the root element is skipped.
    const auto withMark = parse ("\xef\xbb\xbf<r/>");
    ASSERT_NE (withMark, nullptr);
    EXPECT_EQ (withMark->getTagName(), "r");

    // Six bytes: the document, a zero byte and a stray '<'; parsing succeeds, so whatever follows
    // a zero byte is ignored.
    const std::string endsAtZero ("<r/>\0<", 6);
    EXPECT_NE (parse (endsAtZero), nullptr);
}

TEST (UntrustedXml, RefusesWhatIsNotAWellFormedDocumentOfText)
{
    const std::pair<const char*, std::string> cases[] {
        { "empty", "" },
        { "no element", "<?xml version=\"1.0\"?><!-- nothing -->" },
        { "unterminated", "<r><a>" },
        { "mismatched", "<r></a>" },
        { "invalid UTF-8 in an attribute", "<r key=\"Factory/Def\xe1ult\"/>" },
        { "invalid UTF-8 in text", "<r>\xff</r>" },
        { "invalid UTF-8 in a comment", "<r><!-- \xc0\xaf --></r>" },
        { "a surrogate spelled as a reference", "<r a=\"&#xD800;\"/>" },
        { "a name the framework refuses", "<r><1a/></r>" },
    };

    for (const auto& [what, text] : cases)
        EXPECT_EQ (parse (text), nullptr) << what;
}

TEST (UntrustedXml, LimitsDepthNodesAndAttributes)
{
    untrustedXml::Limits limits;
    limits.maxDepth = 3;
    limits.maxNodes = 5;
    limits.maxAttributes = 2;

    const auto within = [&] (const std::string& text)
    { return untrustedXml::parse (text.data(), text.size(), limits) != nullptr; };

    // Three elements deep is allowed; the next case goes four deep and is refused.
    EXPECT_TRUE (within ("<a><b><c/></b></a>"));
    EXPECT_FALSE (within ("<a><b><c><d/></c></b></a>"));
    // Five nodes: a, three b and the text node, so text counts toward maxNodes; the next case has
    // six elements and is refused.
    EXPECT_TRUE (within ("<a><b/><b/><b/>text</a>"));
    EXPECT_FALSE (within ("<a><b/><b/><b/><b/><b/></a>"));
    // Attributes are counted over the whole document, not per element: two in total pass, while
    // two plus one fail.
    EXPECT_TRUE (within ("<a x=\"1\"><b y=\"2\"/></a>"));
    EXPECT_FALSE (within ("<a x=\"1\" y=\"2\"><b z=\"3\"/></a>"));
}

TEST (UntrustedXml, DeepNestingIsRefusedOnASmallStack)
{
    for (const auto& [what, text] : zel::test::deeplyNestedDocuments())
    {
        // 1 << 18 is 256 KiB, the size deeplyNestedDocuments keeps each document under.
        ASSERT_LT (text.size(), (size_t) (1 << 18)) << what;
        bool refused = false;
        // Parsing on a small stack means nesting that consumes stack per level would exhaust it
        // rather than pass unnoticed.
        zel::test::runOnSmallStack ([&] { refused = parse (text) == nullptr; });
        EXPECT_TRUE (refused) << what;
    }
}
} // namespace
