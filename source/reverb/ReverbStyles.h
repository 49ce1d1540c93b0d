#pragma once

#include "reverb/ReverbParameters.h"

#include <array>

namespace zel
{
/** What the reverb styles SMOOTH, DENSE, LARGE and STUDIO (0..3) play on the reverb engine: one
    program each, with a make-up gain; DENSE plays its program at 170 % size. */
inline constexpr std::array<int, 4> reverbStylePrograms { 25, 37, 53, 54 };
inline constexpr std::array<float, 4> reverbStyleMakeupDb { 16.0f, 10.0f, 15.5f, 15.0f };

/** The reverb engine's settings for a style (0..3) and a decay time, as the delay engine sends them. */
inline ReverbParameters reverbStyleParameters (int reverbStyle, float decaySeconds) noexcept
{
    const int style = reverbStyle < 0 ? 0 : (reverbStyle > 3 ? 3 : reverbStyle);

    ReverbParameters p;
    p.mix = 1.0f;
    p.decaySeconds = decaySeconds;
    p.preDelayMs = 20.0f;
    p.dampingHz = 6000.0f;
    p.highDecayDb = -18.0f;
    p.crossoverHz = 700.0f;
    p.bassMultiplier = 1.5f;
    p.sizePercent = style == 1 ? 170.0f : 100.0f;
    p.diffusionPercent = 50.0f;
    p.earlyPercent = 35.0f;
    p.latePercent = 100.0f;
    p.modRateHz = 2.53f;
    p.modDepthPercent = 38.0f;
    p.lowPassHz = 20000.0f;
    p.highPassHz = 5.0f;
    p.stereoInput = true;
    p.outputLevelDb = 0.0f;
    p.widthPercent = 100.0f;
    p.tilt = 50.0f;
    p.shapePercent = 50.0f;
    p.programId = reverbStylePrograms[(size_t) style];
    p.mode = 0;
    return p;
}
} // namespace zel
