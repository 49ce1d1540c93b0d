#pragma once

#include "dsp/DspMath.h"
#include "parameters/ParameterIds.h"
#include "parameters/ParameterLayout.h"

#include <array>
#include <atomic>

namespace zel
{
/** The tree's raw values of the parameters, in the order of ids::rawValueOrder; an entry is null
    where the tree has no such parameter. */
using RawParameterValues = std::array<std::atomic<float>*, ids::numParameters>;

/** The plain value at a raw index, safe to use: hosts can send any normalised value, NaN included,
    and the framework's ranges pass NaN on, so a non-finite value becomes the default and anything
    else is limited to the range. A missing entry reads as the default. Any thread. */
inline float readRawParameter (const RawParameterValues& rawValues, int rawIndex) noexcept
{
    const auto bounds = parameterBounds (rawIndex);
    const auto* raw = rawValues[(size_t) rawIndex];
    const float value = raw != nullptr ? raw->load (std::memory_order_relaxed) : bounds.defaultValue;
    return juce::jlimit (bounds.minimum, bounds.maximum, finiteOr (value, bounds.defaultValue));
}
} // namespace zel
