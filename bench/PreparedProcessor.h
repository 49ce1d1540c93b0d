#pragma once

#include "processor/ZELAudioProcessor.h"

#include <initializer_list>
#include <memory>

namespace zel::bench
{
/** A parameter's plain value, set before the processor is prepared. */
struct Setting
{
    const char* id;
    float plainValue;
};

/** A processor with the given settings, prepared as a host prepares one, so it starts settled. */
inline std::unique_ptr<ZELAudioProcessor> makePreparedProcessor (double rate, int blockSize,
                                                                 std::initializer_list<Setting> settings = {})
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
/** Quiet stereo noise, numBlocks blocks long, with a fixed seed: the benchmarks copy it block by block
    into their work buffer, which is cheaper and steadier than pausing the timer. */
inline juce::AudioBuffer<float> makeNoiseSource (int blockSize, int numBlocks)
{
    juce::AudioBuffer<float> source (2, blockSize * numBlocks);
    juce::Random random (1);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));

    return source;
}
} // namespace zel::bench
