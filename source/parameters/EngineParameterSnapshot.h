#pragma once

#include <array>
#include <cstddef>

namespace zel
{
/** The 22 delay-engine parameters as plain values, in the order of the processor's raw value
    pointers from their fifth entry on. */
struct EngineParameterSnapshot
{
    enum Index
    {
        timeMs = 0,
        syncOn,
        note,
        feedback,
        mix,
        type,
        style,
        tone,
        width,
        drive,
        mod,
        detune,
        modMode,
        duck,
        wetHpf,
        wetLpf,
        spreadMs,
        rateHz,
        reverbMode,
        reverbSend,
        reverbDecay,
        reverbDamp,
        numIndices
    };

    std::array<float, numIndices> values {};

    float& operator[] (int index) noexcept { return values[(std::size_t) index]; }
    float operator[] (int index) const noexcept { return values[(std::size_t) index]; }
};
} // namespace zel
