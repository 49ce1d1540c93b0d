#pragma once

#include <algorithm>
#include <cmath>

namespace zel
{
/** Rounds half away from zero. */
inline float roundHalfAway (float x) noexcept
{
    return std::round (x);
}

/** Linear gain of a level in dB; at or below -100 dB the gain is exactly 0. */
inline float gainFromDb (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

/** Limits to 0..1; a NaN passes through. */
inline float clamp01 (float x) noexcept
{
    return std::clamp (x, 0.0f, 1.0f);
}

/** Smoothstep easing t^2 (3 - 2t); t is limited to 0..1 and a non-finite t counts as 0. */
inline float smoothstep (float t) noexcept
{
    t = std::isfinite (t) ? std::clamp (t, 0.0f, 1.0f) : 0.0f;
    return t * t * (3.0f - 2.0f * t);
}

/** A non-finite value becomes the fallback. */
inline float finiteOr (float x, float fallback) noexcept
{
    return std::isfinite (x) ? x : fallback;
}

/** A sample limited to +-8, the units' safety range; a non-finite one becomes the fallback. */
inline float clampSample (float x, float fallback = 0.0f) noexcept
{
    if (std::abs (x) <= 8.0f) // the usual case, at one comparison
        return x;

    return std::isfinite (x) ? std::clamp (x, -8.0f, 8.0f) : fallback;
}

/** A non-finite value becomes 0; tiny magnitudes are flushed to 0 too, so filter states never
    carry denormals or poison. */
inline float flushToZero (float x, float floor = 1.0e-8f) noexcept
{
    return (std::isfinite (x) && std::abs (x) >= floor) ? x : 0.0f;
}
} // namespace zel
