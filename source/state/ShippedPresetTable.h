#pragma once

#include <array>

namespace zel
{
/** One shipped preset: the name of its embedded resource and its path under the presets folder. */
struct ShippedPresetRow
{
    const char* resourceName;
    const char* relativePath;
};

inline constexpr int numShippedPresets = 160;

/** Every shipped preset, folder by folder ("Factory" first). The embedded resources are listed in
    this order, which is what gives a repeated file name its resource name. */
extern const std::array<ShippedPresetRow, numShippedPresets> kShippedPresetTable;
} // namespace zel
