#pragma once

#include "dsp/InlineFilters.h"

#include <array>
#include <cmath>

namespace zel
{
/** A stereo topology-preserving state-variable filter: both channels share one design and run side
    by side, with the arithmetic of TptFilter (and so of juce::dsp::StateVariableTPTFilter), sample
    for sample. Audio thread only after prepare. */
class StereoTptFilter
{
public:
    enum class Type
    {
        lowpass,
        highpass
    };

    /** Takes the sample rate and type, clears the state and designs for cutoffHz. */
    void prepare (double newSampleRate, Type newType, float cutoffHz) noexcept
    {
        sampleRate = newSampleRate;
        type = newType;
        reset();
        setCutoffFrequency (cutoffHz);
    }

    void setCutoffFrequency (float hz) noexcept
    {
        jassert (hz > 0.0f && hz < (float) (sampleRate * 0.5));
        g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * hz / sampleRate));
        h = static_cast<float> (1.0 / (1.0 + r2 * g + g * g));
    }

    void reset() noexcept
    {
        s1 = {};
        s2 = {};
    }

    /** One sample of channel ch. */
    float processSample (int ch, float x) noexcept
    {
        auto& a = s1[(size_t) ch];
        auto& b = s2[(size_t) ch];
        const float yHP = h * (x - a * (g + r2) - b);
        const float yBP = yHP * g + a;
        a = yHP * g + yBP;
        const float yLP = yBP * g + b;
        b = yBP * g + yLP;
        return type == Type::lowpass ? yLP : yHP;
    }

    /** One sample of both channels. */
    void processPair (float& left, float& right) noexcept
    {
        float x[2] { left, right }, yHP[2], yBP[2], yLP[2];

        for (size_t ch = 0; ch < 2; ++ch)
        {
            yHP[ch] = h * (x[ch] - s1[ch] * (g + r2) - s2[ch]);
            yBP[ch] = yHP[ch] * g + s1[ch];
            s1[ch] = yHP[ch] * g + yBP[ch];
            yLP[ch] = yBP[ch] * g + s2[ch];
            s2[ch] = yBP[ch] * g + yLP[ch];
        }

        const float* y = type == Type::lowpass ? yLP : yHP;
        left = y[0];
        right = y[1];
    }

    /** The design and the states, for runs that keep both channels in one SIMD register and
        take processPair's steps there. */
    Type getType() const noexcept { return type; }
    float getG() const noexcept { return g; }
    float getH() const noexcept { return h; }
    float getR2() const noexcept { return r2; }
    std::array<float, 2>& getFirstStates() noexcept { return s1; }
    std::array<float, 2>& getSecondStates() noexcept { return s2; }

private:
    double sampleRate = 44100.0;
    Type type = Type::lowpass;
    float g = 0.0f, h = 0.0f;
    float r2 = static_cast<float> (1.0 / static_cast<float> (1.0 / std::sqrt (2.0))); // resonance 1/sqrt 2
    std::array<float, 2> s1 {}, s2 {};
};

/** Both channels of a BiquadPair through their shared coefficients. */
inline void processBiquadPair (BiquadPair& pair, float& left, float& right) noexcept
{
    const float* c = pair.coefficients->getRawCoefficients();
    left = pair.states[0].process (c, left);
    right = pair.states[1].process (c, right);
}
} // namespace zel
