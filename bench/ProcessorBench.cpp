// Processor cost as a real-time factor (CPU seconds per second of audio) and the memory that
// preparing it takes. Built in CI, run by hand: build/<dir>/bench/zel_bench

#include "PreparedProcessor.h"
#include "dsp/DspMath.h"
#include "parameters/ParameterIds.h"
#include "processor/ZELAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ZEL_BENCH_CALLGRIND 1
#else
#define ZEL_BENCH_CALLGRIND 0
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

using zel::bench::Setting;

std::unique_ptr<ZELAudioProcessor> makePrepared (double rate, std::initializer_list<Setting> settings = {},
                                                 int preparedBlockSize = blockSize)
{
    return zel::bench::makePreparedProcessor (rate, preparedBlockSize, settings);
}

/** processBlock calls by runBlocks over the whole process, across the runs a case makes while the
    library settles its iteration count: bench/instructions-per-frame.sh divides by it. */
long long blocksRunInProcess = 0;

void runBlocks (benchmark::State& state, ZELAudioProcessor& processor)
{
    // A few seconds of noise, copied block by block into the work buffer (cheaper and steadier
    // than pausing the timer).
    constexpr int numSourceBlocks = 256;
    const auto source = zel::bench::makeNoiseSource (blockSize, numSourceBlocks);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    int block = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, block * blockSize, blockSize);

        block = (block + 1) % numSourceBlocks;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    blocksRunInProcess += (long long) state.iterations();
    state.counters["blocks_in_process"] = (double) blocksRunInProcess;

    // CPU seconds per second of audio.
    state.counters["realtime_factor"] = benchmark::Counter (
        (double) blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void processDefaultSettings (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makePrepared (sampleRate);
    runBlocks (state, *processor);
}

void processCharacterTubeAndDuck (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makePrepared (sampleRate, { { zel::ids::tubeMix, 60.0f }, { zel::ids::delayDuck, 80.0f } });
    processor->characterStageOn = true;
    runBlocks (state, *processor);
}

void processFeedback150SpreadPingPong (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makePrepared (
        sampleRate,
        { { zel::ids::delayFeedback, 150.0f }, { zel::ids::delaySpreadMs, 40.0f }, { zel::ids::delayStyle, 1.0f } });
    runBlocks (state, *processor);
}

/** One delay type at otherwise default settings; Diffused runs its ensemble. */
void processDelayType (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makePrepared (sampleRate, { { zel::ids::delayType, (float) state.range (0) } });
    runBlocks (state, *processor);
}

/** The heaviest type at its heaviest settings, with a reverb style behind the send. */
void processHeaviestWithReverb (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makePrepared (sampleRate,
                                   { { zel::ids::delayType, 10.0f },
                                     { zel::ids::delayMod, 100.0f },
                                     { zel::ids::delayDetune, 100.0f },
                                     { zel::ids::delayDrive, 60.0f },
                                     { zel::ids::delayFeedback, 120.0f },
                                     { zel::ids::reverbMode, (float) state.range (0) },
                                     { zel::ids::reverbSend, 60.0f } });
    runBlocks (state, *processor);
}

/** The heaviest settings of a type: full modulation and detune, feedback over unity, drive. */
void processDelayTypeLoaded (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makePrepared (sampleRate,
                                   { { zel::ids::delayType, (float) state.range (0) },
                                     { zel::ids::delayMod, 100.0f },
                                     { zel::ids::delayDetune, 100.0f },
                                     { zel::ids::delayDrive, 60.0f },
                                     { zel::ids::delayFeedback, 120.0f } });
    runBlocks (state, *processor);
}

/** A reverb style behind the echoes, with the send up. */
void processReverbStyle (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makePrepared (
        sampleRate, { { zel::ids::reverbMode, (float) state.range (0) }, { zel::ids::reverbSend, 60.0f } });
    runBlocks (state, *processor);
}

void setPlainValue (ZELAudioProcessor& processor, const char* id, float plainValue)
{
    auto* p = processor.parameters.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

/** CPU time of this thread: a block's own cost, without the time the shared machine's scheduler
    gives to other processes in between. */
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

bool underCallgrind()
{
#if ZEL_BENCH_CALLGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

/** processBlock; with an index, under callgrind, its cost alone is dumped as "block <index>". */
void processBlockCounted (ZELAudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                          int index)
{
#if ZEL_BENCH_CALLGRIND
    if (index >= 0)
    {
        CALLGRIND_ZERO_STATS;
        processor.processBlock (buffer, midi);
        const auto name = "block " + std::to_string (index);
        CALLGRIND_DUMP_STATS_AT (name.c_str());
        return;
    }
#else
    juce::ignoreUnused (index);
#endif

    processor.processBlock (buffer, midi);
}

/** A parameter change at the start of a block of worstBlockAt192k. */
struct BlockEvent
{
    int block;
    const char* id;
    float plainValue;
};

/** Scenario 3 of worstBlockAt192k, 3 blocks per ms: every way the engines reset. */
const BlockEvent resetEvents[] {
    { 0, zel::ids::reverbMode, 2.0f }, // a swap: the old engine rings on as a tail
    { 60, zel::ids::bypassOn, 1.0f }, // 40 ms: both engines reset once the 25 ms fade ends
    { 180, zel::ids::bypassOn, 0.0f },
    { 300, zel::ids::reverbMode, 4.0f }, // a swap
    { 330, zel::ids::bypassOn, 1.0f }, // 10 ms: no reset
    { 360, zel::ids::bypassOn, 0.0f },
    { 600, zel::ids::reverbMode, 1.0f }, // fades the tail out; it is released and reset, then a swap
    { 2000, zel::ids::bypassOn, 1.0f }, // a style change during a bypass, loaded by its reset
    { 2030, zel::ids::reverbMode, 3.0f },
    { 2150, zel::ids::bypassOn, 0.0f },
    { 2400, zel::ids::bypassOn, 1.0f }, // one after the reset, applied by a swap as the bypass ends
    { 2550, zel::ids::reverbMode, 0.0f },
    { 2600, zel::ids::bypassOn, 0.0f },
    { 3900, zel::ids::bypassOn, 1.0f }, // after 0.3 s of silence the engine resets itself
    { 4050, zel::ids::bypassOn, 0.0f },
};

/** Scenario 3's silent input, before its last bypass. */
constexpr int silentFrom = 3000, silentTo = 4050;

/** The worst single block at 192 kHz with 64-sample blocks, as a fraction of the block's real-time
    budget (64 / 192000 s). range(0): 0 steady default settings, 1 steady Diffused, 2 a change of
    reverb style to LARGE, followed 20 ms later by a bypass held for 0.5 s, 3 bypasses short and
    long, style changes and resets (resetEvents). Each iteration replays the same 2 s from a fresh
    processor. Counters: worst_block_fraction, the worst block of any single run (load on the
    machine shows here) and blocks_over_half, how many of all the runs' blocks took over half their
    budget; worst_least_fraction, the worst block taken at its least over the runs, so that what the
    scheduler and other processes add drops out and the blocks heavy by themselves stand out
    (worst_block_index is that block's index); mean_block_fraction over all blocks timed.

    Under callgrind, the first run dumps each block's cost on its own ("block <index>"), for
    bench/instructions-per-block.sh. */
void worstBlockAt192k (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double rate = 192000.0;
    constexpr int size = 64;
    constexpr int blocksPerRun = 6000; // 2 s
    constexpr int largeStyle = 2;
    const int scenario = (int) state.range (0);
    const auto source = zel::bench::makeNoiseSource (size, 256);

    juce::AudioBuffer<float> buffer (2, size);
    juce::MidiBuffer midi;
    std::vector<double> least ((size_t) blocksPerRun, 1.0e9);
    double worstSeconds = 0.0, totalSeconds = 0.0;
    long blocks = 0, blocksOverHalf = 0;
    const bool dumpBlocks = underCallgrind();
    int runs = 0;

    for (auto _ : state)
    {
        auto processor = scenario == 1 ? makePrepared (rate, { { zel::ids::delayType, 10.0f } }, size)
                                       : makePrepared (rate, {}, size);

        for (int b = 0; b < blocksPerRun; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, source, ch, (b % 256) * size, size);

            if (scenario == 2)
            {
                if (b == 0)
                    setPlainValue (*processor, zel::ids::reverbMode, (float) largeStyle);
                else if (b == 60) // 20 ms
                    setPlainValue (*processor, zel::ids::bypassOn, 1.0f);
                else if (b == 1560) // 0.5 s later
                    setPlainValue (*processor, zel::ids::bypassOn, 0.0f);
            }
            else if (scenario == 3)
            {
                for (const auto& e : resetEvents)
                    if (e.block == b)
                        setPlainValue (*processor, e.id, e.plainValue);

                if (b >= silentFrom && b < silentTo)
                    buffer.clear();
            }

            const bool dumpBlock = dumpBlocks && runs == 0;
            const double start = threadSeconds();
            processBlockCounted (*processor, buffer, midi, dumpBlock ? b : -1);
            const double seconds = threadSeconds() - start;
            benchmark::DoNotOptimize (buffer.getReadPointer (0));

            worstSeconds = std::max (worstSeconds, seconds);
            blocksOverHalf += seconds > 0.5 * size / rate ? 1 : 0;
            least[(size_t) b] = std::min (least[(size_t) b], seconds);
            totalSeconds += seconds;
            ++blocks;
        }

        ++runs;
    }

    const double budget = size / rate;
    const auto worstLeast = std::max_element (least.begin(), least.end());
    state.counters["worst_block_fraction"] = worstSeconds / budget;
    state.counters["worst_least_fraction"] = *worstLeast / budget;
    state.counters["blocks_over_half"] = (double) blocksOverHalf;
    state.counters["worst_block_index"] = (double) (worstLeast - least.begin());
    state.counters["mean_block_fraction"] = blocks > 0 ? totalSeconds / (double) blocks / budget : 0.0;
}

/** Bytes the allocator hands out, large blocks included (which bypass operator new counting). */
size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void preparedMemory (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const double rate = (double) state.range (0);
    size_t bytes = 0;

    for (auto _ : state)
    {
        ZELAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        const auto before = heapInUse();
        processor.prepareToPlay (rate, blockSize);
        bytes = heapInUse() - before;
    }

    state.counters["prepare_MB"] = (double) bytes / (1024.0 * 1024.0);
}
} // namespace

BENCHMARK (processDefaultSettings)->Unit (benchmark::kMicrosecond);
BENCHMARK (processFeedback150SpreadPingPong)->Unit (benchmark::kMicrosecond);
BENCHMARK (processDelayType)->DenseRange (0, 11)->Unit (benchmark::kMicrosecond);
BENCHMARK (processDelayTypeLoaded)->DenseRange (0, 11)->Unit (benchmark::kMicrosecond);
BENCHMARK (processReverbStyle)->DenseRange (0, 4)->Unit (benchmark::kMicrosecond);
BENCHMARK (processHeaviestWithReverb)->DenseRange (0, 4)->Unit (benchmark::kMicrosecond);
BENCHMARK (processCharacterTubeAndDuck)->Unit (benchmark::kMicrosecond);
BENCHMARK (worstBlockAt192k)->DenseRange (0, 3)->Iterations (5)->Unit (benchmark::kMillisecond);
BENCHMARK (preparedMemory)->Arg (48000)->Arg (192000)->Iterations (3)->Unit (benchmark::kMillisecond);

// ZEL_LANE_WIDTH=sse2, avx or avx512 measures that width on a CPU with a wider one.
int main (int argc, char** argv)
{
    zel::limitLaneWidthFromEnvironment();
    benchmark::AddCustomContext ("zel_lane_width",
                                 zel::cpuHasAvx512() ? "avx512" : (zel::cpuHasAvx() ? "avx" : "sse2"));
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
