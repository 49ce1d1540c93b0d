/*
 * Checks the ZELAudioProcessor's parameters as hosts and users meet them: how knob positions map
 * to plain values and back, the Off zones of the wet filters, how typed text is parsed and values
 * are shown, the tree's groups and order, which parameters are automatable, and whether the
 * sanitising bounds agree with each range. The fixture builds one processor per test. Its helpers
 * find a parameter by id and convert through that parameter's own normalisable range, so every
 * check takes the same path a host's calls would.
 */
#include "parameters/ParameterLayout.h"
#include "parameters/ParameterIds.h"
#include "parameters/ParameterText.h"
#include "processor/ZELAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
class ParameterLayoutTest : public ::testing::Test
{
protected:
    // A missing id is reported as a failure that names it.
    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // Plain values are in the parameter's units; normalised values are the 0 to 1 knob position.
    float plainFromNormalised (const char* id, float x) { return parameter (id).convertFrom0to1 (x); }
    float normalisedFromPlain (const char* id, float v) { return parameter (id).convertTo0to1 (v); }

    // getValueForText gives a knob position, so the plain result has already been clamped by the
    // range: "200" typed into feedback gives 150, its top.
    float plainFromText (const char* id, const juce::String& text)
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValueForText (text));
    }

    juce::String textFromPlain (const char* id, float v)
    {
        auto& p = parameter (id);
        // A length of 1024 is far beyond any label here, so no text is cut short.
        return p.getText (p.convertTo0to1 (v), 1024);
    }

    ZELAudioProcessor processor;
};

// One row of the knob table: a parameter id, a knob position and the plain value expected there.
struct NormalisedCase
{
    const char* id;
    float normalised;
    float plain;
};

// Each case pins a knob position to a plain value within 1e-4. Delay time puts 500 ms at the
// knob's middle, within its 1 to 8000 ms range. The HPF is Off (0 Hz) below 0.02 and jumps to 10
// Hz there; the LPF reaches 20000 Hz at 0.98 and is Off (20001) just above.
TEST_F (ParameterLayoutTest, CustomRangesMapTheKnobOntoTheirPivots)
{
    const NormalisedCase cases[] {
        { zel::ids::delayTimeMs, 0.0f, 1.0f },      { zel::ids::delayTimeMs, 0.25f, 251.0f },
        { zel::ids::delayTimeMs, 0.5f, 500.0f },    { zel::ids::delayTimeMs, 1.0f, 8000.0f },
        { zel::ids::delayFeedback, 0.5f, 50.0f },   { zel::ids::delayFeedback, 0.75f, 100.0f },
        { zel::ids::delayFeedback, 1.0f, 150.0f },  { zel::ids::delayRateHz, 0.0f, 0.01f },
        { zel::ids::delayRateHz, 0.5f, 0.25f },     { zel::ids::delayRateHz, 1.0f, 5.0f },
        { zel::ids::reverbDecay, 0.5f, 4.0f },      { zel::ids::reverbDecay, 0.0f, 0.3f },
        { zel::ids::delayWetHpf, 0.0199f, 0.0f },   { zel::ids::delayWetHpf, 0.02f, 10.0f },
        { zel::ids::delayWetHpf, 0.51f, 200.0f },   { zel::ids::delayWetHpf, 1.0f, 20000.0f },
        { zel::ids::delayWetLpf, 0.0f, 10.0f },     { zel::ids::delayWetLpf, 0.49f, 2000.0f },
        { zel::ids::delayWetLpf, 0.98f, 20000.0f }, { zel::ids::delayWetLpf, 0.981f, 20001.0f },
        { zel::ids::delaySpreadMs, 0.0f, -100.0f }, { zel::ids::delaySpreadMs, 0.55f, 10.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (plainFromNormalised (c.id, c.normalised), c.plain, 1.0e-4f) << c.id << " at " << c.normalised;
}

// Values on both sides of each pivot, such as 499, 500 and 501, and at the Off edges must survive
// plain to knob to plain within 1e-3, so each range's two mappings stay inverse.
TEST_F (ParameterLayoutTest, PlainValuesRoundTripThroughTheKnob)
{
    const std::pair<const char*, std::vector<float>> cases[] {
        { zel::ids::delayTimeMs, { 1, 2, 250, 499, 500, 501, 7999, 8000 } },
        { zel::ids::delayFeedback, { 0, 1, 49, 50, 51, 100, 149, 150 } },
        { zel::ids::delayRateHz, { 0.01f, 0.02f, 0.24f, 0.25f, 0.26f, 2.5f, 5.0f } },
        { zel::ids::delayWetHpf, { 0, 10, 11, 199, 200, 201, 1000, 19999, 20000 } },
        { zel::ids::delayWetLpf, { 10, 11, 1999, 2000, 2001, 10000, 20000, 20001 } },
    };

    for (const auto& [id, values] : cases)
        for (const float v : values)
            EXPECT_NEAR (plainFromNormalised (id, normalisedFromPlain (id, v)), v, 1.0e-3f) << id << " " << v;
}

// Values between an Off setting and the audible edge snap to one or the other: HPF 9.4 goes to Off
// (0) and 9.5 to 10, while LPF 20000.4 stays at 20000 and 20000.6 goes to Off (20001). Plain
// values past either end clamp to knob 0 or 1.
TEST_F (ParameterLayoutTest, FilterOffZonesSnapAwayFromTheAudibleRange)
{
    EXPECT_EQ (parameter (zel::ids::delayWetHpf).getNormalisableRange().snapToLegalValue (9.4f), 0.0f);
    EXPECT_EQ (parameter (zel::ids::delayWetHpf).getNormalisableRange().snapToLegalValue (9.5f), 10.0f);
    EXPECT_EQ (parameter (zel::ids::delayWetLpf).getNormalisableRange().snapToLegalValue (20000.4f), 20000.0f);
    EXPECT_EQ (parameter (zel::ids::delayWetLpf).getNormalisableRange().snapToLegalValue (20000.6f), 20001.0f);
    EXPECT_EQ (normalisedFromPlain (zel::ids::delayWetHpf, 5.0f), 0.0f);
    EXPECT_EQ (normalisedFromPlain (zel::ids::delayWetLpf, 25000.0f), 1.0f);
}

// One row of the typed-text table: id, the text a user types and the plain value it must give.
struct TextCase
{
    const char* id;
    const char* text;
    float plain;
};

// Unparsable text lands where a bare number at the bottom would: "junk" gives the same 1 ms as
// "0". Out-of-range numbers clamp, so 50 s of decay gives 20. "Off" gives each filter's own off
// value in any case, and HPF "5 Hz" falls into its off zone.
TEST_F (ParameterLayoutTest, TypedTextBecomesTheExpectedValue)
{
    const TextCase cases[] {
        { zel::ids::delayTimeMs, "250ms", 250 },    { zel::ids::delayTimeMs, "250", 250 },
        { zel::ids::delayTimeMs, "0", 1 },          { zel::ids::delayTimeMs, "junk", 1 },
        { zel::ids::delayFeedback, "150%", 150 },   { zel::ids::delayFeedback, "200", 150 },
        { zel::ids::delayMix, " 42 % ", 42 },       { zel::ids::delayWidth, "250", 200 },
        { zel::ids::delaySpreadMs, "-5 ms", -5 },   { zel::ids::delaySpreadMs, "nonsense", 0 },
        { zel::ids::delayRateHz, "0.004", 0.01f },  { zel::ids::delayRateHz, "2 Hz", 2 },
        { zel::ids::reverbDecay, "2.5 sec", 2.5f }, { zel::ids::reverbDecay, "2.5s", 2.5f },
        { zel::ids::reverbDecay, "2.5", 2.5f },     { zel::ids::reverbDecay, "50", 20 },
        { zel::ids::reverbDecay, "", 0.3f },        { zel::ids::delayWetHpf, "off", 0 },
        { zel::ids::delayWetHpf, "OFF", 0 },        { zel::ids::delayWetHpf, "5 Hz", 0 },
        { zel::ids::delayWetHpf, "120hz", 120 },    { zel::ids::delayWetHpf, "2.5 kHz", 2500 },
        { zel::ids::delayWetLpf, "2.5 kHz", 2500 }, { zel::ids::delayWetLpf, "25000", 20001 },
        { zel::ids::delayWetLpf, "5", 10 },         { zel::ids::delayWetLpf, "Off", 20001 },
        { zel::ids::outputGain, "+3 dB", 3 },       { zel::ids::outputGain, "99", 24 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (plainFromText (c.id, c.text), c.plain, 1.0e-4f) << c.id << " '" << c.text << "'";
}

// Formats differ by parameter: spread shows its sign, +0ms included, gain shows two decimals with
// -0 as 0.00, the filters read Off at their off values, and choices show their names.
TEST_F (ParameterLayoutTest, ValuesShowTheirTexts)
{
    const std::tuple<const char*, float, const char*> cases[] {
        { zel::ids::delayTimeMs, 250.0f, "250" },
        { zel::ids::delayFeedback, 100.0f, "100%" },
        { zel::ids::delaySpreadMs, 0.0f, "+0ms" },
        { zel::ids::delaySpreadMs, -100.0f, "-100ms" },
        { zel::ids::delaySpreadMs, 10.0f, "+10ms" },
        { zel::ids::delayRateHz, 0.25f, "0.25 Hz" },
        { zel::ids::reverbDecay, 4.0f, "4.00 s" },
        { zel::ids::delayWetHpf, 0.0f, "Off" },
        { zel::ids::delayWetHpf, 120.0f, "120 Hz" },
        { zel::ids::delayWetLpf, 20001.0f, "Off" },
        { zel::ids::delayWetLpf, 20000.0f, "20000 Hz" },
        { zel::ids::outputGain, 0.0f, "0.00" },
        { zel::ids::outputGain, -0.0f, "0.00" },
        { zel::ids::outputGain, 1.5f, "1.50" },
        { zel::ids::delaySyncOn, 1.0f, "Note" },
        { zel::ids::delaySyncOn, 0.0f, "Time" },
        { zel::ids::delayModMode, 1.0f, "Vibrato" },
        { zel::ids::bypassOn, 0.0f, "Off" },
        { zel::ids::delayNote, 5.0f, "1/4" },
        { zel::ids::delayType, 4.0f, "Tape" },
        { zel::ids::reverbMode, 4.0f, "ZEL" },
        { zel::ids::clipMode, 2.0f, "AGGRO" },
    };

    for (const auto& [id, value, expected] : cases)
        EXPECT_EQ (textFromPlain (id, value), juce::String (expected)) << id << " " << value;
}

// A switch counts as on above 0.5 plain, and each one accepts its own words. Sync takes "note",
// "ON" and "1" but not "yes" or "true", while bypass takes " On " but not "1".
TEST_F (ParameterLayoutTest, SwitchWordsParseOnlyAsDocumented)
{
    const std::tuple<const char*, const char*, bool> cases[] {
        { zel::ids::delaySyncOn, "note", true },  { zel::ids::delaySyncOn, "ON", true },
        { zel::ids::delaySyncOn, "1", true },     { zel::ids::delaySyncOn, "yes", false },
        { zel::ids::delaySyncOn, "true", false }, { zel::ids::delayModMode, "Vibrato", true },
        { zel::ids::delayModMode, "on", true },   { zel::ids::delayModMode, "chorus", false },
        { zel::ids::bypassOn, " On ", true },     { zel::ids::bypassOn, "1", false },
    };

    for (const auto& [id, text, expected] : cases)
        EXPECT_EQ (plainFromText (id, text) > 0.5f, expected) << id << " '" << text << "'";
}

// The accepted form is an optional sign, digits with at most one point, and one trailing unit
// word, with "kHz" scaling by 1000. Cases outside that form give 0: exponents, thousands
// separators, doubled or trailing signs, two units, a lone point or sign, inf and nan.
TEST (ParseParameterText, AcceptsOnlyPlainNumbersWithOneUnit)
{
    const std::pair<const char*, float> cases[] {
        { "  42 %  ", 42.0f }, { "-.5", -0.5f }, { "5.", 5.0f },  { ".", 0.0f },       { "-", 0.0f },
        { "1.2.3", 0.0f },     { "3x", 3.0f },   { "1e3", 0.0f }, { "1,000", 0.0f },   { "1 000", 0.0f },
        { "10 ms%", 0.0f },    { "+7", 7.0f },   { "--7", 0.0f }, { "2.5 kHz", 2500 }, { "12 dB", 12.0f },
        { "", 0.0f },          { "inf", 0.0f },  { "nan", 0.0f }, { "3 SEC", 3.0f },   { "7-", 0.0f },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_FLOAT_EQ (zel::parseParameterText (text), expected) << "'" << text << "'";
}

// Passing false lists only direct members, so the check covers the four top-level groups and each
// one's own parameters, in declared order.
TEST_F (ParameterLayoutTest, GroupsHoldTheirParametersInOrder)
{
    const std::pair<const char*, std::vector<juce::String>> expected[] {
        { "Delay",
          { "zelDelayTimeMs", "zelDelaySyncOn", "zelDelayNote", "zelDelayFeedback", "zelDelayMix", "zelDelayType",
            "zelDelayStyle", "zelDelayTone", "zelDelayWidth", "zelDelayDrive", "zelDelayMod", "zelDelayDetune",
            "zelDelayModMode", "zelDelayDuck", "zelDelayWetHpf", "zelDelayWetLpf", "zelDelaySpreadMs", "zelDelayRateHz",
            "tubeMix" } },
        { "Reverb", { "zelDelayReverbMode", "zelDelayReverbSend", "zelDelayReverbDecay", "zelDelayReverbDamp" } },
        { "General", { "bypassOn", "inputGain", "outputGain" } },
        { "Advanced", { "clipMode" } },
    };

    const auto groups = processor.getParameterTree().getSubgroups (false);
    ASSERT_EQ (groups.size(), 4);

    for (int g = 0; g < 4; ++g)
    {
        EXPECT_EQ (groups[g]->getName(), juce::String (expected[g].first));
        std::vector<juce::String> ids;

        for (auto* p : groups[g]->getParameters (false))
            ids.push_back (dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID());

        EXPECT_EQ (ids, expected[g].second);
    }
}

// Also counts every parameter, so the total must match zel::ids::numParameters.
TEST_F (ParameterLayoutTest, OnlyTheInputGainIsHiddenFromAutomation)
{
    int count = 0;

    for (auto* p : processor.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();
        EXPECT_EQ (p->isAutomatable(), id != zel::ids::inputGain) << id;
        ++count;
    }

    EXPECT_EQ (count, zel::ids::numParameters);
}

// Bounds are indexed by position in zel::ids::rawValueOrder. The default is compared in plain
// units, after converting the parameter's normalised default.
TEST_F (ParameterLayoutTest, SanitisingBoundsMatchEveryParameter)
{
    for (int i = 0; i < zel::ids::numParameters; ++i)
    {
        auto& p = parameter (zel::ids::rawValueOrder[(size_t) i]);
        const auto bounds = zel::parameterBounds (i);
        const auto& range = p.getNormalisableRange();

        EXPECT_FLOAT_EQ (bounds.defaultValue, p.convertFrom0to1 (p.getDefaultValue())) << p.getParameterID();
        EXPECT_FLOAT_EQ (bounds.minimum, range.start) << p.getParameterID();
        EXPECT_FLOAT_EQ (bounds.maximum, range.end) << p.getParameterID();
    }
}
} // namespace
