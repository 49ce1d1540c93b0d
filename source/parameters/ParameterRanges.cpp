/*
 * Builds the time, feedback, rate, decay and wet-filter knob ranges as juce::NormalisableRange
 * objects with custom mapping and snapping lambdas. The pivot helper splits the knob into two
 * linear halves that meet at a chosen value, and decay uses the framework's skew. Each cut-off
 * range reserves 2 % of the knob at one end for an Off value that lies outside the audible span: 0
 * for the low cut and 20001 for the high cut.
 */
#include "parameters/ParameterRanges.h"

#include "dsp/DspMath.h"

namespace zel
{
namespace
{
float limitNormalised (float x) noexcept
{
    return juce::jlimit (0.0f, 1.0f, x);
}

/** Two linear halves that meet at the pivot in the middle of the knob. */
juce::NormalisableRange<float> makePivotRange (float start, float pivot, float end, std::function<float (float)> snap)
{
    return { start, end,
             [=] (float, float, float x)
             {
                 // Normalised input is clamped first, so x outside 0..1 gives start or end. For
                 // time, x = 0.25 gives 1 + 0.5 × 499 = 250.5, and x = 0.75 gives 500 + 0.5 × 7500
                 // = 4250.
                 x = limitNormalised (x);
                 return x <= 0.5f ? start + 2.0f * x * (pivot - start) : pivot + 2.0f * (x - 0.5f) * (end - pivot);
             },
             [=] (float, float, float v)
             {
                 // Values below start map to 0, and values above end are capped at end, which maps
                 // to 1.
                 if (v < start)
                     return 0.0f;

                 v = juce::jmin (v, end);
                 return v <= pivot ? 0.5f * (v - start) / (pivot - start) : 0.5f + 0.5f * (v - pivot) / (end - pivot);
             },
             [snap] (float, float, float v) { return snap (v); } };
}
} // namespace

juce::NormalisableRange<float> makeTimeRange()
{
    // Snap rounds to whole milliseconds, half away from zero, and keeps the result in 1..8000.
    return makePivotRange (1.0f, 500.0f, 8000.0f,
                           [] (float v) { return juce::jlimit (1.0f, 8000.0f, roundHalfAway (v)); });
}

juce::NormalisableRange<float> makeFeedbackRange()
{
    // 0..50 % on the first half (100x), 50..150 % on the second (200 (x - 0.5)).
    return makePivotRange (0.0f, 50.0f, 150.0f,
                           [] (float v) { return juce::jlimit (0.0f, 150.0f, roundHalfAway (v)); });
}

juce::NormalisableRange<float> makeRateRange()
{
    // Snap keeps two decimals, so 0.256 becomes 0.26 Hz.
    return makePivotRange (0.01f, 0.25f, 5.0f,
                           [] (float v) { return juce::jlimit (0.01f, 5.0f, roundHalfAway (100.0f * v) / 100.0f); });
}

juce::NormalisableRange<float> makeDecayRange()
{
    // The framework's skew that puts 4.0 s at the middle of the knob, computed in single precision.
    const float skew = std::log (0.5f) / std::log ((4.0f - 0.3f) / (20.0f - 0.3f));
    // The interval is 0.01 s. With this skew, x = 0.5 gives 0.3 + 19.7 × (3.7 / 19.7) = 4.0.
    return { 0.3f, 20.0f, 0.01f, skew, false };
}

juce::NormalisableRange<float> makeLowCutRange()
{
    constexpr float pivot = 200.0f;
    constexpr float offZone = 0.02f;

    return { 0.0f, 20000.0f,
             [pivot, offZone] (float, float, float x)
             {
                 x = limitNormalised (x);

                 // The bottom 2 % reads 0, the Off value. The rest of the knob is rescaled to t in
                 // 0..1.
                 if (x < offZone)
                     return 0.0f;

                 const float t = (x - offZone) / (1.0f - offZone);

                 if (t <= 0.5f)
                     return 10.0f + 2.0f * t * (pivot - 10.0f);

                 // The upper half is exponential, 200 × 100^(2(t − 0.5)), so t = 0.75 gives 2000
                 // Hz and t = 1 gives 20000 Hz. The power is computed in double.
                 return (float) ((double) pivot * std::pow (20000.0 / (double) pivot, 2.0 * ((double) t - 0.5)));
             },
             [pivot, offZone] (float, float, float v)
             {
                 float r = roundHalfAway (v);

                 // Rounded values below 10 map to 0, inside the off zone, so the Off value 0
                 // survives a round trip.
                 if (r < 10.0f)
                     return 0.0f;

                 r = juce::jmin (r, 20000.0f);

                 if (r <= pivot)
                     return offZone + (r - 10.0f) / juce::jmax (pivot - 10.0f, 0.0001f) * (1.0f - offZone) / 2.0f;

                 const double position = 0.5 + 0.5 * std::log ((double) r / pivot) / std::log (20000.0 / pivot);
                 return juce::jlimit (offZone, 1.0f, offZone + (1.0f - offZone) * (float) position);
             },
             [] (float, float, float v)
             {
                 const float r = roundHalfAway (v);
                 // Snap turns anything that rounds below 10 into the Off value 0 rather than
                 // raising it to 10.
                 return r < 10.0f ? 0.0f : juce::jmin (r, 20000.0f);
             } };
}

juce::NormalisableRange<float> makeHighCutRange()
{
    constexpr float pivot = 2000.0f;
    constexpr float offZone = 0.02f;
    constexpr float k = 1.0f - offZone;

    return { 10.0f, 20001.0f,
             [pivot, k] (float, float, float x)
             {
                 x = limitNormalised (x);

                 // The top 2 % reads 20001, the Off value. Positions 0..0.98 are rescaled to t.
                 if (x > k)
                     return 20001.0f;

                 const float t = x / k;

                 if (t <= 0.5f)
                     return 10.0f + 2.0f * t * (pivot - 10.0f);

                 // This is the low cut's exponential half, but starting from 2000 Hz: 2000 ×
                 // 10^(2(t − 0.5)), so t = 1 gives 20000 Hz.
                 return (float) ((double) pivot * std::pow (20000.0 / (double) pivot, 2.0 * ((double) t - 0.5)));
             },
             [pivot, k] (float, float, float v)
             {
                 float r = roundHalfAway (v);

                 // Anything that rounds above 20000 maps to 1, inside the off zone, so 20001
                 // survives a round trip.
                 if (r > 20000.0f)
                     return 1.0f;

                 r = juce::jlimit (10.0f, 20000.0f, r);

                 if (r <= pivot)
                     return (r - 10.0f) / juce::jmax (pivot - 10.0f, 0.0001f) * k / 2.0f;

                 const double position = 0.5 + 0.5 * std::log ((double) r / pivot) / std::log (20000.0 / pivot);
                 // For example, 2000 Hz gives 0.98 × 0.5 = 0.49. Results stay at or below 0.98, so
                 // only Off reaches the off zone.
                 return juce::jlimit (0.0f, k, k * (float) position);
             },
             [] (float, float, float v)
             {
                 const float r = roundHalfAway (v);
                 return r > 20000.0f ? 20001.0f : juce::jlimit (10.0f, 20000.0f, r);
             } };
}
} // namespace zel
