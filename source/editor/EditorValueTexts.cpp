#include "editor/EditorValueTexts.h"

#include <cmath>

namespace zel::editor
{
const std::array<const char*, 15> noteDivisionLabels { "1/32", "1/16T", "1/16", "1/8T",  "1/16D",
                                                       "1/8",  "1/4T",  "1/8D", "1/4",   "1/2T",
                                                       "1/4D", "1/2",   "1/2D", "1 Bar", "2 Bars" };

const std::array<const char*, 12> delayTypeNames { "clean",    "digital", "slap", "analog", "tape",     "old tape",
                                                   "rich mod", "phasey",  "bbd",  "lo-fi",  "diffused", "quartz" };

juce::String spreadValueText (double value, float currentDelayMs)
{
    const float limit = std::min (std::max (currentDelayMs, 0.0f) * 0.5f, 100.0f);
    auto x = (float) value;

    if (x > limit)
        x = limit;
    else if (x < -limit)
        x = -limit;

    // A clamp to a zero limit can leave -0, which must not print a minus sign.
    if (x == 0.0f)
        x = 0.0f;

    if (std::abs (x - std::round (x)) > 0.01f)
        return (x >= 0.0f ? "+" : "") + juce::String (x, 1) + "ms";

    // Whole values print rounded: a String with no decimal places would print a value just off a
    // whole number with all its digits.
    const int whole = juce::roundToInt (x);
    return (whole >= 0 ? "+" : "") + juce::String (whole) + "ms";
}

juce::String noteValueText (double value)
{
    // Ties go to the even neighbour, as the slider's own rounding does.
    const auto i = juce::jlimit (0, 14, (int) std::nearbyint (value));
    return noteDivisionLabels[(size_t) i];
}

juce::String typeValueText (double value)
{
    const auto i = juce::jlimit (0, 11, (int) std::round (value));
    return delayTypeNames[(size_t) i];
}

juce::String wetHpfValueText (double value)
{
    if (std::round (value) < 10.0)
        return "OFF";
    return juce::String (juce::roundToInt (value));
}

juce::String wetLpfValueText (double value)
{
    if (std::round (value) > 20000.0)
        return "OFF";
    return juce::String (juce::roundToInt (value));
}

juce::String rateValueText (double value)
{
    return juce::String (value, 2) + " Hz";
}

juce::String decayValueText (double value)
{
    return juce::String (value, 2) + " s";
}
} // namespace zel::editor
