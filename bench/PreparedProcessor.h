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
} // namespace zel::bench
