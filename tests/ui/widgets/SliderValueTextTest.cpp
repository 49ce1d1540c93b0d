/*
 * Checks the text conversions behind the value sliders. parseTypedNumber decides which typed
 * strings count as numbers, and sliderTextFromValue formats a value for a SliderTextFormat.
 * sliderValueFromText turns typed text back into a value and falls back to the current value when
 * it rejects the text. Each test runs a table of inputs against their expected results, and the
 * last test repeats a few checks under a C locale whose decimal separator is a comma.
 */
#include "ui/widgets/SliderValueText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace
{
using zel::SliderTextFormat;

// Builds a format for minimum..maximum with the given suffix. Every other field keeps its default,
// which the tables treat as a two-decimal display.
SliderTextFormat twoDecimals (double minimum, double maximum, juce::String suffix = {})
{
    SliderTextFormat format;
    format.minimum = minimum;
    format.maximum = maximum;
    format.suffix = suffix;
    return format;
}

// A 0..1 format shown in percent, where integerDisplay chooses whole percents ("26") over two
// decimals ("25.70").
SliderTextFormat percent (bool integerDisplay)
{
    auto format = twoDecimals (0.0, 1.0);
    format.percentDisplay = true;
    format.integerDisplay = integerDisplay;
    return format;
}

TEST (SliderValueText, TypedNumbersFollowTheStrictRules)
{
    struct Case
    {
        const char* text;
        bool valid;
        double number;
    };

    // Accepted text is one leading sign at most, digits with at most one point or comma, and
    // spaces only around the number. Grouping, repeated separators, trailing signs, exponents,
    // words, hex and inner spaces are all rejected.
    const Case cases[] = {
        { "12.5", true, 12.5 },       { "12,5", true, 12.5 }, { "  +3 ", true, 3.0 },  { "-4", true, -4.0 },
        { ".5", true, 0.5 },          { "5.", true, 5.0 },    { "1.000,5", false, 0 }, { "1.2.3", false, 0 },
        { "1,2,3", false, 0 },        { "3-", false, 0 },     { "+-3", false, 0 },     { "", false, 0 },
        { "   ", false, 0 },          { "-", false, 0 },      { ".", false, 0 },       { "1e3", false, 0 },
        { "inf", false, 0 },          { "nan", false, 0 },    { "0x10", false, 0 },    { "12 5", false, 0 },
        { "\xef\xbc\x95", false, 0 }, { "12;5", false, 0 },
    };

    for (const auto& c : cases)
    {
        const auto parsed = zel::parseTypedNumber (juce::String::fromUTF8 (c.text));
        EXPECT_EQ (parsed.has_value(), c.valid) << "\"" << c.text << "\"";
        if (c.valid && parsed.has_value())
        {
            EXPECT_DOUBLE_EQ (*parsed, c.number) << "\"" << c.text << "\"";
        }
    }
}

TEST (SliderValueText, ValueTextsByDisplayMode)
{
    auto whole = percent (true);
    auto integerPlain = twoDecimals (-60.0, 12.0, " dB");
    integerPlain.integerDisplay = true;

    struct Case
    {
        double value;
        SliderTextFormat format;
        const char* text;
    };

    // Percent multiplies by 100, so 0.257 gives "25.70", or "26" when rounded to a whole percent.
    // -0.001 must not print a minus sign, and the suffix follows the number as given.
    const Case cases[] = {
        { 0.257, percent (false), "25.70" },
        { 0.257, whole, "26" },
        { -0.001, twoDecimals (-1.0, 1.0), "0.00" },
        { 250.0, twoDecimals (1.0, 8000.0, " ms"), "250.00 ms" },
        { -6.4, integerPlain, "-6 dB" },
        // A range beyond 1 is never shown in percent.
        { 0.5,
          []
          {
              auto f = percent (false);
              f.maximum = 2.0;
              return f;
          }(),
          "0.50" },
        { 0.5,
          []
          {
              auto f = percent (false);
              f.minimum = -1.0;
              return f;
          }(),
          "0.50" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zel::sliderTextFromValue (c.value, c.format), c.text) << c.value;
}

TEST (SliderValueText, TypedTextToValue)
{
    auto integerWide = twoDecimals (0.0, 100.0);
    integerWide.integerDisplay = true;

    struct Case
    {
        const char* text;
        SliderTextFormat format;
        double current;
        double expected;
    };

    // Decimals are cut toward zero, so "1.159" gives 1.15 and "-1.159" gives -1.15. 0.29 * 100 is
    // 28.999999999999996 in doubles, so 1.15, 8.2 and 0.29 check that no hundredth is lost.
    // Percent text is read as percent with or without the sign, and whole-percent formats round,
    // so 25.7 gives 0.26. Results are clamped to the range. Any rejected text leaves the current
    // value, including a suffix typed without its space or in other case.
    const Case cases[] = {
        { "1.15", twoDecimals (0.0, 10.0), 0.0, 1.15 },
        { "8.2", twoDecimals (0.0, 10.0), 0.0, 8.2 },
        { "0.29", twoDecimals (0.0, 10.0), 0.0, 0.29 },
        { "-1.15", twoDecimals (-10.0, 10.0), 0.0, -1.15 },
        { "1.159", twoDecimals (0.0, 10.0), 0.0, 1.15 },
        { "-1.159", twoDecimals (-10.0, 10.0), 0.0, -1.15 },
        { "12,5", twoDecimals (0.0, 100.0), 0.0, 12.5 },
        { "250 ms", twoDecimals (1.0, 8000.0, " ms"), 5.0, 250.0 },
        { "250ms", twoDecimals (1.0, 8000.0, " ms"), 5.0, 5.0 },
        { "250 MS", twoDecimals (1.0, 8000.0, " ms"), 5.0, 5.0 },
        { " 7 % ", percent (false), 0.5, 0.07 },
        { "57", percent (false), 0.5, 0.57 },
        { "25.7", percent (false), 0.5, 0.25 },
        { "25.7", percent (true), 0.5, 0.26 },
        { "99999", twoDecimals (1.0, 8000.0), 5.0, 8000.0 },
        { "-3", twoDecimals (1.0, 8000.0), 5.0, 1.0 },
        { "99999999999999999999", integerWide, 5.0, 100.0 },
        { "", twoDecimals (0.0, 10.0), 3.0, 3.0 },
        { "%", percent (false), 0.5, 0.5 },
        { "abc", twoDecimals (0.0, 10.0), 3.0, 3.0 },
        { "3-", twoDecimals (0.0, 10.0), 3.0, 3.0 },
        { "1.000,5", twoDecimals (0.0, 10.0), 3.0, 3.0 },
        { "5 %%", percent (false), 0.5, 0.5 },
        { "<script>", twoDecimals (0.0, 10.0), 3.0, 3.0 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (zel::sliderValueFromText (c.text, c.current, c.format), c.expected) << "\"" << c.text << "\"";
}

TEST (SliderValueText, EveryHundredthSurvivesTheRoundTrip)
{
    const auto format = twoDecimals (-100.0, 100.0);

    // Covers all 20001 hundredths from -100 to 100, and ASSERT stops at the first value whose text
    // does not read back to itself.
    for (int hundredths = -10000; hundredths <= 10000; ++hundredths)
    {
        const auto value = hundredths / 100.0;
        const auto text = zel::sliderTextFromValue (value, format);
        ASSERT_DOUBLE_EQ (zel::sliderValueFromText (text, 0.0, format), value) << text;
    }
}

/** Switches LC_NUMERIC to a locale with a decimal comma for as long as it lives, compiling one into
    the build folder when the system has none. */
class CommaLocale
{
public:
    CommaLocale()
    {
        // Copied into a std::string because the pointer setlocale returns may be overwritten by
        // the next setlocale call.
        previous = std::setlocale (LC_NUMERIC, nullptr);

        if (tryLocale())
            return;

        // Reached only when no comma locale is installed: one is compiled with localedef, and
        // LOCPATH is pointed at its folder before the second try.
        const juce::File folder (juce::String (ZEL_SNAPSHOT_DIR) + "/../locales");
        folder.createDirectory();
        juce::ChildProcess compile;
        // Compiles only when the locale folder is not there yet, and waits at most 30 seconds for
        // localedef.
        if (! folder.getChildFile ("de_DE.UTF-8").isDirectory()
            && compile.start ("localedef -i de_DE -f UTF-8 " + folder.getChildFile ("de_DE.UTF-8").getFullPathName()))
            compile.waitForProcessToFinish (30000);
        ::setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
        // If this try fails too, active stays false and the test skips.
        tryLocale();
    }

    // Restores LC_NUMERIC only, the one category the constructor changes.
    ~CommaLocale() { std::setlocale (LC_NUMERIC, previous.c_str()); }

    bool active = false;

private:
    // Sets active as a side effect when setlocale accepts the first of the names.
    bool tryLocale()
    {
        for (auto* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8" })
            if (std::setlocale (LC_NUMERIC, name) != nullptr)
                return active = true;
        return false;
    }

    std::string previous;
};

TEST (SliderValueText, ACommaLocaleChangesNothing)
{
    CommaLocale locale;
    if (! locale.active)
        GTEST_SKIP() << "no locale with a decimal comma could be made";

    // The locale is really in force: the C library now stops at the point.
    ASSERT_EQ (std::strtod ("12.5", nullptr), 12.0);

    const auto format = twoDecimals (0.0, 100.0);
    // The results must match the C locale ones: both separators still read, and the text still
    // prints a point.
    EXPECT_DOUBLE_EQ (zel::sliderValueFromText ("12.5", 0.0, format), 12.5);
    EXPECT_DOUBLE_EQ (zel::sliderValueFromText ("12,5", 0.0, format), 12.5);
    EXPECT_DOUBLE_EQ (zel::sliderValueFromText ("1.15", 0.0, format), 1.15);
    EXPECT_EQ (zel::sliderTextFromValue (12.5, format), "12.50");
}
} // namespace
