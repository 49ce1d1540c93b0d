/*
 * Turns slider values into text and typed text back into values, both through SliderTextFormat's
 * scale, so a 0..1 range reads and writes as 0..100 in percent display. Parsing accepts only plain
 * decimal numbers, whatever the locale; the text direction strips the suffix and a "%", then
 * rounds whole-number sliders or cuts two-decimal ones to hundredths before clamping to the range.
 */
#include "ui/widgets/SliderValueText.h"

#include <charconv>
#include <cmath>
#include <string>

namespace zel
{
namespace
{
// The larger bound, so the clamp's upper limit is never below the minimum paired with it.
double rangeTop (const SliderTextFormat& format) noexcept
{
    return juce::jmax (format.minimum, format.maximum);
}

/** number * 100 / scale cut towards zero, in hundredths. A product such as 1.15 * 100 lands a hair
    below 115 in binary; a result within a relative 1e-9 of a whole number is that whole number. */
double hundredthsTowardsZero (double number, double scale) noexcept
{
    // For 1.15 at scale 1 the product lands just under 115 and rounds back to it; 1.157 gives
    // 115.7 and is cut to 115, and -1.157 to -115.
    const auto hundredths = number * (100.0 / scale);
    const auto nearest = std::round (hundredths);

    if (std::abs (hundredths - nearest) <= 1.0e-9 * juce::jmax (1.0, std::abs (hundredths)))
        return nearest;

    return std::trunc (hundredths);
}
} // namespace

double SliderTextFormat::scale() const noexcept
{
    // The small tolerance above 1 still counts a maximum a hair over 1 as a 0..1 range; a negative
    // minimum always gives 1.
    return percentDisplay && minimum >= 0.0 && rangeTop (*this) <= 1.000000001 ? 100.0 : 1.0;
}

std::optional<double> parseTypedNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return std::nullopt;

    int points = 0, commas = 0, digits = 0;
    std::string ascii;

    for (int i = 0; i < trimmed.length(); ++i)
    {
        const auto c = trimmed[i];

        // Anything but digits, one kind of decimal mark and a leading sign fails at once,
        // including inner spaces and exponent letters.
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else if (c == ',')
            ++commas;
        else if ((c == '+' || c == '-') && i == 0)
            ;
        else
            return std::nullopt;

        ascii.push_back (c == ',' ? '.' : (char) c);
    }

    // A lone sign or mark has no digits and fails, as does "1.2,3".
    if (points > 1 || commas > 1 || (points > 0 && commas > 0) || digits == 0)
        return std::nullopt;

    // from_chars reads the C format whatever the locale, but takes no "+".
    const char* begin = ascii.data();
    const char* end = begin + ascii.size();
    if (*begin == '+')
        ++begin;

    double number = 0.0;
    // A number out of double's range reports an error here, and leftover characters leave stop
    // short of end; either fails.
    const auto [stop, error] = std::from_chars (begin, end, number, std::chars_format::fixed);

    if (error != std::errc() || stop != end || ! std::isfinite (number))
        return std::nullopt;

    return number;
}

juce::String sliderTextFromValue (double value, const SliderTextFormat& format)
{
    const auto scaled = value * format.scale();
    juce::String text;

    if (format.integerDisplay)
    {
        // At scale 100 a value of 0.456 shows as 46.
        text = juce::String (juce::roundToInt (scaled));
    }
    else
    {
        text = juce::String (scaled, 2);
        if (text == "-0.00")
            text = "0.00";
    }

    return text + format.suffix;
}

double sliderValueFromText (const juce::String& typed, double currentValue, const SliderTextFormat& format)
{
    auto text = typed.trim();

    if (text.isEmpty())
        return currentValue;

    if (format.suffix.isNotEmpty() && text.endsWith (format.suffix))
        text = text.dropLastCharacters (format.suffix.length()).trim();

    if (text.endsWithChar ('%'))
        text = text.dropLastCharacters (1).trim();

    const auto number = parseTypedNumber (text);

    if (! number.has_value())
        return currentValue;

    const auto scale = format.scale();
    double value = 0.0;

    if (format.integerDisplay)
    {
        // Clamped first: roundToInt of a number beyond int would be undefined.
        const auto limited = juce::jlimit (-2.0e9, 2.0e9, *number);
        // Typed "45.6" on a percent slider rounds to 46 and becomes 0.46.
        value = juce::roundToInt (limited) / scale;
    }
    else
    {
        // Cuts at the slider value's second decimal: "8.237" gives 8.23, and "12.345" on a percent
        // slider gives 0.12.
        value = hundredthsTowardsZero (*number, scale) / 100.0;
    }

    return juce::jlimit (format.minimum, rangeTop (format), value);
}
} // namespace zel
