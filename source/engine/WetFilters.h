#pragma once

#include "dsp/InlineFilters.h"
#include "engine/EngineBlock.h"

#include <array>

namespace zel
{
/** The wet high-pass and low-pass: each crossfades in and out with its on amount, and a filter
    that is fully off is not run (it restarts from rest as it fades back in). While a cut-off ramps
    the filters follow it on the control ticks; else they are set once per block.

    Audio thread only after prepare; nothing allocates. */
class WetFilters
{
public:
    void prepare (double sampleRate) noexcept;

    /** Clears both filters; their cut-offs stay. */
    void reset() noexcept;

    /** The next block's design is made afresh (a load). */
    void invalidateCutoffs() noexcept { hpCutoffCache = lpCutoffCache = -1.0f; }

    /** A block's cut-offs when they don't ramp. */
    void setCutoffs (float highPassHz, bool highPassRamping, float lowPassHz, bool lowPassRamping) noexcept;

    /** Filters a sub-block in place, with its cut-offs and on amounts. */
    void process (const WetChainBlock& block, float* left, float* right, int n) noexcept;

private:
    void filterSample (const WetChainBlock& block, int j, float& left, float& right, int channels) noexcept;

    std::array<TptFilter, 2> highPass, lowPass;
    float hpCutoffCache = -1.0f, lpCutoffCache = -1.0f;
    bool highPassIdle = false, lowPassIdle = false;
};
} // namespace zel
