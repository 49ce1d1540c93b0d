/*
 * Decides whether a parameter's live normalised value still matches its baseline. Both values are
 * first snapped to the parameter's whole-unit grid where it has one. They are then converted to
 * real units and rounded to the comparison resolution before equality is tested.
 */
#include "state/DirtyCompare.h"

#include "parameters/ParameterIds.h"

#include <cmath>

namespace zel::dirtyCompare
{
namespace
{
bool comparedInWholeUnits (const juce::String& id) noexcept
{
    return id == ids::tubeMix || id.startsWith ("zelDelay");
}
} // namespace

float quantiseNormalised (const juce::RangedAudioParameter* p, const juce::String& id, float v) noexcept
{
    const float a = juce::jlimit (0.0f, 1.0f, v);

    if (p == nullptr || ! comparedInWholeUnits (id))
        return a;

    const auto& range = p->getNormalisableRange();
    // Example: a real value of 3.6 rounds to 4, is clamped into the range and is mapped back to
    // 0..1, so values differing only inside one step compare equal.
    double r = (double) range.convertFrom0to1 (a);

    if (std::isfinite (r))
        r = std::round (r);

    r = juce::jlimit ((double) range.start, (double) range.end, r);
    return juce::jlimit (0.0f, 1.0f, range.convertTo0to1 ((float) r));
}

double quantiseForCompare (const juce::String& id, double x) noexcept
{
    if (id == ids::clipMode || comparedInWholeUnits (id))
        return (double) juce::roundToInt (x);

    // Everything else matches to hundredths, so gains compare at 0.01 dB: 1.234 and 1.236 become
    // 1.23 and 1.24 and so differ.
    return std::nearbyint (x * 100.0) / 100.0;
}

bool normalisedValuesEqual (const juce::RangedAudioParameter* p, const juce::String& id, float a, float b) noexcept
{
    if (p == nullptr)
        return std::abs (a - b) <= 1.0e-6f;

    const auto& range = p->getNormalisableRange();
    const double x = (double) range.convertFrom0to1 (a);
    const double y = (double) range.convertFrom0to1 (b);

    // roundToInt of a NaN is meaningless: a value that is not a number never matches.
    if (std::isnan (x) || std::isnan (y))
        return false;

    return quantiseForCompare (id, x) == quantiseForCompare (id, y);
}

bool matchesBaseline (const juce::RangedAudioParameter* p, const juce::String& id, float live, float baseline) noexcept
{
    return normalisedValuesEqual (p, id, quantiseNormalised (p, id, live), quantiseNormalised (p, id, baseline));
}
} // namespace zel::dirtyCompare
