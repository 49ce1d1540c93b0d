#pragma once

#include "parameters/ParameterIds.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace zel
{
/** One A/B settings slot. The blob and the preset key are touched on the message and host threads
    under the processor's locks; the flags, mask and baseline are atomics because parameter-change
    callbacks read them from any thread, the audio thread included. */
struct StateSlot
{
    juce::MemoryBlock blob; // guarded by the processor's slot spin lock
    juce::String presetKey { "Factory/Default" }; // guarded by the preset-path lock
    std::atomic<bool> dirty { false };
    std::atomic<uint32_t> dirtyMask { 0 };
    std::atomic<bool> hasBaseline { false };
    std::array<std::atomic<float>, ids::numSlotParameters> baseline {};
};
} // namespace zel
