#pragma once

#include <algorithm>

namespace zel
{
/** Samples of memory a staged reset may clear in one callback: 256 (1 KB) per sample of the
    longest block, at least 16384 (64 KB). Clearing that takes a small share of any callback. */
constexpr long long resetBudgetSamples (int blockCapacity) noexcept
{
    return std::max (16384LL, 256LL * blockCapacity);
}

/** The callbacks each of reset stages 1 to 8 takes. Stage s clears an eighth of the FDN's memory
    and, from stage 2, a seventh of the ensemble's; where the two shares together exceed the budget
    (high rates, short blocks) each stage is cut into this many steps of equal size. */
constexpr int resetStepsPerStage (long long fdnSamples, long long ensembleSamples, int blockCapacity) noexcept
{
    const long long perStage = (std::max (0LL, fdnSamples) + 7) / 8 + (std::max (0LL, ensembleSamples) + 6) / 7;
    const long long budget = resetBudgetSamples (blockCapacity);
    return (int) std::clamp ((perStage + budget - 1) / budget, 1LL, 4096LL);
}
} // namespace zel
