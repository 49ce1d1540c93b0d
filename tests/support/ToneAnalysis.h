#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace zel::test
{
/** Amplitude of the component at hz in one channel, by correlation with a sine and a cosine; exact
    for a window that holds a whole number of periods. */
inline double toneAmplitude (const juce::AudioBuffer<float>& buffer, int channel, int start, int length, double hz,
                             double sampleRate = 48000.0)
{
    double s = 0.0, c = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * hz * (double) (start + i) / sampleRate;
        const double x = buffer.getSample (channel, start + i);
        s += x * std::sin (phase);
        c += x * std::cos (phase);
    }

    return 2.0 * std::sqrt (s * s + c * c) / (double) length;
}

inline double decibels (double gain)
{
    return 20.0 * std::log10 (gain);
}

/** A sine of the given frequency and amplitude as a signal function for the harnesses. */
inline auto sineWave (double hz, float amplitude, double sampleRate = 48000.0)
{
    return [=] (int, int i)
    { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) i / sampleRate); };
}
} // namespace zel::test
