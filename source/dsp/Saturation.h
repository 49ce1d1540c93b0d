#pragma once

#include <algorithm>
#include <cmath>

namespace zel
{
/** The soft clipping curve: tanh, or the rational curve u (27 + u^2) / (27 + 9 u^2) with u limited
    to -3..3, which reaches exactly +-1 at +-3. */
inline float saturate (float u, bool rational) noexcept
{
    if (! rational)
        return std::tanh (u);

    const float v = std::clamp (u, -3.0f, 3.0f);
    return v * (27.0f + v * v) / (27.0f + 9.0f * v * v);
}

/** A memoryless saturator with its bias removed: 0 maps to 0, and with tanh and amount 1 the slope
    at 0 is 1 (unless the slope floor of 0.05 applies), so a bias only bends the curve
    asymmetrically. amount blends from the input (0) to the saturated curve (1). Any thread. */
inline float biasedSaturate (float x, float drive, float bias, float amount, bool rational) noexcept
{
    const float g = saturate (drive * bias, rational);
    const float h = saturate (drive * (x + bias), rational);
    const float slope = std::max (drive * (1.0f - g * g), 0.05f);
    const float y = (h - g) / slope;
    return x + (y - x) * amount;
}
} // namespace zel
