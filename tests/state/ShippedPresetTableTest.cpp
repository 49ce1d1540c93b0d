/*
 * Checks kShippedPresetTable, the list of preset files built into the binary, together with the
 * text of each embedded file. The first tests pin the table's paths, its folder grouping and its
 * resource names, deriving each name again from the file name by the rules the resource generator
 * follows. Later tests fetch each file's bytes through lookupEmbeddedResource and check the exact
 * line layout. They also check that each file validates and sanitises against a ParameterHost's
 * tree without a value moving. The last tests check that Default holds the parameters' defaults
 * and that presets in some folders meet that folder's rules.
 */
#include "state/ShippedPresetTable.h"
#include "parameters/ParameterIds.h"
#include "state/EmbeddedResources.h"
#include "state/ParameterTreeXml.h"
#include "support/ParameterHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
using zel::kShippedPresetTable;
using zel::test::ParameterHost;

// Everything after the last slash, for example "Factory/Default.qun" gives "Default.qun"; a path
// with no slash comes back whole.
juce::String fileNameOf (const char* relativePath)
{
    return juce::String (relativePath).fromLastOccurrenceOf ("/", false, false);
}

// Only the first path segment, so a file nested deeper still reports its top folder.
juce::String folderOf (const char* relativePath)
{
    return juce::String (relativePath).upToFirstOccurrenceOf ("/", false, false);
}

TEST (ShippedPresetTable, ListsTheShippedPresetsFolderByFolder)
{
    // FNV-1a over every relative path, joined by line feeds: a slipped letter anywhere changes it.
    juce::uint64 hash = 0xcbf29ce484222325ull;
    juce::String joined;

    // Rows are joined with a line feed between them and none after the last, so the order of rows
    // is part of the hash.
    for (const auto& row : kShippedPresetTable)
        joined << (joined.isEmpty() ? "" : "\n") << juce::String::fromUTF8 (row.relativePath);

    // Each byte is read as unsigned, so the bytes of non-ASCII characters in UTF-8 hash the same
    // on every platform.
    for (auto* p = joined.toRawUTF8(); *p != 0; ++p)
        hash = (hash ^ (juce::uint8) *p) * 0x100000001b3ull;

    // Any renamed, added, removed or reordered row changes the hash, and the expected value must
    // then be recomputed.
    EXPECT_EQ (hash, 0x59035f9faed58026ull);

    // The counts add up to 20 + 14 × 10 = 160 rows, listed folder by folder in table order.
    const std::pair<const char*, int> folders[] {
        { "Factory", 20 },
        { "Classics", 10 },
        { "Style Tour", 10 },
        { "Vocal", 10 },
        { "Chorus & Modulation", 10 },
        { "Reverbs & Spaces", 10 },
        { "Guitar", 10 },
        { "Bass", 10 },
        { "Drums", 10 },
        { "Solo", 10 },
        { "Rhythmic", 10 },
        { "Vocal FX", 10 },
        { "Sound Design", 10 },
        { "Feedbackers", 10 },
        { "Creative", 10 },
    };

    size_t row = 0;

    for (const auto& [folder, count] : folders)
        for (int i = 0; i < count; ++i, ++row)
            ASSERT_EQ (folderOf (kShippedPresetTable[row].relativePath), folder) << row;

    // Fails if the table holds more rows than the folder counts account for.
    EXPECT_EQ (row, kShippedPresetTable.size());

    // The spot rows cover the naming edge cases: a dropped apostrophe (59), a second "Dirty
    // Slap.qun" in another folder that takes the "2" suffix (123), and a dropped "&" that leaves
    // two underscores (146).
    const std::tuple<size_t, const char*, const char*> spots[] {
        { 0, "Analog_Eighth_qun", "Factory/Analog Eighth.qun" },
        { 4, "Default_qun", "Factory/Default.qun" },
        { 20, "_01Master_Tape_qun", "Classics/01-Master Tape.qun" },
        { 59, "Vibratos_Hole_qun", "Chorus & Modulation/Vibrato's Hole.qun" },
        { 75, "Dirty_Slap_qun", "Guitar/Dirty Slap.qun" },
        { 123, "Dirty_Slap_qun2", "Vocal FX/Dirty Slap.qun" },
        { 146, "Infinite_Dark__Dirty_qun", "Feedbackers/Infinite Dark & Dirty.qun" },
        { 159, "Black_Hole_Slap_Choir_qun", "Creative/Black Hole Slap Choir.qun" },
    };

    for (const auto& [index, resource, path] : spots)
    {
        EXPECT_STREQ (kShippedPresetTable[index].resourceName, resource) << index;
        EXPECT_STREQ (kShippedPresetTable[index].relativePath, path) << index;
    }
}

/** The binary data generator's naming: spaces and dots become "_", other characters outside
    [A-Za-z0-9_] are dropped, a leading digit gets "_", and a taken name gets "2" appended. */
juce::String resourceNameFor (const juce::String& fileName, juce::StringArray& taken)
{
    // Example: "01-Master Tape.qun" drops the "-" and turns the space and dot into underscores,
    // giving "01Master_Tape_qun".
    juce::String name;

    for (auto p = fileName.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c == ' ' || c == '.')
            name << "_";
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            name << juce::String::charToString (c);
    }

    // A leading digit gains an "_", so the example becomes "_01Master_Tape_qun"; on an empty name,
    // name[0] is 0 and nothing is added.
    if (name[0] >= '0' && name[0] <= '9')
        name = "_" + name;

    // taken collects names in table order, so the first row with a given name keeps it and a later
    // one gets "2"; a third would get "22".
    while (taken.contains (name))
        name << "2";

    taken.add (name);
    return name;
}

TEST (ShippedPresetTable, EachRowNamesTheEmbeddedResourceOfItsFile)
{
    // Shared across all rows, since only the table's order decides which duplicate gets the
    // suffix.
    juce::StringArray taken;

    for (const auto& row : kShippedPresetTable)
    {
        EXPECT_EQ (juce::String (row.resourceName), resourceNameFor (fileNameOf (row.relativePath), taken))
            << row.relativePath;
        // Maps the resource name back to the original file name; this must agree with the path's
        // file name.
        EXPECT_EQ (zel::embeddedResourceFileName (row.resourceName), fileNameOf (row.relativePath)) << row.relativePath;
    }
}

constexpr const char* fileOrder[] {
    "bypassOn",           "inputGain",       "outputGain",         "clipMode",           "tubeMix",
    "zelDelayTimeMs",     "zelDelaySyncOn",  "zelDelayNote",       "zelDelayFeedback",   "zelDelayMix",
    "zelDelayType",       "zelDelayStyle",   "zelDelayTone",       "zelDelayWidth",      "zelDelayDrive",
    "zelDelayMod",        "zelDelayModMode", "zelDelayDuck",       "zelDelayWetHpf",     "zelDelayWetLpf",
    "zelDelaySpreadMs",   "zelDelayRateHz",  "zelDelayReverbMode", "zelDelayReverbSend", "zelDelayReverbDecay",
    "zelDelayReverbDamp", "zelDelayDetune",
};

juce::String embeddedText (const char* resourceName)
{
    int size = 0;
    const auto* bytes = zel::lookupEmbeddedResource (resourceName, size);
    // Returns an empty string for an unknown resource, so the checks that follow fail instead of
    // reading through a null pointer.
    return bytes != nullptr ? juce::String::fromUTF8 (bytes, size) : juce::String();
}

juce::StringArray linesOf (const juce::String& text)
{
    juce::StringArray lines;
    int start = 0;

    // Collects only lines that end in a line feed; text after the last line feed is dropped, so a
    // file ending in "</ZELParamsV2>\n" yields one line per line feed.
    for (int end; (end = text.indexOfChar (start, '\n')) >= 0; start = end + 1)
        lines.add (text.substring (start, end));

    return lines;
}

std::map<juce::String, double> valuesOf (const juce::String& text)
{
    std::map<juce::String, double> values;

    // Maps each child's id to its value; text that does not parse gives an empty map, and a
    // missing value attribute reads as 0.
    if (auto xml = juce::parseXML (text))
        for (auto* param : xml->getChildIterator())
            values[param->getStringAttribute ("id")] = param->getStringAttribute ("value").getDoubleValue();

    return values;
}

TEST (ShippedPresets, EveryFileHasTheShippedFormAndLoadsUnchanged)
{
    ParameterHost host;

    for (const auto& row : kShippedPresetTable)
    {
        SCOPED_TRACE (row.relativePath);
        const bool isDefault = juce::String (row.relativePath) == "Factory/Default.qun";
        const auto text = embeddedText (row.resourceName);
        const auto size = text.getNumBytesAsUTF8();

        // The file sizes fall within a few bytes of each other, 1275 to 1283 bytes, because only
        // the value digits vary.
        EXPECT_GE (size, 1275u);
        EXPECT_LE (size, 1283u);
        EXPECT_FALSE (text.containsChar ('\r'));
        ASSERT_TRUE (text.endsWith ("</ZELParamsV2>\n"));

        const auto lines = linesOf (text);
        // 31 lines: the XML declaration, a blank line, the root tag, 27 PARAM lines and the
        // closing tag.
        ASSERT_EQ (lines.size(), 31);
        EXPECT_EQ (lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
        EXPECT_EQ (lines[1], "");
        EXPECT_EQ (lines[2], "<ZELParamsV2 filterOffSentinelsVersion=\"1\" zelDampDirectionVersion=\"1\">");
        EXPECT_EQ (lines[30], "</ZELParamsV2>");

        // Default alone keeps Detune beside Drive and writes it "0.0"; the others end with "0".
        juce::StringArray order (fileOrder, (int) std::size (fileOrder));

        // Moves Detune from the last place (26) to just after Drive (index 15), so Default's lines
        // are checked in its own order.
        if (isDefault)
            order.move (order.indexOf ("zelDelayDetune"), order.indexOf ("zelDelayDrive") + 1);

        for (int i = 0; i < order.size(); ++i)
        {
            const auto& line = lines[3 + i];
            EXPECT_TRUE (line.startsWith ("  <PARAM id=\"" + order[i] + "\" value=\"") && line.endsWith ("\"/>"))
                << line;
        }

        EXPECT_TRUE (lines[29]
                     == (isDefault ? "  <PARAM id=\"zelDelayReverbDamp\" value=\"50.0\"/>"
                                   : "  <PARAM id=\"zelDelayDetune\" value=\"0\"/>"))
            << lines[29];

        const auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr);
        // Every shipped file must validate against the host's parameter tree.
        EXPECT_TRUE (zel::validateStateXml (*xml, host.parameters, {}));

        auto tree = juce::ValueTree::fromXml (*xml);
        EXPECT_EQ ((int) tree.getProperty (zel::treeXml::filterOffSentinelsVersion), 1);
        EXPECT_EQ ((int) tree.getProperty (zel::treeXml::dampDirectionVersion), 1);
        // Sanitising may add children for missing parameters; exactly 27 afterwards means no child
        // was added.
        ASSERT_TRUE (zel::sanitiseState (tree, host.parameters, {}));
        ASSERT_EQ (tree.getNumChildren(), 27) << "nothing was missing";

        // Sanitising changes no value (beyond the rounding of the single-precision snap).
        const auto values = valuesOf (text);

        for (const auto& child : tree)
        {
            const auto id = child.getProperty (zel::treeXml::id).toString();
            const auto original = values.at (id);
            // The tolerance scales with the value: for 20001 it is about 0.02, and for values
            // under 1 it is 1e-6.
            EXPECT_NEAR ((double) child.getProperty (zel::treeXml::value), original,
                         1.0e-6 * std::max (1.0, std::abs (original)))
                << id;
        }

        EXPECT_EQ (values.at (zel::ids::bypassOn), 0.0);
        EXPECT_EQ (values.at (zel::ids::clipMode), 1.0);
        EXPECT_EQ (values.at (zel::ids::delayDetune), 0.0);
        // Reverb mode is either 0 or 4 in every shipped file.
        EXPECT_TRUE (values.at (zel::ids::reverbMode) == 0.0 || values.at (zel::ids::reverbMode) == 4.0);
    }
}

TEST (ShippedPresets, DefaultHoldsExactlyTheParameterDefaults)
{
    // The Default table, in its file order.
    const std::pair<const char*, const char*> table[] {
        { "bypassOn", "0.0" },
        { "inputGain", "0.0" },
        { "outputGain", "0.0" },
        { "clipMode", "1.0" },
        { "tubeMix", "0.0" },
        { "zelDelayTimeMs", "250.0" },
        { "zelDelaySyncOn", "1.0" },
        { "zelDelayNote", "5.0" },
        { "zelDelayFeedback", "50.0" },
        { "zelDelayMix", "25.0" },
        { "zelDelayType", "4.0" },
        { "zelDelayStyle", "0.0" },
        { "zelDelayTone", "50.0" },
        { "zelDelayWidth", "100.0" },
        { "zelDelayDrive", "0.0" },
        { "zelDelayDetune", "0.0" },
        { "zelDelayMod", "10.0" },
        { "zelDelayModMode", "0.0" },
        { "zelDelayDuck", "0.0" },
        { "zelDelayWetHpf", "0.0" },
        { "zelDelayWetLpf", "20001.0" },
        { "zelDelaySpreadMs", "10.0" },
        { "zelDelayRateHz", "0.25" },
        { "zelDelayReverbMode", "0.0" },
        { "zelDelayReverbSend", "0.0" },
        { "zelDelayReverbDecay", "4.0" },
        { "zelDelayReverbDamp", "50.0" },
    };

    // The same header lines that every shipped file carries, including both version attributes on
    // the root tag.
    juce::String expected ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
                           "<ZELParamsV2 filterOffSentinelsVersion=\"1\" zelDampDirectionVersion=\"1\">\n");

    for (const auto& [id, value] : table)
        expected << "  <PARAM id=\"" << id << "\" value=\"" << value << "\"/>\n";

    expected << "</ZELParamsV2>\n";

    // Pins the byte count of the built text, so a changed value string shows up as a size mismatch
    // before the content comparison.
    EXPECT_EQ (expected.getNumBytesAsUTF8(), 1280u);
    EXPECT_EQ (embeddedText ("Default_qun"), expected);

    ParameterHost host;

    for (const auto& [id, value] : table)
    {
        const auto* p = host.parameters.getParameter (id);
        // Converts each parameter's normalised default back to its plain value, which must match
        // the Default file's entry within 1e-5.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), juce::String (value).getFloatValue(), 1.0e-5f) << id;
    }
}

TEST (ShippedPresets, VoicingsFitTheirFolders)
{
    const auto master = valuesOf (embeddedText ("_01Master_Tape_qun"));
    const std::pair<const char*, double> masterTape[] {
        { "zelDelayFeedback", 62 },  { "zelDelayMix", 55 },          { "zelDelayType", 4 },
        { "zelDelayWidth", 110 },    { "zelDelayDrive", 14 },        { "zelDelayWetHpf", 20 },
        { "zelDelayWetLpf", 9200 },  { "zelDelayRateHz", 0.18 },     { "zelDelayReverbMode", 4 },
        { "zelDelayReverbSend", 4 }, { "zelDelayReverbDecay", 2.0 }, { "zelDelayReverbDamp", 40 },
    };

    // Exact comparison, since the parsed doubles come straight from the file's literal text.
    for (const auto& [id, value] : masterTape)
        EXPECT_EQ (master.at (id), value) << id;

    using Values = std::map<juce::String, double>;
    // Each rule names a folder, a phrase for the failure message, and a predicate over the parsed
    // values of each preset in that folder.
    const std::tuple<const char*, const char*, std::function<bool (const Values&)>> rules[] {
        { "Feedbackers", "run away: feedback above 100 %",
          [] (const Values& v) { return v.at ("zelDelayFeedback") > 100; } },
        { "Reverbs & Spaces", "send into the reverb",
          [] (const Values& v) { return v.at ("zelDelayReverbSend") >= 30; } },
        { "Chorus & Modulation", "modulate deeply", [] (const Values& v) { return v.at ("zelDelayMod") >= 40; } },
        { "Classics", "model vintage machines",
          [] (const Values& v)
          {
              const auto type = (int) v.at ("zelDelayType");
              // Only these five type indices count as vintage machines for the Classics folder.
              return type == 3 || type == 4 || type == 5 || type == 8 || type == 9;
          } },
    };

    for (const auto& row : kShippedPresetTable)
    {
        const auto values = valuesOf (embeddedText (row.resourceName));

        for (const auto& [folder, what, rule] : rules)
        {
            if (folderOf (row.relativePath) == folder)
            {
                EXPECT_TRUE (rule (values)) << row.relativePath << " should " << what;
            }
        }

        // Repeats never build up without limit outside the runaway folder, unless the name says so.
        if (folderOf (row.relativePath) != "Feedbackers" && ! fileNameOf (row.relativePath).contains ("Runaway"))
        {
            // Outside the Feedbackers folder, and unless the file name contains "Runaway",
            // feedback stays at or below 95 %.
            EXPECT_LE (values.at ("zelDelayFeedback"), 95.0) << row.relativePath;
        }

        // A free Slap time stays inside the range the Slap type plays.
        if (values.at ("zelDelayType") == 2 && values.at ("zelDelaySyncOn") == 0)
        {
            // The same 30..250 ms window the randomiser keeps for a free Slap time.
            EXPECT_TRUE (values.at ("zelDelayTimeMs") >= 30 && values.at ("zelDelayTimeMs") <= 250) << row.relativePath;
        }
    }
}
} // namespace
