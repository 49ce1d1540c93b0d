/*
 * Turns parameter values into display text and typed text back into values. parseParameterText is
 * the shared number reader: it strips one unit suffix, accepts only a plain signed decimal, and
 * returns 0 for anything else. The functions in the text namespace add their own unit handling,
 * rounding and limits around it. The filter functions treat 0 (high-pass) and 20001 (low-pass) as
 * Off in both directions.
 */
#include "parameters/ParameterText.h"

#include "dsp/DspMath.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace zel
{
namespace
{
juce::String dropEnd (const juce::String& text, int numCharacters)
{
    // The trim comes after the drop, so "12 ms" minus "ms" leaves "12" and not "12 ".
    return text.dropLastCharacters (numCharacters).trim();
}

/** Strips a trailing "Hz" but leaves "kHz" for parseParameterText, which converts it. */
juce::String withoutHertz (const juce::String& trimmed)
{
    if (trimmed.endsWithIgnoreCase ("hz") && ! trimmed.endsWithIgnoreCase ("khz"))
        return dropEnd (trimmed, 2);

    return trimmed;
}

/** The typed number rounded to a whole number and limited to minimum..maximum. */
float wholeNumberWithin (const juce::String& text, float minimum, float maximum)
{
    // For example, "12.6%" parses to 12.6, rounds to 13, and is then limited.
    return juce::jlimit (minimum, maximum, (float) juce::roundToInt (parseParameterText (text)));
}

/** A cut-off in whole hertz, or "Off". */
juce::String cutoffText (float hz, bool off)
{
    return off ? juce::String ("Off") : juce::String (juce::roundToInt (hz)) + " Hz";
}

/** A typed cut-off rounded to whole hertz, or nothing for "off". */
std::optional<float> typedCutoff (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.equalsIgnoreCase ("off"))
        return std::nullopt;

    // A text such as "2 kHz" keeps its suffix here, and parseParameterText turns it into 2000.
    return roundHalfAway (parseParameterText (withoutHertz (trimmed)));
}
} // namespace

float parseParameterText (const juce::String& input)
{
    auto text = input.trim();

    // A "%" ends the suffix search, so "50%" and "50 %" both become "50".
    if (text.endsWithChar ('%'))
    {
        text = dropEnd (text, 1);
    }
    else
    {
        // Order matters: "khz" must come before "hz" and "sec" before "s". Otherwise "2khz" would
        // lose only "hz" and leave "2k", which fails the check below.
        static constexpr const char* suffixes[] { "db", "ms", "khz", "hz", "sec", "s", "x" };

        for (auto* suffix : suffixes)
        {
            if (! text.endsWithIgnoreCase (suffix))
                continue;

            text = dropEnd (text, (int) std::strlen (suffix));

            // The kilohertz figure is multiplied into hertz and written back as text, so the
            // character check below still applies to it.
            if (juce::String (suffix) == "khz")
                text = juce::String (text.getDoubleValue() * 1000.0, 0);

            // Only one suffix is removed, so "5 dB dB" leaves "5 dB", which the check below
            // rejects.
            break;
        }
    }

    // Text that was only a suffix, such as "dB", reads 0.
    if (text.isEmpty())
        return 0.0f;

    bool sawDigit = false;
    bool sawPoint = false;
    int position = 0;

    // A sign is allowed only as the first character and a point only once, with no spaces, commas
    // or exponents. "-2.5" passes, while "1e3" and "1,5" read 0.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++position)
    {
        const auto c = p.getAndAdvance();

        if (c >= '0' && c <= '9')
            sawDigit = true;
        else if ((c == '+' || c == '-') && position == 0)
            continue;
        else if (c == '.' && ! sawPoint)
            sawPoint = true;
        else
            return 0.0f;
    }

    const auto value = text.getDoubleValue();

    // A lone sign or point has no digit and reads 0, as does a digit string too long to give a
    // finite double.
    if (! sawDigit || ! std::isfinite (value))
        return 0.0f;

    return (float) value;
}

namespace text
{
juce::String percentFromValue (float value)
{
    // The value is rounded to a whole number, so 49.6 shows "50%".
    return juce::String (juce::roundToInt (value)) + "%";
}

float percentToValue (const juce::String& text, float minimum, float maximum)
{
    return wholeNumberWithin (text, minimum, maximum);
}

juce::String wholeNumberFromValue (float value)
{
    return juce::String (juce::roundToInt (value));
}

float timeMsToValue (const juce::String& text)
{
    return wholeNumberWithin (text, 1.0f, 8000.0f);
}

juce::String spreadFromValue (float value)
{
    const auto ms = juce::roundToInt (value);
    // Zero and positive values get a "+": 10 shows "+10ms", 0 shows "+0ms" and -3 shows "-3ms".
    return (ms >= 0 ? "+" : "") + juce::String (ms) + "ms";
}

float spreadToValue (const juce::String& text)
{
    // The parser strips "ms" from "+10ms", reads 10, and the result is limited to -100..100.
    return wholeNumberWithin (text, -100.0f, 100.0f);
}

juce::String twoDecimals (float value)
{
    // A negative zero, or a value that rounds to it, reads "0.00".
    const auto rendered = juce::String (value, 2);
    return rendered == "-0.00" ? juce::String ("0.00") : rendered;
}

juce::String rateFromValue (float value)
{
    return twoDecimals (value) + " Hz";
}

float rateToValue (const juce::String& text)
{
    auto trimmed = text.trim();

    // "Hz" is stripped here, before the general parser runs. Text that fails to parse reads 0 and
    // is raised to 0.01.
    if (trimmed.endsWithIgnoreCase ("hz"))
        trimmed = dropEnd (trimmed, 2);

    return juce::jlimit (0.01f, 5.0f, parseParameterText (trimmed));
}

juce::String decayFromValue (float value)
{
    return twoDecimals (value) + " s";
}

float decayToValue (const juce::String& text)
{
    auto trimmed = text.trim();

    // "sec" is checked before "s", so "2 sec" is not left as "2 se". Text that fails to parse
    // reads 0 and becomes 0.3.
    if (trimmed.endsWithIgnoreCase ("sec"))
        trimmed = dropEnd (trimmed, 3);
    else if (trimmed.endsWithIgnoreCase ("s"))
        trimmed = dropEnd (trimmed, 1);

    return juce::jlimit (0.3f, 20.0f, parseParameterText (trimmed));
}

// The high-pass is off below 10 Hz (stored as 0), the low-pass above 20 kHz (stored as 20001).

juce::String highPassFromValue (float value)
{
    // Off is decided on the rounded value, so 9.4 shows "Off" and 9.6 rounds to 10 and shows "10
    // Hz".
    return cutoffText (value, roundHalfAway (value) < 10.0f);
}

float highPassToValue (const juce::String& text)
{
    const auto hz = typedCutoff (text);
    // "off", or anything under 10 Hz, stores 0 (Off), and values over 20 kHz are capped at 20000.
    // For example, "5 Hz" gives 0 and "25 kHz" gives 20000.
    return ! hz || *hz < 10.0f ? 0.0f : juce::jmin (*hz, 20000.0f);
}

juce::String lowPassFromValue (float value)
{
    // Only values that round above 20000 show "Off", so 20000.4 still shows "20000 Hz".
    return cutoffText (value, roundHalfAway (value) > 20000.0f);
}

float lowPassToValue (const juce::String& text)
{
    const auto hz = typedCutoff (text);
    // "off", or anything over 20 kHz, stores 20001 (Off). Values below 10 are raised to 10.
    return ! hz || *hz > 20000.0f ? 20001.0f : juce::jmax (*hz, 10.0f);
}

bool syncOnFromText (const juce::String& text)
{
    const auto trimmed = text.trim();
    // Only "Note" or "On" in any case, or exactly "1", read true; "Time", "0" and all other texts
    // read false.
    return trimmed.equalsIgnoreCase ("Note") || trimmed.equalsIgnoreCase ("On") || trimmed == "1";
}

bool vibratoFromText (const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.equalsIgnoreCase ("vibrato") || trimmed.equalsIgnoreCase ("on");
}

bool onFromText (const juce::String& text)
{
    return text.trim().equalsIgnoreCase ("on");
}
} // namespace text
} // namespace zel
