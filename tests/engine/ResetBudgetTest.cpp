#include "engine/ResetBudget.h"

#include "dsp/EnsembleUnit.h"
#include "reverb/FdnReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
// An idle engine is cleared in stages, one step per callback; each step clears an equal share of
// the FDN's and the ensemble's memory. At every rate and block length no step may clear more than
// the budget (a callback that clears megabytes overruns its time at 192 kHz), and the whole reset
// must still end within a short time, so no step is needlessly small either.
TEST (ResetBudget, NoStepClearsMoreThanTheBudgetAndTheResetEndsSoon)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto fdn = std::make_unique<zel::FdnReverb>();
        auto ensemble = std::make_unique<zel::EnsembleUnit>();
        fdn->prepare (rate);
        ensemble->prepare (rate);
        const long long fdnSamples = fdn->getMemorySize(), ensembleSamples = ensemble->getMemorySize();
        ASSERT_GT (fdnSamples, 0);
        ASSERT_GT (ensembleSamples, 0);

        for (const int block : { 1, 16, 64, 256, 512, 4096 })
        {
            const int steps = zel::resetStepsPerStage (fdnSamples, ensembleSamples, block);
            const long long budget = zel::resetBudgetSamples (block);
            const auto perStep = [&] (int n)
            { return (fdnSamples + 8LL * n - 1) / (8LL * n) + (ensembleSamples + 7LL * n - 1) / (7LL * n); };

            EXPECT_LE (perStep (steps), budget + 2) << rate << " Hz, block " << block;

            if (steps > 1)
            {
                EXPECT_GT (perStep (steps - 1), budget) << rate << " Hz, block " << block;
            }

            // The stages with their steps, the delay memory's and the last: the split stretches the
            // reset to at most 0.15 s of audio, or its unsplit ten callbacks where those are longer.
            EXPECT_LE ((8.0 * steps + 2.0) * block / rate, std::max (0.15, 10.0 * block / rate))
                << rate << " Hz, block " << block;
        }
    }

    // The ordinary case needs no split: a single step clears a whole stage's share.
    EXPECT_EQ (zel::resetStepsPerStage (8 * 1000, 7 * 1000, 512), 1);
    EXPECT_EQ (zel::resetStepsPerStage (0, 0, 1), 1);
}
} // namespace
