/*
 * Checks the helpers that read saved parameter state: strict number parsing, validation of parsed
 * XML against the known parameter ids, sanitising a ValueTree into one in-range PARAM per
 * parameter, and migrations keyed on version markers on the root. Validation runs on the
 * XmlElement before it becomes a ValueTree. Sanitising then clamps, removes duplicates and fills
 * in defaults. The last test runs the whole path from text through validation and sanitising into
 * a second host's replaceState.
 */
#include "state/ParameterTreeXml.h"
#include "parameters/ParameterIds.h"
#include "support/ParameterHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using zel::test::ParameterHost;

// Accepted: a whole-string decimal with an optional sign, leading zeros, a bare leading or
// trailing dot, or an exponent. Rejected: hex, commas, trailing text, NaN, infinities, and values
// that overflow a double, such as 1e999.
TEST (ParseStrictNumber, AcceptsOnlyWholeDecimalNumbers)
{
    const std::pair<const char*, double> accepted[] {
        { " 12 ", 12.0 },   { "+.5", 0.5 },  { "5.", 5.0 },        { "-0", -0.0 },         { "1e3", 1000.0 },
        { "1E+3", 1000.0 }, { "050", 50.0 }, { "-1.5e-1", -0.15 }, { "20001.0", 20001.0 },
    };

    for (const auto& [text, expected] : accepted)
    {
        // Starting at 123 means a parser that returned true without writing its output would fail
        // the comparison.
        double value = 123.0;
        ASSERT_TRUE (zel::parseStrictNumber (text, value)) << text;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign of the -0 case is not checked here.
        EXPECT_EQ (value, expected) << text;
    }

    for (const auto* text : { "", " ", "-", "+", ".", "+.", "1e", "1e+", "e5", "1.2.3", "12abc", "1 2", "0x10", "1e999",
                              "-1e999", "nan", "inf", "-inf", "1,5" })
    {
        double value = 0.0;
        EXPECT_FALSE (zel::parseStrictNumber (text, value)) << "'" << text << "'";
    }
}

// One validation input: the XML text, whether toneTilt is offered as an extra id, and the expected
// verdict.
struct ValidationCase
{
    const char* xml;
    bool withToneTilt;
    bool valid;
};

// The root type matches case-insensitively and may carry any attribute. Each PARAM, though, must
// be an empty element with exactly cased id and value attributes, a known id and a strictly parsed
// value. A repeated id passes only when both values are numerically equal, as 30 and 30.0 are.
TEST (ValidateStateXml, AcceptsOnlyWellFormedParamsOfKnownIds)
{
    ParameterHost host;

    const ValidationCase cases[] {
        { "<ZELParamsV2/>", false, true },
        { "<zelparamsv2><PARAM id='zelDelayMix' value='30'/></zelparamsv2>", false, true },
        { "<ZELParamsV2 anything='x'><PARAM id='zelDelayMix' value='050'/></ZELParamsV2>", false, true },
        { "<Other/>", false, false },
        { "<ZELParamsV2><FOO/></ZELParamsV2>", false, false },
        { "<ZELParamsV2><PARAM id='zelDelayMix' value='30'><x/></PARAM></ZELParamsV2>", false, false },
        { "<ZELParamsV2><PARAM id='zelDelayMix' value='30'>text</PARAM></ZELParamsV2>", false, false },
        { "<ZELParamsV2><PARAM value='30'/></ZELParamsV2>", false, false },
        { "<ZELParamsV2><PARAM id='zelDelayMix'/></ZELParamsV2>", false, false },
        { "<ZELParamsV2><PARAM Id='zelDelayMix' value='30'/></ZELParamsV2>", false, false },
        { "<ZELParamsV2><PARAM id='' value='30'/></ZELParamsV2>", false, false },
        { "<ZELParamsV2><PARAM id='trafoOn' value='1'/></ZELParamsV2>", false, false },
        { "<ZELParamsV2><PARAM id='zeldelaymix' value='30'/></ZELParamsV2>", false, false },
        { "<ZELParamsV2><PARAM id='zelDelayMix' value='12abc'/></ZELParamsV2>", false, false },
        { "<ZELParamsV2><PARAM id='toneTilt' value='3'/></ZELParamsV2>", false, false },
        { "<ZELParamsV2><PARAM id='toneTilt' value='3'/></ZELParamsV2>", true, true },
        { "<ZELParamsV2><PARAM id='zelDelayMix' value='30'/><PARAM id='zelDelayMix' value='30.0'/></ZELParamsV2>",
          false, true },
        { "<ZELParamsV2><PARAM id='zelDelayMix' value='50'/><PARAM id='zelDelayMix' value='51'/></ZELParamsV2>", false,
          false },
        // Only the spelling that the repair step recognises gets through.
        { "<ZELParamsV2><param id='zelDelayMix' value='30'/></ZELParamsV2>", false, false },
    };

    // toneTilt, given the bounds -24 to 24, is known only when passed in as an extra id.
    const std::vector<zel::ExtraParamId> toneTilt { { "toneTilt", -24.0, 24.0, false } };

    for (const auto& c : cases)
    {
        const auto xml = juce::parseXML (c.xml);
        ASSERT_NE (xml, nullptr) << c.xml;
        EXPECT_EQ (zel::validateStateXml (*xml, host.parameters,
                                          c.withToneTilt ? toneTilt : std::vector<zel::ExtraParamId> {}),
                   c.valid)
            << c.xml;
    }
}

// Given the container and skip names, a state may sit only below a container and at most two
// levels deep. Children of a skip element go unchecked, a STATE inside a params root is refused,
// and a lone empty wrap element is refused.
TEST (ValidateStateXml, NestsStatesOnlyBelowAContainerAndTwoLevelsDeep)
{
    ParameterHost host;
    const juce::StringArray containers { "WRAP" }, skips { "SKIP" };
    const auto param = "<PARAM id='zelDelayMix' value='30'/>";

    const std::pair<juce::String, bool> cases[] {
        { juce::String ("<WRAP><STATE>") + param + "</STATE></WRAP>", true },
        { juce::String ("<WRAP><state><STATE>") + param + "</STATE></state></WRAP>", true },
        { juce::String ("<WRAP><STATE><STATE><STATE>") + param + "</STATE></STATE></STATE></WRAP>", false },
        { juce::String ("<WRAP><SKIP><anything/></SKIP>") + param + "</WRAP>", true },
        { juce::String ("<ZELParamsV2><STATE>") + param + "</STATE></ZELParamsV2>", false },
        { "<wrap/>", false },
    };

    for (const auto& [text, valid] : cases)
    {
        const auto xml = juce::parseXML (text);
        EXPECT_EQ (zel::validateStateXml (*xml, host.parameters, {}, containers, skips), valid) << text;
    }
}

// Returns an invalid tree rather than dereferencing null when the text is not XML.
juce::ValueTree treeFrom (const juce::String& xmlText)
{
    const auto xml = juce::parseXML (xmlText);
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// Returns the first child of any type whose id property matches.
juce::ValueTree paramNamed (const juce::ValueTree& tree, const char* id)
{
    return tree.getChildWithProperty (zel::treeXml::id, id);
}

// A missing param yields an invalid child, whose absent property converts to 0.
double valueOf (const juce::ValueTree& tree, const char* id)
{
    return (double) paramNamed (tree, id).getProperty (zel::treeXml::value);
}

// Counts children of every type that carry this id, so duplicates left behind would show up.
int countParams (const juce::ValueTree& tree, const char* id)
{
    int n = 0;

    for (const auto& child : tree)
        n += child.getProperty (zel::treeXml::id).toString() == id ? 1 : 0;

    return n;
}

// Each value is clamped into its parameter's range, snapped to its step and stored as a double.
// For example, 62.4 snaps to 62, 0.183 to 0.18, and a decay of 0.1 rises to 0.3.
TEST (SanitiseState, ClampsAndSnapsEveryValueIntoItsRange)
{
    ParameterHost host;
    const std::tuple<const char*, const char*, double> cases[] {
        { zel::ids::delayTimeMs, "9000", 8000.0 },
        { zel::ids::delayWetLpf, "30000", 20001.0 },
        { zel::ids::delayWetLpf, "20001.0", 20001.0 },
        { zel::ids::delayWetHpf, "5", 0.0 },
        { zel::ids::delayWetHpf, "25000", 20000.0 },
        { zel::ids::delayType, "20", 11.0 },
        { zel::ids::delayFeedback, "62.4", 62.0 },
        { zel::ids::delaySpreadMs, "-150", -100.0 },
        { zel::ids::delayRateHz, "0.183", (double) 0.18f },
        { zel::ids::reverbDecay, "0.1", (double) 0.3f },
        { zel::ids::delayMix, "050", 50.0 },
        { zel::ids::inputGain, "-1.5", -1.5 },
    };

    for (const auto& [id, text, expected] : cases)
    {
        auto tree =
            treeFrom (juce::String ("<ZELParamsV2><PARAM id='") + id + "' value='" + text + "'/></ZELParamsV2>");
        ASSERT_TRUE (zel::sanitiseState (tree, host.parameters, {})) << id;
        // The tolerance is relative for large values: for 20001 it allows 1e-6 × 20001, about
        // 0.02.
        EXPECT_NEAR (valueOf (tree, id), expected, 1.0e-6 * std::max (1.0, std::abs (expected))) << id << " " << text;
        // The value is a double even when the text was an integer such as 050.
        EXPECT_TRUE (paramNamed (tree, id).getProperty (zel::treeXml::value).isDouble()) << id;
    }
}

TEST (SanitiseState, KeepsOneParamPerParameterAndAppendsTheMissingAtTheirDefaults)
{
    ParameterHost host;
    auto tree = treeFrom ("<ZELParamsV2 custom='kept'>"
                          "<PARAM id='zelDelayMix' value='30'/>"
                          "<OTHER note='stays'/>"
                          "<PARAM id='zelDelayMix' value='31'/>"
                          "<PARAM id='toneTilt' value='3'/>"
                          "<PARAM id='bypassOn' value='1'/>"
                          "<PARAM id='zelDelayDetune' value='x'/>"
                          "</ZELParamsV2>");
    // The Detune entry would not parse: excluded entries are removed unread.
    ASSERT_TRUE (zel::sanitiseState (tree, host.parameters, { zel::ids::bypassOn, zel::ids::delayDetune }));

    EXPECT_EQ (tree.getProperty ("custom").toString(), "kept");
    EXPECT_EQ (countParams (tree, zel::ids::delayMix), 1);
    EXPECT_EQ (valueOf (tree, zel::ids::delayMix), 30.0) << "the first of two repeated entries wins";
    EXPECT_EQ (countParams (tree, "toneTilt"), 0);
    EXPECT_EQ (countParams (tree, zel::ids::bypassOn), 0);
    EXPECT_EQ (countParams (tree, zel::ids::delayDetune), 0);
    EXPECT_EQ (tree.getChild (1).getType().toString(), "OTHER") << "children that are not PARAMs stay where they were";

    // 25 parameters, each once: the first, the other child, then the missing ones in parameter order.
    EXPECT_EQ (tree.getNumChildren(), 26);
    juce::StringArray appended;

    // Children from index 2 on are the appended ones, after the kept delayMix PARAM and the OTHER
    // element.
    for (int i = 2; i < tree.getNumChildren(); ++i)
        appended.add (tree.getChild (i).getProperty (zel::treeXml::id).toString());

    juce::StringArray expected;

    // The expected order is the host's parameter order, minus the id already present and the two
    // excluded ids.
    for (auto* p : host.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->paramID != zel::ids::delayMix && ranged->paramID != zel::ids::bypassOn
                && ranged->paramID != zel::ids::delayDetune)
                expected.add (ranged->paramID);

    EXPECT_EQ (appended, expected);
    // Appended params take their parameter's default, for example 250 for delay time and about 4
    // for decay.
    EXPECT_EQ (valueOf (tree, zel::ids::delayTimeMs), 250.0);
    EXPECT_EQ (valueOf (tree, zel::ids::delayWetLpf), 20001.0);
    EXPECT_NEAR (valueOf (tree, zel::ids::reverbDecay), 4.0, 1.0e-6);
    EXPECT_EQ (valueOf (tree, zel::ids::clipMode), 1.0);
}

TEST (SanitiseState, FillsAnEmptyTreeAndAppendsAMissingDetuneLast)
{
    ParameterHost host;
    auto empty = treeFrom ("<ZELParamsV2/>");
    ASSERT_TRUE (zel::sanitiseState (empty, host.parameters, {}));
    // An empty tree gets one PARAM per parameter, 27 in all; excluding bypassOn leaves 26.
    EXPECT_EQ (empty.getNumChildren(), 27);

    auto withoutBypass = treeFrom ("<ZELParamsV2/>");
    ASSERT_TRUE (zel::sanitiseState (withoutBypass, host.parameters, { zel::ids::bypassOn }));
    EXPECT_EQ (withoutBypass.getNumChildren(), 26);

    // Every parameter but Detune: Detune comes last, at 0.
    auto full = host.parameters.copyState();
    // Removing Detune from a full copy shows that a missing param is appended after all the
    // present ones, at its default of 0.
    full.removeChild (paramNamed (full, zel::ids::delayDetune), nullptr);
    ASSERT_TRUE (zel::sanitiseState (full, host.parameters, {}));
    EXPECT_EQ (full.getChild (full.getNumChildren() - 1).getProperty (zel::treeXml::id).toString(),
               zel::ids::delayDetune);
    EXPECT_EQ (valueOf (full, zel::ids::delayDetune), 0.0);
}

// Sanitising is stricter than validating about the root: the lower-case root that validates is
// refused here. A value that does not parse strictly or overflows is refused too, and the tree is
// left unchanged in every case.
TEST (SanitiseState, LeavesTheCallersTreeAloneWhenItFails)
{
    ParameterHost host;
    const char* failing[] {
        "<zelparamsv2><PARAM id='zelDelayMix' value='30'/></zelparamsv2>", // the type differs in case
        "<ZELParamsV2><PARAM id='zelDelayMix' value='12abc'/></ZELParamsV2>",
        "<ZELParamsV2><PARAM id='zelDelayMix' value='1e999'/></ZELParamsV2>",
    };

    for (const auto* text : failing)
    {
        auto tree = treeFrom (text);
        // createCopy is deep, so any change sanitiseState makes to tree cannot appear in before.
        const auto before = tree.createCopy();
        EXPECT_FALSE (zel::sanitiseState (tree, host.parameters, {})) << text;
        EXPECT_TRUE (tree.isEquivalentTo (before)) << text;
    }

    juce::ValueTree invalid;
    EXPECT_FALSE (zel::sanitiseState (invalid, host.parameters, {}));
}

// Updates only the first child of any type carrying the id. When none matches, it appends a PARAM
// whose properties are id and then value.
TEST (SetParamValue, UpdatesTheFirstMatchOrAppendsANewParam)
{
    auto tree =
        treeFrom ("<ZELParamsV2><X id='zelDelayMix' value='1'/><PARAM id='zelDelayMix' value='2'/></ZELParamsV2>");
    zel::setParamValue (tree, zel::ids::delayMix, 40.0);
    EXPECT_EQ ((double) tree.getChild (0).getProperty (zel::treeXml::value), 40.0) << "any child type counts";
    EXPECT_EQ (tree.getChild (1).getProperty (zel::treeXml::value).toString(), "2");

    zel::setParamValue (tree, zel::ids::delayTone, 60.0);
    const auto added = tree.getChild (2);
    EXPECT_EQ (added.getType().toString(), "PARAM");
    EXPECT_EQ (added.getPropertyName (0).toString(), "id");
    EXPECT_EQ (added.getPropertyName (1).toString(), "value");
    EXPECT_EQ ((double) added.getProperty (zel::treeXml::value), 60.0);
}

// With no marker, or one below 1, a damp value d becomes 100 - d clamped to 0..100, and unparsable
// text counts as 0. So 30 gives 70, 130 gives 0, -5 gives 100 and abc gives 100. A marker of 1 or
// more leaves values alone, nodes at any depth and of any type are converted, and the marker ends
// at 1 or above.
TEST (MigrateDampDirection, InvertsDampValuesStoredTheOldWayOnce)
{
    const std::tuple<const char*, const char*, double> cases[] {
        { "", "30", 70.0 },
        { "", "130", 0.0 },
        { "", "-5", 100.0 },
        { "", "abc", 100.0 },
        { " zelDampDirectionVersion='0'", "30", 70.0 },
        { " zelDampDirectionVersion='-2'", "30", 70.0 },
        { " zelDampDirectionVersion='1'", "30", 30.0 },
        { " zelDampDirectionVersion='7'", "30", 30.0 },
    };

    for (const auto& [marker, damp, expected] : cases)
    {
        auto tree = treeFrom (juce::String ("<ZELParamsV2") + marker + "><PARAM id='zelDelayReverbDamp' value='" + damp
                              + "'/><ANY><DEEP id='zelDelayReverbDamp' value='" + damp + "'/></ANY></ZELParamsV2>");
        zel::migrateDampDirection (tree);
        EXPECT_EQ (valueOf (tree, zel::ids::reverbDamp), expected) << marker << " " << damp;
        EXPECT_EQ ((double) tree.getChild (1).getChild (0).getProperty (zel::treeXml::value), expected)
            << "nodes at any depth, of any type";
        EXPECT_GE ((int) tree.getProperty (zel::treeXml::dampDirectionVersion), 1);
    }

    juce::ValueTree invalid;
    // An invalid tree stays invalid, and no marker is added to it.
    zel::migrateDampDirection (invalid);
    EXPECT_FALSE (invalid.isValid());
}

TEST (MigrateFilterOffSentinels, OnlyAddsAMissingMarker)
{
    // A missing marker is set to 1 without touching the HPF value of 0, while an existing marker
    // of 0 is kept as it is.
    auto missing = treeFrom ("<ZELParamsV2><PARAM id='zelDelayWetHpf' value='0'/></ZELParamsV2>");
    zel::migrateFilterOffSentinels (missing);
    EXPECT_EQ ((int) missing.getProperty (zel::treeXml::filterOffSentinelsVersion), 1);
    EXPECT_EQ (missing.getChild (0).getProperty (zel::treeXml::value).toString(), "0");

    auto zero = treeFrom ("<ZELParamsV2 filterOffSentinelsVersion='0'/>");
    zel::migrateFilterOffSentinels (zero);
    EXPECT_EQ ((int) zero.getProperty (zel::treeXml::filterOffSentinelsVersion), 0);
}

TEST (ParameterTree, ACompleteSettingRoundTripsThroughItsText)
{
    ParameterHost source;
    // Random values from a fixed seed make the run repeatable. Every parameter must come back
    // within a relative error of 1e-5 after the trip through text.
    juce::Random random (7);

    for (auto* p : source.getParameters())
        p->setValueNotifyingHost (random.nextFloat());

    auto state = source.parameters.copyState();
    const auto text = state.createXml()->toString();

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (zel::validateStateXml (*xml, source.parameters, {}));
    auto restored = juce::ValueTree::fromXml (*xml);
    ASSERT_TRUE (zel::sanitiseState (restored, source.parameters, {}));
    EXPECT_EQ (restored.getType().toString(), "ZELParamsV2");
    EXPECT_EQ (restored.getNumChildren(), 27);

    ParameterHost target;
    target.parameters.replaceState (restored);

    for (auto* p : source.getParameters())
    {
        const auto& id = dynamic_cast<juce::RangedAudioParameter*> (p)->paramID;
        EXPECT_NEAR (target.plain (id.toRawUTF8()), source.plain (id.toRawUTF8()),
                     1.0e-5f * std::max (1.0f, std::abs (source.plain (id.toRawUTF8()))))
            << id;
    }
}
} // namespace
