/*
 * Turns plain parameter values into delay-engine numbers: the note index and synced period, the
 * feedback percent's loop gain, the ping-pong split of that gain, the tone tilt's shelf gains, and
 * the wet filters' on states and cut-offs. Each function stands alone.
 */
#include "engine/DelayTiming.h"

#include "dsp/DspMath.h"

#include <juce_core/juce_core.h>

namespace zel
{
int noteIndexFromValue (float noteValue) noexcept
{
    // A non-finite value falls back to index 5 (1/4).
    return juce::jlimit (0, 14, (int) roundHalfAway (finiteOr (noteValue, 5.0f)));
}

float syncedDelayMs (double bpm, int noteIndex) noexcept
{
    // At 120 BPM and index 5 this is 60000 / 120 * 1.0 = 500 ms.
    const double ms = 60000.0 / bpm * noteBeats[(size_t) juce::jlimit (0, 14, noteIndex)];
    return juce::jlimit (1.0f, 8000.0f, (float) ms);
}

float feedbackGainCurve (float p) noexcept
{
    // Written negated so that NaN also returns 0.
    if (! (p >= 0.0f))
        return 0.0f;

    p = juce::jmin (p, 150.0f);

    if (p <= 50.0f)
        return p / 100.0f;

    if (p <= 95.0f)
        return 0.5f + 0.45f * std::pow ((p - 50.0f) / 45.0f, 1.55f);

    return 0.95f + 0.55f * (p - 95.0f) / 55.0f;
}

std::pair<float, float> pingPongWeights (float g, float s) noexcept
{
    const float q = std::min (g * g, 2.56f);

    if (s < 0.5f)
    {
        // Side 0 gives a = 1, so the first crossing takes the whole q.
        const float a = 1.0f + (g - 1.0f) * 2.0f * s;
        return { a > 0.0f ? q / a : 0.0f, a };
    }

    const float b = g + (1.0f - g) * (2.0f * s - 1.0f);
    return { b, b > 0.0f ? q / b : 0.0f };
}

std::pair<float, float> toneTiltRampGains (float tone) noexcept
{
    // Tone 50 gives 0 dB, so both gains are 1.
    const float high = gainFromDb (juce::jlimit (0.0f, 100.0f, tone) * 48.0f / 100.0f - 24.0f);
    return { high, 1.0f / high };
}

bool wetHighPassOn (float value) noexcept
{
    // Settings below 10 Hz (after rounding) mean the high-pass is off.
    return roundHalfAway (value) >= 10.0f;
}

float wetHighPassCutoff (float value, float sampleRate) noexcept
{
    return juce::jmin (0.49f * sampleRate, juce::jlimit (10.0f, 20000.0f, roundHalfAway (value)));
}

bool wetLowPassOn (float value) noexcept
{
    // Settings above 20 kHz mean the low-pass is off.
    return roundHalfAway (value) <= 20000.0f;
}

float wetLowPassCutoff (float value, float sampleRate) noexcept
{
    return juce::jmin (0.49f * sampleRate, juce::jlimit (10.0f, 20000.0f, roundHalfAway (value)));
}
} // namespace zel
