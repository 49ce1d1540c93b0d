#pragma once

#include <atomic>
#include <cstdint>

namespace zel
{
/** The last block's peak output levels, for the level meter. Levels are independent atomics;
    `updateCount` rises once per processed block, after both levels. */
struct OutputMeters
{
    std::atomic<float> levelDb[2] { -100.0f, -100.0f };
    std::atomic<int32_t> updateCount { 0 };
};

/** Whatever publishes output meters (the processor), as the meter widget sees it: the record the
    audio thread writes and how many output channels it meters. Read on the message thread. */
class OutputMeterSource
{
public:
    virtual ~OutputMeterSource() = default;
    virtual const OutputMeters& getOutputMeters() const noexcept = 0;
    virtual int getNumMeteredChannels() const noexcept = 0;
};
} // namespace zel
