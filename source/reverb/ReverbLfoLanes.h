#pragma once

#include "reverb/ReverbLfo.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstddef>

namespace zel
{
/** sinOfPhase of four phases in one register, with the same fold and series, so each lane is
    exactly sinOfPhase of its phase. phases must be 16-byte aligned. */
inline juce::dsp::SIMDRegister<float> sinOfPhaseLanes (const float* phases) noexcept
{
    using Register = juce::dsp::SIMDRegister<float>;
    constexpr float pi = 3.14159265358979f;
    constexpr float halfPi = 1.5707963267948966f;
    constexpr float twoPi = 6.2831853071795864f;

    const auto phase = Register::fromRawArray (phases);
    // Adding or subtracting the zeros of the masked-out lanes leaves a value exactly as it was.
    const auto x0 = phase - (Register::expand (twoPi) & Register::greaterThan (phase, Register::expand (pi)));
    const auto above = Register::greaterThan (x0, Register::expand (halfPi));
    const auto below = Register::lessThan (x0, Register::expand (-halfPi));
    const auto x = (x0 - (x0 & (above | below))) + ((Register::expand (pi) - x0) & above)
        + ((Register::expand (-pi) - x0) & below);

    const auto x2 = x * x;
    auto series = Register::expand (1.0f / 6227020800.0f) * x2 + Register::expand (-1.0f / 39916800.0f);
    series = series * x2 + Register::expand (1.0f / 362880.0f);
    series = series * x2 + Register::expand (-1.0f / 5040.0f);
    series = series * x2 + Register::expand (1.0f / 120.0f);
    series = series * x2 + Register::expand (-1.0f / 6.0f);
    series = series * x2 + Register::expand (1.0f);
    return x * series;
}

/** next for N oscillators at once: lane i gives exactly what lfos[i].next (ratesHz[i], sampleRate)
    gives, but the polynomial sines of all lanes run in SIMD registers. Oscillators set to library
    sines take their own next. N is a multiple of the register width (4 floats) for the vector path.
    Audio thread. */
template <std::size_t N>
void nextLfoLanes (std::array<ReverbLfo, N>& lfos, const float* ratesHz, double sampleRate, float* out) noexcept
{
    using Register = juce::dsp::SIMDRegister<float>;
    constexpr std::size_t width = Register::size();

    if constexpr (N % width != 0)
    {
        for (std::size_t i = 0; i < N; ++i)
            out[i] = lfos[i].next (ratesHz[i], sampleRate);
    }
    else
    {
        alignas (16) float phasesA[N], phasesB[N], sines[2][N];
        bool exact = false;

        for (std::size_t i = 0; i < N; ++i)
        {
            lfos[i].advance (ratesHz[i], sampleRate);
            phasesA[i] = lfos[i].getPhaseA();
            phasesB[i] = lfos[i].getPhaseB();
            exact = exact || lfos[i].usesExactSine();
        }

        if (exact)
        {
            for (std::size_t i = 0; i < N; ++i)
            {
                sines[0][i] = lfos[i].usesExactSine() ? std::sin (phasesA[i]) : sinOfPhase (phasesA[i]);
                sines[1][i] = lfos[i].usesExactSine() ? std::sin (phasesB[i]) : sinOfPhase (phasesB[i]);
            }
        }
        else
        {
            for (std::size_t start = 0; start < N; start += width)
            {
                sinOfPhaseLanes (phasesA + start).copyToRawArray (sines[0] + start);
                sinOfPhaseLanes (phasesB + start).copyToRawArray (sines[1] + start);
            }
        }

        for (std::size_t i = 0; i < N; ++i)
            out[i] = lfos[i].combine (sines[0][i], sines[1][i]);
    }
}

} // namespace zel
