// The reverb styles' cost inside the whole processor, as a real-time factor (CPU seconds per second
// of audio): each style with the send up and down (the difference is what the style adds), the
// Diffused delay with LARGE, and a live setting of 192 kHz with 64-sample blocks, where the worst
// single block counts as much as the mean (as timed, per block at its least over several runs, and
// per reverb-engine event). Built in CI, run by hand: build/<dir>/bench/zel_bench
// --benchmark_filter=reverb. For instructions per stereo frame, run reverbStyleFixedBlocks under
// valgrind --tool=callgrind --toggle-collect='ZELAudioProcessor::processBlock*' and divide the
// instructions by 600 x 512 (bench/instructions-per-frame.sh does it).

#include "PreparedProcessor.h"
#include "parameters/ParameterIds.h"
#include "processor/ZELAudioProcessor.h"
#include "reverb/EarlyLateReverb.h"
#include "reverb/FdnReverb.h"
#include "reverb/ReverbBank.h"
#include "reverb/ReverbEngine.h"
#include "reverb/ReverbProgramTable.h"
#include "reverb/ReverbStyles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <vector>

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

/** Every block runReverbBlocks has processed in this process, for bench/instructions-per-frame.sh. */
long long reverbBlocksInProcess = 0;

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
    reverbBlocksInProcess += blocksRun;
    state.counters["blocks_in_process"] = (double) reverbBlocksInProcess;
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

/** The 192 kHz live setting with each block's cost taken as its least over several runs from a fresh
    processor, so that what the scheduler and other processes add drops out and the blocks that are
    heavy by themselves (a control tick, a parameter update, a style change) stand out. range(0): the
    style; range(1): 0 steady, 1 a change to the next style at 0.5 s and back at 1.25 s, 2 the send
    down to 0 at 0.5 s (the reverb falls asleep) and up again at 1.25 s. ZEL_BENCH_RUNS sets the number
    of runs (5; 1 under callgrind); with ZEL_BENCH_BLOCKS set, every block over three times the median
    is printed. */
void reverbLive192kBlocks (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double rate = 192000.0;
    constexpr int blockSize = 64, numBlocks = 6000;
    const int numRuns = std::getenv ("ZEL_BENCH_RUNS") != nullptr ? std::atoi (std::getenv ("ZEL_BENCH_RUNS")) : 5;
    const int style = (int) state.range (0), scenario = (int) state.range (1);
    const auto source = zel::bench::makeNoiseSource (blockSize, 256);
    std::vector<double> least ((size_t) numBlocks, 1.0e9);

    const auto setPlain = [] (ZELAudioProcessor& processor, const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    };

    for (auto _ : state)
    {
        for (int run = 0; run < numRuns; ++run)
        {
            auto processor = makeReverbProcessor (
                rate, blockSize, { { zel::ids::reverbMode, (float) style }, { zel::ids::reverbSend, 60.0f } });
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;

            for (int b = 0; b < numBlocks; ++b)
            {
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, source, ch, (b % 256) * blockSize, blockSize);

                if (scenario == 1 && (b == 1500 || b == 3750))
                    setPlain (*processor, zel::ids::reverbMode, (float) (b == 1500 ? (style + 1) % 5 : style));
                else if (scenario == 2 && (b == 1500 || b == 3750))
                    setPlain (*processor, zel::ids::reverbSend, b == 1500 ? 0.0f : 60.0f);

                const double start = threadSeconds();
                processor->processBlock (buffer, midi);
                least[(size_t) b] = std::min (least[(size_t) b], threadSeconds() - start);
            }
        }
    }

    const double budget = blockSize / rate;
    std::vector<double> sorted (least);
    std::sort (sorted.begin(), sorted.end());
    const auto worst = std::max_element (least.begin(), least.end());
    state.counters["mean_core"] = std::accumulate (least.begin(), least.end(), 0.0) / numBlocks / budget;
    state.counters["median_budget"] = sorted[sorted.size() / 2] / budget;
    state.counters["worst_block_budget"] = *worst / budget;
    state.counters["worst_block_index"] = (double) (worst - least.begin());

    if (std::getenv ("ZEL_BENCH_BLOCKS") != nullptr)
        for (int b = 0; b < numBlocks; ++b)
            if (least[(size_t) b] > 3.0 * sorted[sorted.size() / 2])
                std::fprintf (stderr, "style %d scenario %d block %d: %.3f of its budget\n", style, scenario, b,
                              least[(size_t) b] / budget);
}

/** Prepares a reverb engine as the delay engine does (the bank's types from the four style programs,
    no early-late kind, no pre-block modulation units) and puts a style on. */
void prepareLikeTheDelayEngine (zel::ReverbEngine& engine, double rate, int blockSize, int style)
{
    std::uint32_t mask = 0;

    for (const int program : zel::reverbStylePrograms)
        mask |= 1u << zel::getBankProgramInfo (program - 19).algorithmType;

    engine.earlyLateAllowed = false;
    engine.setBankTypeMask (mask);
    engine.setBankModulationUnitsEnabled (false);
    engine.prepare (rate, blockSize);
    engine.setParameters (zel::reverbStyleParameters (style, 4.0f));
}

/** The single events of the reverb engine at 192 kHz with 64-sample blocks, each as a fraction of one
    block's real-time budget (least of many tries, so the scheduler drops out), with the engine set up
    as the product sets it up: a reset, a style change on an engine that has heard only silence
    since its reset (it starts the new program at once), a style change on a sounding engine (the
    bank's crossfaded change), a decay change, and one 16-sample chunk, steady and right after a
    reset. */
void reverbEngineEvents192k (benchmark::State& state)
{
    constexpr double rate = 192000.0;
    constexpr int blockSize = 64, tries = 40;
    const double budget = blockSize / rate;
    zel::ReverbEngine engine;
    prepareLikeTheDelayEngine (engine, rate, blockSize, 0);

    const auto source = zel::bench::makeNoiseSource (16, 64);
    juce::AudioBuffer<float> chunk (2, 16);
    int chunkIndex = 0;
    const auto play = [&] (int numChunks)
    {
        for (int c = 0; c < numChunks; ++c, chunkIndex = (chunkIndex + 1) % 64)
        {
            for (int ch = 0; ch < 2; ++ch)
                chunk.copyFrom (ch, 0, source, ch, chunkIndex * 16, 16);

            engine.processChunk (chunk, 0, 16);
        }
    };

    /** The least time of an event over the tries, each try after `before`. */
    const auto least = [&] (auto&& before, auto&& event)
    {
        double best = 1.0e9;

        for (int t = 0; t < tries; ++t)
        {
            before();
            const double start = threadSeconds();
            event();
            best = std::min (best, threadSeconds() - start);
        }

        return best / budget;
    };

    const auto nothing = [] {};
    int style = 0;

    for (auto _ : state)
    {
        engine.reset();
        play (4000);
        state.counters["chunk_16"] = least (nothing, [&] { play (1); });
        state.counters["chunk_16_after_reset"] = least ([&] { engine.reset(); }, [&] { play (1); });
        state.counters["reset"] = least ([&] { play (4); }, [&] { engine.reset(); });

        state.counters["style_change_silent"] =
            least ([&] { engine.reset(); },
                   [&]
                   {
                       style = (style + 1) % 4;
                       engine.setParameters (zel::reverbStyleParameters (style, 4.0f));
                   });
        state.counters["style_change_sounding"] =
            least ([&] { play (4); },
                   [&]
                   {
                       style = (style + 1) % 4;
                       engine.setParameters (zel::reverbStyleParameters (style, 4.0f));
                   });
        float decay = 2.0f;
        state.counters["decay_change"] = least ([&] { play (4); },
                                                [&]
                                                {
                                                    decay = decay > 5.0f ? 2.0f : decay + 0.5f;
                                                    engine.setParameters (zel::reverbStyleParameters (style, decay));
                                                });
    }
}

/** The ZEL style's FDN (Diffused voicing) and the reverb engine (LARGE) together, at 192 kHz in
    64-sample blocks of noise. */
struct ReverbPair192k
{
    static constexpr double rate = 192000.0;
    static constexpr int blockSize = 64;

    ReverbPair192k()
    {
        fdn.prepare (rate);
        fdn.setMode (1);
        fdn.setSize (0.82f);
        fdn.setDecay (4.0f);
        prepareLikeTheDelayEngine (engine, rate, blockSize, largeStyle);
    }

    /** One block, its thread CPU time as a fraction of its budget. */
    double renderBlock() noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, (block % 64) * blockSize, blockSize);

        block = (block + 1) % 64;
        const double start = threadSeconds();
        engine.processChunk (buffer, 0, blockSize);
        float* left = buffer.getWritePointer (0);
        float* right = buffer.getWritePointer (1);

        for (int i = 0; i < blockSize; ++i)
            fdn.processSample (left[i], right[i], left[i], right[i]);

        return (threadSeconds() - start) * rate / blockSize;
    }

    zel::FdnReverb fdn;
    zel::ReverbEngine engine;
    const juce::AudioBuffer<float> source = zel::bench::makeNoiseSource (blockSize, 64);
    juce::AudioBuffer<float> buffer { 2, blockSize };
    int block = 0;
};

/** numBlocks blocks of the pair; the worst block's share of its budget. One name per stretch, so
    that callgrind can count the stretches apart. */
template <int stretch> [[gnu::noipa]] double renderStretch (ReverbPair192k& pair, int numBlocks) noexcept
{
    double worst = 0.0;

    for (int b = 0; b < numBlocks; ++b)
        worst = std::max (worst, pair.renderBlock());

    return worst;
}

/** One reset of the ZEL style's FDN and one of the reverb engine, each after half a second of noise
    has filled their lines: the fdn_reset and engine_reset counters give each as a fraction of a
    64-sample block's budget at 192 kHz. One round only, for callgrind:
    --toggle-collect='zel::FdnReverb::reset()' or --toggle-collect='zel::ReverbEngine::reset()' counts
    the instructions of the measured reset and of the one prepare makes. */
void reverbResets192k (benchmark::State& state)
{
    ReverbPair192k pair;
    const int numBlocks = (int) (0.5 * ReverbPair192k::rate) / ReverbPair192k::blockSize;
    const double budget = ReverbPair192k::blockSize / ReverbPair192k::rate;
    double fdnSeconds = 0.0, engineSeconds = 0.0;

    for (auto _ : state)
    {
        renderStretch<2> (pair, numBlocks);
        const double start = threadSeconds();
        pair.fdn.reset();
        const double between = threadSeconds();
        pair.engine.reset();
        fdnSeconds = between - start;
        engineSeconds = threadSeconds() - between;
    }

    state.counters["fdn_reset"] = fdnSeconds / budget;
    state.counters["engine_reset"] = engineSeconds / budget;
}

/** The FDN and the reverb engine at 192 kHz with 64-sample blocks over the 0.75 s after a reset
    (longer than any of their lines reaches: the lines fill again, and their reads check what was
    written since) and over the 0.75 s after that: the worst block of each stretch as a fraction of
    its budget. One round only, for callgrind: --toggle-collect='*renderStretch<0>*' counts the
    first stretch, --toggle-collect='*renderStretch<1>*' the second. */
void reverbAfterReset192k (benchmark::State& state)
{
    ReverbPair192k pair;
    const int numBlocks = (int) (0.75 * ReverbPair192k::rate) / ReverbPair192k::blockSize;
    double filling = 0.0, filled = 0.0;

    for (auto _ : state)
    {
        renderStretch<2> (pair, numBlocks);
        pair.fdn.reset();
        pair.engine.reset();
        filling = renderStretch<0> (pair, numBlocks);
        filled = renderStretch<1> (pair, numBlocks);
    }

    state.counters["filling_worst_block_budget"] = filling;
    state.counters["filled_worst_block_budget"] = filled;
}

/** A style at send 0 or 60 for a fixed 600 blocks (6.4 s at 48 kHz): one round only, so a callgrind
    run gives a repeatable count of instructions per frame; send 60 minus send 0 is what the style
    costs, and at send 0 every style should cost the same. */
void reverbStyleFixedBlocks (benchmark::State& state)
{
    reverbStyleSend (state);
}

/** reverbDiffusedLarge for a fixed 600 blocks, for callgrind. */
void reverbDiffusedLargeFixedBlocks (benchmark::State& state)
{
    reverbDiffusedLarge (state);
}

/** One bank program at 48 kHz with every algorithm type prepared, noise through ReverbBank's block path
    alone in 512-sample blocks (denormals flushed and the bank's modulation units off, as the engine runs it):
    the cost of playing a type, bank stages included. The argument is the bank id: one program of each
    algorithm type. For instructions per frame, run reverbBankProgramFixedBlocks under valgrind --tool=callgrind
    --toggle-collect='zel::ReverbBank::processBlock*' and divide by 600 x 512. */
void reverbBankProgram (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numSourceBlocks = 64;

    zel::ReverbBank bank;
    bank.typeMask = 0xFFFFFFFFu;
    bank.modulationUnitsEnabled = false;
    auto p = zel::ReverbParameters::bankDefaults();
    p.programIndex = (int) state.range (0);
    bank.setParameters (p);
    bank.prepare (rate, blockSize);

    const auto source = zel::bench::makeNoiseSource (blockSize, numSourceBlocks);
    const juce::ScopedNoDenormals noDenormals;
    int block = 0;
    float sink = 0.0f;
    std::array<float, blockSize> left {}, right {};

    for (auto _ : state)
    {
        std::copy_n (source.getReadPointer (0, block * blockSize), blockSize, left.begin());
        std::copy_n (source.getReadPointer (1, block * blockSize), blockSize, right.begin());
        block = (block + 1) % numSourceBlocks;

        bank.processBlock (left.data(), right.data(), blockSize);
        sink += left[0] + right[blockSize - 1];
    }

    benchmark::DoNotOptimize (sink);
    state.counters["realtime_factor"] = benchmark::Counter (
        (double) blockSize / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** reverbBankProgram for a fixed 600 blocks, for callgrind. */
void reverbBankProgramFixedBlocks (benchmark::State& state)
{
    reverbBankProgram (state);
}

/** The early-late reverb by itself (the product never selects it; the reverb engine and the bank
    can): one program at 48 kHz on 512-sample noise blocks, as a real-time factor. Its whole cost is
    what it adds when an owner plays it. For instructions per frame, run earlyLateProgramFixedBlocks
    under callgrind with --toggle-collect='zel::EarlyLateReverb::processBlock*'. */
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

    std::vector<float> outL ((size_t) blockSize), outR ((size_t) blockSize);
    const juce::ScopedNoDenormals noDenormals;
    int block = 0;

    for (auto _ : state)
    {
        const float* inL = source.getReadPointer (0, block * blockSize);
        const float* inR = source.getReadPointer (1, block * blockSize);
        reverb.processBlock (inL, inR, outL.data(), outR.data(), blockSize);
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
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

/** Bank ids 6, 18, 34 (types 0, 1, 2: SMOOTH, DENSE, STUDIO), 46, 64, 74 (types 3, 4, 5), 80, 93 (types 6,
    7), 530 and 590 (types 8 and 9), and 710, a named program that plays type 4 with a program variation
    (motion, widths and the enhancer's loop) on top. */
const std::vector<std::int64_t> bankProgramIds { 6, 18, 34, 46, 64, 74, 80, 93, 530, 590, 710 };

/** The early-late programs the cases play. */
const std::vector<std::int64_t> earlyLateProgramIds { 0, 6, 10, 16 };
} // namespace

BENCHMARK (reverbBankProgram)->ArgsProduct ({ bankProgramIds })->Unit (benchmark::kMicrosecond);
BENCHMARK (reverbBankProgramFixedBlocks)
    ->ArgsProduct ({ bankProgramIds })
    ->Iterations (600)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (earlyLateProgram)->ArgsProduct ({ earlyLateProgramIds })->Unit (benchmark::kMicrosecond);
BENCHMARK (earlyLateProgramFixedBlocks)
    ->ArgsProduct ({ earlyLateProgramIds })
    ->Iterations (600)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (reverbStyleSend)->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 60 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (reverbDiffusedLarge)->Unit (benchmark::kMicrosecond);
BENCHMARK (reverbDiffusedLargeFixedBlocks)->Iterations (600)->Unit (benchmark::kMicrosecond);
BENCHMARK (reverbStyleFixedBlocks)
    ->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 60 } })
    ->Iterations (600)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (reverbStyleLive192k)->DenseRange (0, 4)->Unit (benchmark::kMicrosecond);
BENCHMARK (reverbEngineEvents192k)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (reverbResets192k)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (reverbAfterReset192k)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (reverbLive192kBlocks)
    ->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 1, 2 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
