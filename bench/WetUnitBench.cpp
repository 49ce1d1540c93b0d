// The wet chain's modulation units on their own: the ensemble, the chorus and the drift over warm
// blocks, as a real-time factor, and one reset of each (which must cost the same at any rate).
// Built in CI, run by hand: build/<dir>/bench/zel_bench --benchmark_filter=wetUnit. For instructions,
// run a case under valgrind --tool=callgrind --toggle-collect='*collectedWork*' and divide by the
// frames or resets: the warm cases time a fixed 2000 blocks after a warm-up that is not collected,
// the after-reset cases 2000 blocks that follow resets, the reset cases 200 resets.

#include "dsp/DriftModulator.h"
#include "dsp/EnsembleUnit.h"
#include "dsp/ModulationUnit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
constexpr int warmBlocks = 2000, resets = 200;

/** The work a case measures, out of line so that callgrind can collect inside it alone. */
template <typename Work> [[gnu::noinline]] void collectedWork (Work&& work)
{
    work();
}

/** Quiet stereo noise of numSamples samples per channel, with a fixed seed. */
struct NoiseSource
{
    explicit NoiseSource (int numSamples)
        : left ((size_t) numSamples)
        , right ((size_t) numSamples)
    {
        std::mt19937 random (1);
        std::uniform_real_distribution<float> dist (-0.25f, 0.25f);

        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = dist (random);
            right[i] = dist (random);
        }
    }

    std::vector<float> left, right;
};

/** The ensemble at full mix and amount (every voice sounding), as the Diffused type runs it. */
struct Ensemble
{
    Ensemble (double rate, zel::EnsembleUnit::LaneWidth lanes)
    {
        unit.prepare (rate, lanes);
        unit.amount.setCurrentAndTargetValue (1.0f);
    }

    void process (float* left, float* right, int n) noexcept
    {
        unit.processBlock (left, right, mixes.data(), amounts.data(), n);
    }

    zel::EnsembleUnit unit;
    std::vector<float> mixes = std::vector<float> (4096, 1.0f), amounts = std::vector<float> (4096, 1.0f);
};

/** The chorus as the wet chain sets it up at Mod 50 with some detune, heard at its mix. */
struct Chorus
{
    explicit Chorus (double rate)
    {
        unit.prepare (rate);
        unit.setMix (0.39f);
        unit.setRateHz (0.25f);
        unit.setDepth (0.35f);
        unit.setWidth (1.0f);
        unit.setTone (0.55f);
        unit.setDelayMs (25.0f);
        unit.setFeedback (0.25f);
        unit.setDetune (0.35f);
        unit.reset();
    }

    void process (float* left, float* right, int n) noexcept { unit.processBlock (left, right, left, right, n); }

    zel::ModulationUnit unit;
};

/** The drift at a 1 ms swing. */
struct Drift
{
    explicit Drift (double rate) { unit.prepare (rate); }

    void process (float* left, float* right, int n) noexcept
    {
        unit.processBlock (left, right, amounts.data(), depths.data(), true, n);
    }

    zel::DriftModulator unit;
    std::vector<float> amounts = std::vector<float> (4096, 1.0f), depths = std::vector<float> (4096, 4.0f);
};

/** Runs warm blocks of noise through a unit: range(0) the rate, range(1) the block size; the first
    half second (warming every line up) runs before the timed blocks. */
template <typename Unit, typename... Args> void runWarmBlocks (benchmark::State& state, Args... args)
{
    const double rate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    Unit unit (rate, args...);
    const NoiseSource source (blockSize * 64);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    int block = 0;

    const auto next = [&] (bool timed)
    {
        const auto offset = (size_t) (block * blockSize);
        std::copy (source.left.begin() + (long) offset, source.left.begin() + (long) offset + blockSize, left.begin());
        std::copy (source.right.begin() + (long) offset, source.right.begin() + (long) offset + blockSize,
                   right.begin());
        block = (block + 1) % 64;

        if (timed)
            collectedWork ([&] { unit.process (left.data(), right.data(), blockSize); });
        else
            unit.process (left.data(), right.data(), blockSize);

        benchmark::DoNotOptimize (left.data());
    };

    for (int warm = 0; warm < (int) (0.5 * rate) / blockSize + 1; ++warm)
        next (false);

    for (auto _ : state)
        next (true);

    state.counters["realtime_factor"] = benchmark::Counter (
        (double) blockSize / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void wetUnitEnsembleWarm (benchmark::State& state)
{
    runWarmBlocks<Ensemble> (state, (zel::EnsembleUnit::LaneWidth) state.range (2));
}

void wetUnitChorusWarm (benchmark::State& state)
{
    runWarmBlocks<Chorus> (state);
}

void wetUnitDriftWarm (benchmark::State& state)
{
    runWarmBlocks<Drift> (state);
}

/** Blocks as runWarmBlocks runs them, with the unit reset (outside what is collected) every 160 ms,
    so that every block falls in the time after a reset while the reads may still reach back before
    it; with range(2) set, before every block, so that each is the first after a reset. */
template <typename Unit, typename... Args> void runBlocksAfterResets (benchmark::State& state, Args... args)
{
    const double rate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    const int resetEvery = state.range (2) != 0 ? 1 : (int) (0.16 * rate) / blockSize;
    Unit unit (rate, args...);
    const NoiseSource source (blockSize * 64);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    int block = 0;

    // Lines full of signal first, so that every reset has something to forget.
    for (int warm = 0; warm < (int) (0.2 * rate) / blockSize + 1; ++warm)
    {
        std::copy (source.left.begin(), source.left.begin() + blockSize, left.begin());
        std::copy (source.right.begin(), source.right.begin() + blockSize, right.begin());
        unit.process (left.data(), right.data(), blockSize);
    }

    for (auto _ : state)
    {
        if (block % resetEvery == 0)
            unit.unit.reset();

        const auto offset = (long) ((block % 64) * blockSize);
        std::copy (source.left.begin() + offset, source.left.begin() + offset + blockSize, left.begin());
        std::copy (source.right.begin() + offset, source.right.begin() + offset + blockSize, right.begin());
        ++block;
        collectedWork ([&] { unit.process (left.data(), right.data(), blockSize); });
        benchmark::DoNotOptimize (left.data());
    }

    state.counters["realtime_factor"] = benchmark::Counter (
        (double) blockSize / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void wetUnitEnsembleAfterReset (benchmark::State& state)
{
    runBlocksAfterResets<Ensemble> (state, zel::EnsembleUnit::LaneWidth::avx512);
}

void wetUnitChorusAfterReset (benchmark::State& state)
{
    runBlocksAfterResets<Chorus> (state);
}

/** One reset of a unit that has run long enough to fill its lines, at range(0) Hz. */
template <typename Unit, typename... Args> void runResets (benchmark::State& state, Args... args)
{
    const double rate = (double) state.range (0);
    Unit unit (rate, args...);
    const NoiseSource source (4096);
    std::vector<float> left (source.left), right (source.right);

    for (int done = 0; done < (int) (0.2 * rate); done += 256)
        unit.process (left.data() + done % 4096, right.data() + done % 4096, 256);

    for (auto _ : state)
    {
        collectedWork ([&] { unit.unit.reset(); });
        benchmark::ClobberMemory();
    }
}

void wetUnitEnsembleReset (benchmark::State& state)
{
    runResets<Ensemble> (state, zel::EnsembleUnit::LaneWidth::avx512);
}

void wetUnitChorusReset (benchmark::State& state)
{
    runResets<Chorus> (state);
}

void wetUnitDriftReset (benchmark::State& state)
{
    runResets<Drift> (state);
}
} // namespace

BENCHMARK (wetUnitEnsembleWarm)
    ->ArgsProduct ({ { 48000, 192000 }, { 64, 512 }, { 0, 1, 2 } })
    ->Iterations (warmBlocks)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (wetUnitChorusWarm)
    ->ArgsProduct ({ { 48000, 192000 }, { 64, 512 } })
    ->Iterations (warmBlocks)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (wetUnitDriftWarm)
    ->ArgsProduct ({ { 48000, 192000 }, { 64, 512 } })
    ->Iterations (warmBlocks)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (wetUnitEnsembleAfterReset)
    ->ArgsProduct ({ { 48000, 192000 }, { 64 }, { 0, 1 } })
    ->Iterations (warmBlocks)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (wetUnitChorusAfterReset)
    ->ArgsProduct ({ { 48000, 192000 }, { 64 }, { 0, 1 } })
    ->Iterations (warmBlocks)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (wetUnitEnsembleReset)->Arg (44100)->Arg (192000)->Iterations (resets)->Unit (benchmark::kMicrosecond);
BENCHMARK (wetUnitChorusReset)->Arg (44100)->Arg (192000)->Iterations (resets)->Unit (benchmark::kMicrosecond);
BENCHMARK (wetUnitDriftReset)->Arg (44100)->Arg (192000)->Iterations (resets)->Unit (benchmark::kMicrosecond);
