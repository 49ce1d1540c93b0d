/*
 * Exercises how a preset manager loads preset files into a parameter host: which values it
 * applies, repairs or keeps, and which files it refuses outright. The fixture resets the host to
 * known live values, writes text or raw bytes into one user preset file, calls loadPresetFile, and
 * compares the host's values and the manager's load counter before and after. A refused load must
 * leave every normalised value as it was and must not advance the counter, while an accepted one
 * advances it by exactly one. Helpers build preset XML and re-encode it as UTF-16, so the same
 * content can be fed in several encodings, and the hostile cases run on a small stack.
 */
#include "parameters/ParameterIds.h"
#include "state/PresetManager.h"
#include "state/ShippedPresetTable.h"
#include "support/HostileXml.h"
#include "support/ParameterHost.h"
#include "support/ScopedUserHome.h"
#include "support/SmallStackThread.h"

#include <gtest/gtest.h>

namespace
{
namespace ids = zel::ids;

/** A preset file's text: the given root attributes and PARAM entries. */
juce::String preset (const juce::String& rootAttributes,
                     std::initializer_list<std::pair<const char*, const char*>> params,
                     const char* rootTag = "ZELParamsV2", const char* paramTag = "PARAM")
{
    // The declaration and every line end in CR LF, with a blank line after the declaration, the
    // same line form that saved presets are checked for; the root tag is left open for the
    // attributes that follow.
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<");
    // rootAttributes is appended as it stands, so it must begin with a space, as marker does.
    text << rootTag << rootAttributes << ">\r\n";

    // Each pair becomes one self-closed element; ids and values go in without escaping, which lets
    // cases put raw numbers or unknown ids straight into the file.
    for (const auto& [id, value] : params)
        text << "  <" << paramTag << " id=\"" << id << "\" value=\"" << value << "\"/>\r\n";

    return text << "</" << rootTag << ">\r\n";
}

// Root attribute of files whose Damp is stored in the current direction; cases built without it
// show Damp being inverted on load, so 30 becomes 70.
constexpr const char* marker = " zelDampDirectionVersion=\"1\"";

/** UTF-16 code units as bytes in the given order. */
std::string utf16Units (const std::vector<juce::uint16>& units, bool bigEndian)
{
    std::string bytes;

    for (const auto unit : units)
    {
        // Each unit splits into its low and high byte; for the mark 0xfeff, big-endian gives the
        // bytes fe ff and little-endian gives ff fe.
        const auto low = (char) (unit & 0xff), high = (char) (unit >> 8);
        bytes += bigEndian ? std::string { high, low } : std::string { low, high };
    }

    return bytes;
}

/** UTF-8 text in UTF-16, as a text editor saves it when told to; with the byte-order mark first
    unless withMark is false. */
std::string utf16 (const std::string& utf8, bool bigEndian, bool withMark = true)
{
    std::vector<juce::uint16> units;

    if (withMark)
        units.push_back (0xfeff);

    // Decoding into a juce::String first means that toUTF16 gives each character beyond 16 bits as
    // two surrogate units.
    const auto text = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());

    // The loop stops at the terminating zero unit, so no terminator is written into the bytes.
    for (auto* unit = text.toUTF16().getAddress(); *unit != 0; ++unit)
        units.push_back ((juce::uint16) *unit);

    return utf16Units (units, bigEndian);
}

// One row of the table test: a description for the failure trace, the file text, whether the
// Mix/Level lock is off, whether the load must succeed, and the plain values that must hold
// afterwards.
struct LoadCase
{
    const char* what;
    juce::String text;
    bool unlocked;
    bool loads;
    std::vector<std::pair<const char*, float>> expected;
};

class PresetLoadTest : public ::testing::Test
{
protected:
    /** Live values that differ from every preset below, so each change shows. */
    void setLiveValues()
    {
        // Every parameter goes back to its default first, so values left by an earlier case cannot
        // leak into the next; then three values are moved away from their defaults.
        for (auto* p : host.getParameters())
            p->setValueNotifyingHost (p->getDefaultValue());

        host.setPlain (ids::delayMix, 40.0f);
        host.setPlain (ids::outputGain, -3.0f);
        host.setPlain (ids::delayDetune, 40.0f);
    }

    juce::File write (const juce::String& text)
    {
        // Always the same file, overwritten on each call; EXPECT_TRUE records a failed write
        // without stopping the test.
        const auto file = manager.getPresetsRoot().getChildFile ("User/Test.qun");
        EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
        return file;
    }

    std::vector<float> liveNormalisedValues()
    {
        // Values are taken in the host's parameter order, so two snapshots compare element by
        // element.
        std::vector<float> values;

        for (auto* p : host.getParameters())
            values.push_back (p->getValue());

        return values;
    }

    // Declared before manager, and members are built in declaration order, so the account exists
    // before the manager whose presets root lies under that account's home.
    zel::test::ScopedUserHome account;
    zel::test::ParameterHost host;
    // Each test gets a fresh manager on the host's parameters, so the load counter starts at zero.
    zel::PresetManager manager { host.parameters, "ZEL" };
};

TEST_F (PresetLoadTest, AppliesRepairedValuesOrNothingAtAll)
{
    // Worked examples from the rows: without the marker, Damp 30 loads as 100 - 30 = 70, and 150
    // is first clamped to 100 and so lands on 0; with the marker, 150 only clamps to 100. A
    // high-pass of 5 lies below its range and becomes the off value 0, while 25000 clamps to
    // 20000. A low-pass of 30000 lies above its range and becomes the off value 20001, while 5
    // clamps to 10.
    const LoadCase cases[] {
        { "the bypass is never loaded",
          preset (marker, { { ids::bypassOn, "1" }, { ids::delayFeedback, "70" } }),
          true,
          true,
          { { ids::bypassOn, 0.0f }, { ids::delayFeedback, 70.0f } } },
        { "the mix lock keeps Mix and Level",
          preset (marker, { { ids::delayMix, "80" }, { ids::outputGain, "-6" }, { ids::delayTone, "30" } }),
          false,
          true,
          { { ids::delayMix, 40.0f }, { ids::outputGain, -3.0f }, { ids::delayTone, 30.0f } } },
        { "unlocked, Mix and Level load",
          preset (marker, { { ids::delayMix, "80" }, { ids::outputGain, "-6" } }),
          true,
          true,
          { { ids::delayMix, 80.0f }, { ids::outputGain, -6.0f } } },
        { "a missing Detune takes its default",
          preset (marker, { { ids::delayFeedback, "60" } }),
          true,
          true,
          { { ids::delayDetune, 0.0f }, { ids::delayTimeMs, 250.0f }, { ids::delayType, 4.0f } } },
        { "Damp stored the old way is inverted",
          preset ("", { { ids::reverbDamp, "30" } }),
          true,
          true,
          { { ids::reverbDamp, 70.0f } } },
        { "Damp with the marker is kept",
          preset (marker, { { ids::reverbDamp, "30" } }),
          true,
          true,
          { { ids::reverbDamp, 30.0f } } },
        { "Damp is clamped before it is migrated",
          preset ("", { { ids::reverbDamp, "150" } }),
          true,
          true,
          { { ids::reverbDamp, 0.0f } } },
        { "Damp is clamped with the marker",
          preset (marker, { { ids::reverbDamp, "150" } }),
          true,
          true,
          { { ids::reverbDamp, 100.0f } } },
        { "a tone tilt entry is dropped",
          preset (marker, { { "toneTilt", "3" }, { ids::delayTone, "60" } }),
          true,
          true,
          { { ids::delayTone, 60.0f } } },
        { "filter-off sentinels stay off",
          preset (marker, { { ids::delayWetHpf, "0" }, { ids::delayWetLpf, "20001" } }),
          true,
          true,
          { { ids::delayWetHpf, 0.0f }, { ids::delayWetLpf, 20001.0f } } },
        { "filters beyond their ranges turn off",
          preset (marker, { { ids::delayWetHpf, "5" }, { ids::delayWetLpf, "30000" } }),
          true,
          true,
          { { ids::delayWetHpf, 0.0f }, { ids::delayWetLpf, 20001.0f } } },
        { "filters are clamped to their ranges",
          preset (marker, { { ids::delayWetHpf, "25000" }, { ids::delayWetLpf, "5" } }),
          true,
          true,
          { { ids::delayWetHpf, 20000.0f }, { ids::delayWetLpf, 10.0f } } },
        { "strict numbers in every form",
          preset (marker,
                  { { ids::delayTimeMs, " 1e3 " }, { ids::delayTone, "+.5e2" }, { ids::delayFeedback, "070" } }),
          true,
          true,
          { { ids::delayTimeMs, 1000.0f }, { ids::delayTone, 50.0f }, { ids::delayFeedback, 70.0f } } },
        { "values are snapped to legal steps",
          preset (marker, { { ids::delayType, "20" }, { ids::delayFeedback, "62.4" } }),
          true,
          true,
          { { ids::delayType, 11.0f }, { ids::delayFeedback, 62.0f } } },
        { "an unknown id refuses the file",
          preset (marker, { { "trafoOn", "1" }, { ids::delayTone, "60" } }),
          true,
          false,
          {} },
        { "a loose number refuses the file", preset (marker, { { ids::delayTone, "12abc" } }), true, false, {} },
        { "another root refuses the file", preset (marker, { { ids::delayTone, "60" } }, "Other"), true, false, {} },
        { "a root in other letter case refuses the file",
          preset (marker, { { ids::delayTone, "60" } }, "zelparamsv2"),
          true,
          false,
          {} },
        { "a lower-case param refuses the file",
          preset (marker, { { ids::delayTone, "60" } }, "ZELParamsV2", "param"),
          true,
          false,
          {} },
        { "malformed XML refuses the file", "<ZELParamsV2><PARAM id=\"zelDelayTone\"", true, false, {} },
        { "an empty file is refused", "", true, false, {} },
    };

    // With live values reset for each row, a missing Detune reads 0 rather than the live 40, so
    // absent entries take their defaults. The locked row keeps the live Mix 40 and Level -3
    // despite the file's 80 and -6. Numbers may carry spaces, a sign, an exponent or leading zeros
    // (" 1e3 " gives 1000), but trailing letters refuse the file. Type 20 snaps to its top step
    // 11, and Feedback 62.4 snaps to 62.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setLiveValues();
        // The lock is set for each row; every row except the Mix/Level one runs unlocked.
        manager.mixLevelLocked = ! c.unlocked;
        const auto before = liveNormalisedValues();
        // The counter is read before the load, so the check below proves that a load counts
        // exactly once and a refusal not at all.
        const auto generation = manager.loadGeneration.load();

        EXPECT_EQ (manager.loadPresetFile (write (c.text)), c.loads);
        EXPECT_EQ (manager.loadGeneration.load(), generation + (c.loads ? 1 : 0));

        if (! c.loads)
        {
            // A refusal is all or nothing: no value from the file may have been applied, not even
            // one parsed before the fault.
            EXPECT_EQ (liveNormalisedValues(), before) << "nothing changed";
        }

        for (const auto& [id, value] : c.expected)
            EXPECT_NEAR (host.plain (id), value, 1.0e-3f * std::max (1.0f, std::abs (value))) << id;
    }
}

TEST_F (PresetLoadTest, TheLiveBypassSurvivesEveryLoad)
{
    // The live bypass is on and the file asks for off; the load must still succeed while the
    // bypass stays on.
    host.setPlain (ids::bypassOn, 1.0f);
    EXPECT_TRUE (manager.loadPresetFile (write (preset (marker, { { ids::bypassOn, "0" } }))));
    EXPECT_EQ (host.plain (ids::bypassOn), 1.0f);
}

TEST_F (PresetLoadTest, OnlyExistingFilesOfASaneSizeAreRead)
{
    // A directory whose name carries the preset ending, so only the kind of entry, not its name,
    // can make the load refuse it.
    const auto folder = manager.getPresetsRoot().getChildFile ("User/Folder.qun");
    ASSERT_TRUE (folder.createDirectory());

    // A valid preset padded past a megabyte.
    const auto huge = write (preset (juce::String (" padding=\"") + juce::String::repeatedString ("x", 1 << 20) + "\"",
                                     { { ids::delayTone, "60" } }));

    // A default File with no path, a directory, a missing file and a file padded past a megabyte
    // are each refused.
    for (const auto& file : { juce::File(), folder, manager.getPresetsRoot().getChildFile ("User/Missing.qun"), huge })
        EXPECT_FALSE (manager.loadPresetFile (file)) << file.getFullPathName();

    // None of the refusals advanced the counter.
    EXPECT_EQ (manager.loadGeneration.load(), 0);
}

TEST_F (PresetLoadTest, ADocumentTypeNeitherReadsOtherFilesNorExpandsEntities)
{
    const auto folder = manager.getPresetsRoot().getChildFile ("User");
    // An external definition file next to the preset, giving 60 where the internal subset gives
    // 70, so either kind of expansion would show in delayTone.
    ASSERT_TRUE (folder.getChildFile ("values.dtd").replaceWithText ("<!ENTITY tone \"60\">"));
    host.setPlain (ids::delayTone, 40.0f);

    // Presets never declare entities; one that does is not a preset this plug-in wrote, and an
    // expanded entity could multiply a small file into gigabytes.
    const juce::String inside ("<?xml version=\"1.0\"?>\n<!DOCTYPE ZELParamsV2 [<!ENTITY tone \"70\">]>\n"
                               "<ZELParamsV2><PARAM id=\"zelDelayTone\" value=\"&tone;\"/></ZELParamsV2>\n");
    // The same document, but its type points at the file on disk instead of declaring the entity
    // inside.
    const auto outside = inside.replace ("[<!ENTITY tone \"70\">]", "SYSTEM \"values.dtd\"");

    for (const auto& text : { inside, outside })
    {
        EXPECT_FALSE (manager.loadPresetFile (write (text)));
        // Tone stays at the live 40, so neither the 70 from the internal subset nor the 60 from
        // the file on disk was applied.
        EXPECT_NEAR (host.plain (ids::delayTone), 40.0f, 1.0e-3f);
    }

    // A document type that declares nothing is harmless.
    const auto plain = preset (marker, { { ids::delayTone, "70" } }).replace ("?>", "?>\n<!DOCTYPE ZELParamsV2>");
    EXPECT_TRUE (manager.loadPresetFile (write (plain)));
    EXPECT_NEAR (host.plain (ids::delayTone), 70.0f, 1.0e-3f);
}

TEST_F (PresetLoadTest, EveryLoadCountsOnce)
{
    const auto file = write (preset (marker, { { ids::delayTone, "60" } }));
    EXPECT_TRUE (manager.loadPresetFile (file));
    // Loading the same file twice counts twice, because the counter tracks loads, not distinct
    // content.
    EXPECT_TRUE (manager.loadPresetFile (file));
    EXPECT_EQ (manager.loadGeneration.load(), 2);
}

TEST_F (PresetLoadTest, EveryShippedPresetLoads)
{
    // Unlocked so that each shipped preset's own Mix applies, which the Master Tape check on
    // delayMix below depends on.
    manager.mixLevelLocked = false;

    for (const auto& row : zel::kShippedPresetTable)
        EXPECT_TRUE (manager.loadPresetFile (manager.findPresetFile (row.relativePath))) << row.relativePath;

    // Every row loaded, so the counter equals the number of rows.
    EXPECT_EQ (manager.loadGeneration.load(), zel::numShippedPresets);

    // The last one loaded is "Black Hole Slap Choir": a Slap into the ZEL reverb.
    EXPECT_EQ (host.plain (ids::delayType), 2.0f);
    EXPECT_EQ (host.plain (ids::reverbMode), 4.0f);

    // Reloading an earlier preset after the last one shows that its values replace those left by
    // the previous load.
    EXPECT_TRUE (manager.loadPresetFile (manager.findPresetFile ("Classics/01-Master Tape")));
    EXPECT_NEAR (host.plain (ids::delayFeedback), 62.0f, 1.0e-3f);
    EXPECT_NEAR (host.plain (ids::delayMix), 55.0f, 1.0e-3f);
    EXPECT_NEAR (host.plain (ids::delayWetLpf), 9200.0f, 0.5f);
    EXPECT_NEAR (host.plain (ids::delayRateHz), 0.18f, 1.0e-4f);
    EXPECT_NEAR (host.plain (ids::reverbDecay), 2.0f, 1.0e-4f);
}
TEST_F (PresetLoadTest, DeeplyNestedOrMisencodedFilesAreRefusedOnASmallStack)
{
    // Live values are set once; every case below must leave them unchanged.
    setLiveValues();
    const auto before = liveNormalisedValues();

    // Starts from the helper's deeply nested documents, each opened with the preset root and the
    // marker; the encoding faults are appended after them.
    auto cases = zel::test::deeplyNestedDocuments ("<ZELParamsV2 zelDampDirectionVersion=\"1\">");
    const auto good = preset (marker, { { ids::delayTone, "60" } }).toStdString();
    // The faulty runs are put into a known good text, and the last check of the test proves that
    // text itself loads, so each refusal comes from the inserted run.
    cases.emplace_back ("invalid UTF-8 in a value", juce::String (good).replace ("60", "6\xff").toStdString());
    cases.emplace_back ("invalid UTF-8 in an id",
                        std::string (good).replace (good.find ("zelDelayTone"), 3, "z\xc0\xaf"));

    /** good in UTF-16 little-endian with its mark, "?" standing for the given units. */
    const auto withUnits = [&] (const juce::String& from, const juce::String& to, std::vector<juce::uint16> units)
    {
        // "?" as one little-endian UTF-16 unit: the two-byte pattern searched for in the encoded
        // text, whose first match is swapped for the given raw units.
        const auto question = utf16Units ({ '?' }, false);
        auto bytes = utf16 (juce::String (good).replace (from, to).toStdString(), false);
        bytes.replace (bytes.find (question), question.size(), utf16Units (units, false));
        return bytes;
    };

    // A UTF-32 little-endian mark, followed by each byte of good widened to four bytes.
    std::string utf32 ("\xff\xfe\0\0", 4);
    for (const auto c : good)
        utf32 += std::string { c, 0, 0, 0 };

    // good in UTF-16 little-endian with its mark; the odd-length case drops its last byte, so the
    // final unit is cut in half.
    const auto marked = utf16 (good, false);
    cases.emplace_back ("UTF-16 little-endian without a mark", utf16 (good, false, false));
    cases.emplace_back ("UTF-16 big-endian without a mark", utf16 (good, true, false));
    cases.emplace_back ("UTF-16 of an odd length", marked.substr (0, marked.size() - 1));
    cases.emplace_back ("an unpaired high surrogate in a value", withUnits ("60", "6?0", { 0xd83c }));
    cases.emplace_back ("an unpaired low surrogate in an attribute", withUnits (marker, " note=\"?\"", { 0xdfb8 }));
    cases.emplace_back ("a surrogate pair in the wrong order", withUnits (marker, " note=\"?\"", { 0xdfb8, 0xd83c }));
    cases.emplace_back ("a high surrogate last", withUnits ("</ZELParamsV2>\r\n", "</ZELParamsV2>?", { 0xd83c }));
    // The mark says little-endian, but the units follow in big-endian order.
    cases.emplace_back ("a UTF-16 mark in one byte order, text in the other", "\xff\xfe" + utf16 (good, true, false));
    cases.emplace_back ("UTF-32", utf32);
    cases.emplace_back ("a UTF-16 mark alone", "\xfe\xff");

    for (const auto& [what, text] : cases)
    {
        // write creates the file, and the raw bytes then replace its content, since write only
        // takes text.
        const auto file = write ({});
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        // Starts true, so a body that never ran would fail the check below.
        bool loaded = true;
        // Loads on a thread with a small stack, so stack use that grows with nesting depth shows
        // up here; &f lets the lambda capture the file by reference.
        zel::test::runOnSmallStack ([&, &f = file] { loaded = manager.loadPresetFile (f); });
        EXPECT_FALSE (loaded) << what;
        EXPECT_EQ (liveNormalisedValues(), before) << what;
    }

    // No case loaded, so the counter never moved.
    EXPECT_EQ (manager.loadGeneration.load(), 0);
    EXPECT_TRUE (manager.loadPresetFile (write (good))) << "the text they were made from loads";
}

TEST_F (PresetLoadTest, AUtf16PresetWithAByteOrderMarkLoadsAsItsUtf8Twin)
{
    // Unlocked so that the file's Mix and Level apply, and all forms are compared on the same
    // footing.
    manager.mixLevelLocked = false;

    // A root attribute in other scripts, one character of it beyond the 16-bit range.
    const auto note = juce::String::fromUTF8 (" note=\"\xce\x94\xce\xad\xce\xbb\xcf\x84\xce\xb1 \xf0\x9f\x8e\xb8\"");
    const auto utf8 = preset (marker + note,
                              { { ids::delayTimeMs, "480" },
                                { ids::delayFeedback, "62" },
                                { ids::delayMix, "35" },
                                { ids::outputGain, "-4.5" },
                                { ids::delayType, "7" },
                                { ids::reverbDamp, "30" },
                                { ids::delayWetLpf, "9200" } })
                          .toStdString();
    // The same text, declaring UTF-16 in its header, for the form whose bytes match what its
    // declaration says.
    const auto declaringUtf16 = juce::String (utf8).replace ("UTF-8", "UTF-16").toStdString();

    setLiveValues();
    // The plain UTF-8 load gives the reference values that every other form must reproduce
    // exactly.
    ASSERT_TRUE (manager.loadPresetFile (write (juce::String::fromUTF8 (utf8.data(), (int) utf8.size()))));
    const auto twin = liveNormalisedValues();
    EXPECT_NEAR (host.plain (ids::delayTimeMs), 480.0f, 1.0e-3f);
    EXPECT_NEAR (host.plain (ids::outputGain), -4.5f, 1.0e-3f);

    const std::pair<const char*, std::string> forms[] {
        { "UTF-8 with a byte-order mark", "\xef\xbb\xbf" + utf8 },
        { "UTF-16 little-endian", utf16 (utf8, false) },
        { "UTF-16 big-endian", utf16 (utf8, true) },
        { "UTF-16 that says so in its declaration", utf16 (declaringUtf16, false) },
    };

    for (const auto& [what, bytes] : forms)
    {
        setLiveValues();
        const auto file = write ({});
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        EXPECT_TRUE (manager.loadPresetFile (file)) << what;
        // Normalised values are compared for exact equality, so the decoded content must be
        // identical, not just close.
        EXPECT_EQ (liveNormalisedValues(), twin) << what;
    }

    // One UTF-8 load plus four forms gives 5.
    EXPECT_EQ (manager.loadGeneration.load(), 5);
}

TEST_F (PresetLoadTest, FuzzedFilesLoadWhollyOrNotAtAll)
{
    // From a shipped preset and from one the user saved.
    const auto shipped = manager.findPresetFile ("Classics/01-Master Tape").loadFileAsString().toStdString();
    setLiveValues();
    juce::String savedKey, savedPath;
    ASSERT_TRUE (manager.saveUserPreset ("Saved", savedKey, savedPath).succeeded());
    const auto saved = juce::File (savedPath).loadFileAsString().toStdString();

    // Fragments that open an element, close one out of place, open a comment, end a CDATA section,
    // give character references to zero and to a lone surrogate, add a stray quote, or declare a
    // self-referencing entity.
    const std::vector<std::string> markup { "<a>",  "</PARAM>", "<!--", "]]>",
                                            "&#0;", "&#xD800;", "\"",   "<!DOCTYPE x [<!ENTITY e \"&e;&e;\">]>" };

    struct Encoding
    {
        const char* what;
        // encode turns UTF-8 text into this encoding; whole marks a full document, which gets the
        // byte-order mark in UTF-16, while inserted fragments do not.
        std::function<std::string (const std::string& text, bool whole)> encode;
        /** Byte runs that are malformed in this encoding. */
        std::vector<std::string> malformed;
    };

    // For UTF-16, the malformed runs are a lone high surrogate, a lone low surrogate, a low-high
    // pair in the wrong order, a mark in the opposite byte order, and single bytes ("<" and zero)
    // that shift every later unit by one byte.
    const auto inUtf16 = [] (bool bigEndian) -> Encoding
    {
        return { bigEndian ? "UTF-16 big-endian" : "UTF-16 little-endian",
                 [bigEndian] (const std::string& text, bool whole) { return utf16 (text, bigEndian, whole); },
                 { utf16Units ({ 0xd800 }, bigEndian), utf16Units ({ 0xdc00 }, bigEndian),
                   utf16Units ({ 0xdfff, 0xdbff }, bigEndian), utf16Units ({ 0xfeff }, ! bigEndian), "<",
                   std::string (1, '\0') } };
    };

    const Encoding encodings[] {
        { "UTF-8", [] (const std::string& text, bool) { return text; }, { "\xff", "\xc0\xaf", "\xed\xa0\x80" } },
        inUtf16 (false),
        inUtf16 (true),
    };

    for (const auto& encoding : encodings)
    {
        SCOPED_TRACE (encoding.what);
        // Two whole documents for each encoding, each with its mark in UTF-16.
        const std::string bases[] { encoding.encode (shipped, true), encoding.encode (saved, true) };
        auto insertions = encoding.malformed;

        for (const auto& m : markup)
            insertions.push_back (encoding.encode (m, false));

        // A fixed seed, so every run makes the same 600 mutations and a failing trial number can
        // be reproduced.
        juce::Random random (20261214);
        int loads = 0;

        for (int trial = 0; trial < 600; ++trial)
        {
            auto text = bases[random.nextBool() ? 0 : 1];

            // One mutation of four kinds per trial: truncate, flip bytes, insert a fragment or
            // malformed run, or insert deep nesting.
            switch (random.nextInt (4))
            {
                case 0:
                    // nextInt (n) lies in 0..n-1, so truncation always drops at least the last
                    // byte.
                    text.resize ((size_t) random.nextInt ((int) text.size()));
                    break;
                case 1:
                    for (int n = 1 + random.nextInt (6); --n >= 0;)
                        text[(size_t) random.nextInt ((int) text.size())] ^= (char) (1 + random.nextInt (255));
                    break;
                case 2:
                    // The position may equal the size, so insertions can also land at the very
                    // end.
                    text.insert ((size_t) random.nextInt ((int) text.size() + 1),
                                 insertions[(size_t) random.nextInt ((int) insertions.size())]);
                    break;
                default:
                    // Up to 20000 unclosed <a> elements in the current encoding, giving nesting
                    // that deep inside the document.
                    text.insert ((size_t) random.nextInt ((int) text.size() + 1),
                                 encoding.encode (zel::test::repeated ("<a>", 1 + random.nextInt (20000)), false));
                    break;
            }

            setLiveValues();
            const auto before = liveNormalisedValues();
            const auto generation = manager.loadGeneration.load();
            const auto file = write ({});
            ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

            // Either outcome is acceptable; the checks below only tie the counter's step and the
            // unchanged values to the outcome.
            bool loaded = false;
            zel::test::runOnSmallStack ([&, &f = file] { loaded = manager.loadPresetFile (f); });
            EXPECT_EQ (manager.loadGeneration.load(), generation + (loaded ? 1 : 0)) << trial;

            if (! loaded)
            {
                EXPECT_EQ (liveNormalisedValues(), before) << trial;
            }

            // Whatever the outcome, each normalised value must stay within 0..1, so nothing a load
            // applies puts a parameter out of range.
            for (const auto v : liveNormalisedValues())
                ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << trial;

            loads += loaded ? 1 : 0;
        }

        // More than five of the 600 trials must still load, so the test cannot pass by refusing
        // everything.
        EXPECT_GT (loads, 5) << "some mutations still leave a usable preset";
    }
}
} // namespace
