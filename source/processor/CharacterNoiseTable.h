#pragma once

#include <array>
#include <cstddef>

namespace zel
{
/** Four smooth, cyclic, zero-mean noise curves of 2048 entries that slowly move the character
    stage's drive and bias. Each row peaks at exactly 1, its lowest entries lie between -0.88 and
    -0.79 and neighbouring entries differ by less than 0.051.

    Built once, deterministically, on first use; call it off the audio thread first (the
    processor's constructor does). */
struct CharacterNoiseTable
{
    static constexpr int numRows = 4;
    static constexpr int rowLength = 2048;

    std::array<std::array<float, rowLength>, numRows> rows {};

    /** Entry i of row r, interpolated linearly towards the next entry by frac. */
    float lookup (int row, int index, float frac) const noexcept
    {
        const auto& r = rows[(std::size_t) row];
        const float a = r[(std::size_t) index];
        return a + (r[(std::size_t) ((index + 1) & (rowLength - 1))] - a) * frac;
    }
};

const CharacterNoiseTable& characterNoiseTable();
} // namespace zel
