#pragma once

#include "reverb/ReverbLfo.h"
#include "reverb/ReverbLfoLanes.h"

#include <array>
#include <cstddef>

namespace zel
{
/** N modulation oscillators of a network stepped once per tick of tickSamples samples instead of
    once per sample, with each sample's value interpolated linearly between two steps. One step of
    an oscillator clocked at sampleRate / tickSamples covers the whole tick (its phases, its random
    targets and their smoothing all keep their timing in seconds), so the values follow the
    per-sample oscillators within a fraction of their modulation depth while costing a sixteenth.

    Reset it with the oscillators: the first tick then starts from their value at phase 0, which is
    0. Real-time safe. Audio thread. */
template <std::size_t N> class TickedLfoLanes
{
public:
    static constexpr int tickSamples = 16;

    /** The next sample starts a new tick from 0. */
    void reset() noexcept
    {
        from.fill (0.0f);
        to.fill (0.0f);
        delta.fill (0.0f);
        position = tickSamples;
    }

    /** The value of oscillator i at the next sample into out[i]; on the first sample of a tick the
        oscillators take one step at ratesHz, the rates of that sample. */
    [[gnu::always_inline]] void next (std::array<ReverbLfo, N>& lfos, const float* ratesHz, double sampleRate,
                                      float* out) noexcept
    {
        if (position >= tickSamples)
        {
            from = to;
            nextLfoLanes (lfos, ratesHz, sampleRate / tickSamples, to.data());

            for (std::size_t i = 0; i < N; ++i)
                delta[i] = (to[i] - from[i]) * (1.0f / (float) tickSamples);

            position = 0;
        }

        ++position;
        const float steps = (float) position;

        for (std::size_t i = 0; i < N; ++i)
            out[i] = position == tickSamples ? to[i] : from[i] + delta[i] * steps;
    }

private:
    std::array<float, N> from {}, to {}, delta {};
    int position = tickSamples;
};
} // namespace zel
