#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace zel
{
/** How a slider shows and reads its values: whole numbers or two decimals, and a 0..1 range shown
    as 0..100 when the percent display applies. */
struct SliderTextFormat
{
    double minimum = 0.0;
    double maximum = 1.0;
    bool integerDisplay = false;
    bool percentDisplay = false;
    juce::String suffix;

    /** 100 when the percent display applies (the range lies within [0, 1]), else 1. */
    double scale() const noexcept;
};

/** Reads a typed number: digits, at most one "." or one "," (a comma reads as a decimal point, both
    together fail) and a sign only in front. Independent of the process locale, so a host that set a
    comma locale changes nothing. Empty for anything else and for non-finite results. */
std::optional<double> parseTypedNumber (const juce::String& text);

/** The value text: a whole number or exactly two decimals (never "-0.00"), then the suffix. */
juce::String sliderTextFromValue (double value, const SliderTextFormat& format);

/** The value that typed text means, clamped to the range; currentValue when the text is empty or
    not a number. Two-decimal sliders keep the typed decimals exactly (cut towards zero beyond the
    second decimal of the slider value), so "1.15" stays 1.15 and "8.2" stays 8.2. */
double sliderValueFromText (const juce::String& text, double currentValue, const SliderTextFormat& format);
} // namespace zel
