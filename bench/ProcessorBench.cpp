// Processor cost as a real-time factor (CPU seconds per second of audio) and the memory that
// preparing it takes. Built in CI, run by hand: build/<dir>/bench/zel_bench

#include "parameters/ParameterIds.h"
#include "processor/ZELAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct Setting
{
    const char* id;
    float plainValue;
};

std::unique_ptr<ZELAudioProcessor> makePrepared (double rate, std::initializer_list<Setting> settings = {})
{
    auto processor = std::make_unique<ZELAudioProcessor>();

    for (const auto& s : settings)
    {
        auto* p = processor->parameters.getParameter (s.id);
        p->setValueNotifyingHost (p->convertTo0to1 (s.plainValue));
    }

    processor->setRateAndBufferSizeDetails (rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    return processor;
}

void runBlocks (benchmark::State& state, ZELAudioProcessor& processor)
{
    // A few seconds of noise, copied block by block into the work buffer (cheaper and steadier
    // than pausing the timer).
    constexpr int numSourceBlocks = 256;
    juce::AudioBuffer<float> source (2, blockSize * numSourceBlocks);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));

    int block = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, block * blockSize, blockSize);

        block = (block + 1) % numSourceBlocks;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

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
BENCHMARK (preparedMemory)->Arg (48000)->Arg (192000)->Iterations (3)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
