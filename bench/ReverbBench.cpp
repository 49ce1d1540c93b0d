// The reverb styles' cost inside the whole processor, as a real-time factor (CPU seconds per second
// of audio): each style with the send up and down (the difference is what the style adds), the
// Diffused delay with LARGE, and a live setting of 192 kHz with 64-sample blocks, where the worst
// single block counts as much as the mean. Built in CI, run by hand: build/<dir>/bench/zel_bench
// --benchmark_filter=reverb. For instructions per stereo frame, run reverbStyleFixedBlocks under
// valgrind --tool=callgrind --toggle-collect='ZELAudioProcessor::processBlock*' and divide the
// instructions by 600 x 512.

#include "PreparedProcessor.h"
#include "parameters/ParameterIds.h"
#include "processor/ZELAudioProcessor.h"
#include "reverb/EarlyLateReverb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace
{
using zel::bench::Setting;

/** Reverb Style choices: SMOOTH, DENSE, LARGE, STUDIO, ZEL. */
constexpr int largeStyle = 2;
constexpr int diffusedDelayType = 10;

std::unique_ptr<ZELAudioProcessor> makeReverbProcessor (double rate, int blockSize,
                                                        std::initializer_list<Setting> settings)
{
    return zel::bench::makePreparedProcessor (rate, blockSize, settings);
}

/** CPU time of this thread: a block's cost without the time the scheduler gave to others. */
double threadSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Runs noise blocks through the processor from the first block after prepare on, and reports the
    real-time factor and the worst block as a fraction of its real-time budget. */
void runReverbBlocks (benchmark::State& state, ZELAudioProcessor& processor, double rate, int blockSize)
{
    constexpr int numSourceBlocks = 256;
    const auto source = zel::bench::makeNoiseSource (blockSize, numSourceBlocks);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    int block = 0;
    long long blocksRun = 0, worstBlock = 0, blocksOverHalf = 0;
    double worstSeconds = 0.0;
    const double budgetSeconds = (double) blockSize / rate;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, block * blockSize, blockSize);

        block = (block + 1) % numSourceBlocks;
        const double start = threadSeconds();
        processor.processBlock (buffer, midi);
        const double seconds = threadSeconds() - start;

        if (seconds > worstSeconds)
        {
            worstSeconds = seconds;
            worstBlock = blocksRun;
        }

        blocksOverHalf += seconds > 0.5 * budgetSeconds ? 1 : 0;
        ++blocksRun;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime_factor"] =
        benchmark::Counter (budgetSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["worst_block_budget"] = worstSeconds / budgetSeconds;
    // Which block it was (0 = the first after prepare) and how many took more than half their budget.
    state.counters["worst_block_index"] = (double) worstBlock;
    state.counters["blocks_over_half"] = (double) blocksOverHalf;
}

/** A style (0..4) behind the default delay at 48 kHz, 512-sample blocks, with Reverb Send at the
    second argument; send 0 lets the bank sleep. */
void reverbStyleSend (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makeReverbProcessor (
        48000.0, 512,
        { { zel::ids::reverbMode, (float) state.range (0) }, { zel::ids::reverbSend, (float) state.range (1) } });
    runReverbBlocks (state, *processor, 48000.0, 512);
}

/** The Diffused delay (its ensemble) with LARGE at send 60: the heaviest common pairing. */
void reverbDiffusedLarge (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makeReverbProcessor (48000.0, 512,
                                          { { zel::ids::delayType, (float) diffusedDelayType },
                                            { zel::ids::reverbMode, (float) largeStyle },
                                            { zel::ids::reverbSend, 60.0f } });
    runReverbBlocks (state, *processor, 48000.0, 512);
}

/** A style at send 60 in a live setting: 192 kHz, 64-sample blocks. */
void reverbStyleLive192k (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makeReverbProcessor (
        192000.0, 64, { { zel::ids::reverbMode, (float) state.range (0) }, { zel::ids::reverbSend, 60.0f } });
    runReverbBlocks (state, *processor, 192000.0, 64);
}
/** A style at send 60 for a fixed 600 blocks (6.4 s at 48 kHz): one round only, so a callgrind
    run gives a repeatable count of instructions per frame. */
void reverbStyleFixedBlocks (benchmark::State& state)
{
    reverbStyleSend (state);
}

/** The early-late reverb by itself (the product never selects it; the reverb engine and the bank
    can): one program at 48 kHz on 512-sample noise blocks, as a real-time factor. Its whole cost is
    what it adds when an owner plays it. For instructions per frame, run earlyLateProgramFixedBlocks
    under callgrind with --toggle-collect='zel::EarlyLateReverb::processSample*'. */
void earlyLateProgram (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numSourceBlocks = 64;
    const auto source = zel::bench::makeNoiseSource (blockSize, numSourceBlocks);

    zel::EarlyLateReverb reverb;
    zel::ReverbParameters p;
    p.programIndex = (int) state.range (0);
    reverb.setParameters (p);
    reverb.prepare (rate, blockSize);

    int block = 0;

    for (auto _ : state)
    {
        const float* inL = source.getReadPointer (0, block * blockSize);
        const float* inR = source.getReadPointer (1, block * blockSize);
        float sum = 0.0f;

        for (int i = 0; i < blockSize; ++i)
        {
            const auto [l, r] = reverb.processSample (inL[i], inR[i]);
            sum += l + r;
        }

        benchmark::DoNotOptimize (sum);
        block = (block + 1) % numSourceBlocks;
    }

    const double budgetSeconds = (double) blockSize / rate;
    state.counters["realtime_factor"] =
        benchmark::Counter (budgetSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** earlyLateProgram for a fixed 600 blocks, for a repeatable callgrind count. */
void earlyLateProgramFixedBlocks (benchmark::State& state)
{
    earlyLateProgram (state);
}
} // namespace

BENCHMARK (earlyLateProgram)->Arg (0)->Arg (6)->Arg (10)->Arg (16)->Unit (benchmark::kMicrosecond);
BENCHMARK (earlyLateProgramFixedBlocks)
    ->Arg (0)
    ->Arg (6)
    ->Arg (10)
    ->Arg (16)
    ->Iterations (600)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (reverbStyleSend)->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 60 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (reverbDiffusedLarge)->Unit (benchmark::kMicrosecond);
BENCHMARK (reverbStyleFixedBlocks)
    ->ArgsProduct ({ { 0, 4 }, { 60 } })
    ->Iterations (600)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (reverbStyleLive192k)->DenseRange (0, 4)->Unit (benchmark::kMicrosecond);
