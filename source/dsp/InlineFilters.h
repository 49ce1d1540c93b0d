#pragma once

#include <juce_dsp/juce_dsp.h>

namespace zel
{
/** One channel of a topology-preserving state-variable filter: the arithmetic of
    juce::dsp::StateVariableTPTFilter, sample for sample, but inlined into the per-sample loops
    that run several of them for every sample. */
class TptFilter
{
public:
    enum class Type
    {
        lowpass,
        highpass
    };

    /** Takes the sample rate, clears the state and redesigns. */
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        reset();
        update();
    }

    void setType (Type newType) noexcept { type = newType; }

    void setCutoffFrequency (float hz) noexcept
    {
        jassert (hz > 0.0f && hz < (float) (sampleRate * 0.5));
        cutoff = hz;
        update();
    }

    void reset() noexcept { s1 = s2 = 0.0f; }

    float processSample (float x) noexcept
    {
        const float yHP = h * (x - s1 * (g + r2) - s2);
        const float yBP = yHP * g + s1;
        s1 = yHP * g + yBP;
        const float yLP = yBP * g + s2;
        s2 = yBP * g + yLP;
        return type == Type::lowpass ? yLP : yHP;
    }

private:
    void update() noexcept
    {
        g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate));
        r2 = static_cast<float> (1.0 / resonance);
        h = static_cast<float> (1.0 / (1.0 + r2 * g + g * g));
    }

    double sampleRate = 44100.0;
    float cutoff = 1000.0f;
    float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
    Type type = Type::lowpass;
    float g = 0.0f, r2 = 0.0f, h = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
};

/** The state of one channel of a second-order section whose coefficients a stereo pair shares:
    the transposed direct form II arithmetic of juce::dsp::IIR::Filter, inlined, in the precision T. */
template <typename T> struct BasicBiquadState
{
    T s1 = 0, s2 = 0;

    /** c: the normalised {b0, b1, b2, a1, a2} of a juce::dsp::IIR::Coefficients object. */
    T process (const T* c, T x) noexcept
    {
        const T y = c[0] * x + s1;
        s1 = c[1] * x - c[3] * y + s2;
        s2 = c[2] * x - c[4] * y;
        return y;
    }

    void reset() noexcept { s1 = s2 = 0; }

    /** The denormal guard of JUCE's filters: states between -1e-8 and 1e-8 (and NaN) become 0. */
    void snapToZero() noexcept
    {
        for (auto* s : { &s1, &s2 })
            if (! (*s < -1.0e-8f || *s > 1.0e-8f))
                *s = 0;
    }
};

using BiquadState = BasicBiquadState<float>;

/** A stereo pair of second-order sections sharing one reference-counted coefficient object,
    which may be redesigned in place while the states run on. */
struct BiquadPair
{
    juce::dsp::IIR::Coefficients<float>::Ptr coefficients;
    std::array<BiquadState, 2> states;

    float process (int channel, float x) noexcept
    {
        return states[(size_t) channel].process (coefficients->getRawCoefficients(), x);
    }

    void reset() noexcept
    {
        for (auto& s : states)
            s.reset();
    }
};
} // namespace zel
