#pragma once

#include "reverb/ReverbDelayLine.h"

#include <cmath>
#include <cstdint>

namespace zel
{
/** The building blocks of the early-late reverb: whole-delay reads and a Schroeder allpass on a
    ReverbDelayLine, a crossfading length switch, an allpass that changes length by running a
    second line, a rotating-phasor LFO, a cubic soft clip and an inverse-norm gain.

    All are plain value types; nothing here allocates (the lines are sized by their owner). Audio
    thread. */

/** Linear read that gives 0 unless the whole delay (delay limited to 1..size - 3) has been
    written since the line was emptied. */
[[gnu::always_inline]] inline float readWhole (const ReverbDelayLine& line, float delay) noexcept
{
    const int size = line.getSize();

    if (size < 4)
        return 0.0f;

    const float d = std::isfinite (delay) ? std::fmax (1.0f, std::fmin (delay, (float) (size - 3))) : 1.0f;

    if ((float) line.getFilled() < std::ceil (d))
        return 0.0f;

    return line.readLinear (d);
}

/** One Schroeder allpass on the line: gain limited to +-0.82; below 1e-6 the input passes and the
    line is left alone. */
float processAllpass (ReverbDelayLine& line, float x, float delay, float gain) noexcept;

/** First-order allpass-interpolated read in double precision whose integer read is readWhole;
    state is the caller's. */
float readAllpassWhole (const ReverbDelayLine& line, double& state, float delay) noexcept;

/** max(2 samples, 0.25 % of the longer): a length step larger than this is crossfaded. */
inline bool lengthStepIsLarge (float a, float b) noexcept
{
    return std::abs (a - b) > std::fmax (0.0025f * std::fmax (a, b), 2.0f);
}

/** Crossfades a delay read between an old and a new length over 120 ms when a length step is
    large; small steps jump. A newer request during a crossfade waits for its end. */
struct LengthSwitch
{
    /** Allpass read states of the old and the new length (used by the late lines only). */
    double stateA = 0.0, stateB = 0.0;
    float lengthA = 1.0f, lengthB = 1.0f, pendingLength = 1.0f;
    float position = 1.0f, step = 0.0f;
    bool crossfading = false, pending = false;

    void clear() noexcept
    {
        stateA = stateB = 0.0;
        position = 1.0f;
        crossfading = pending = false;
    }

    /** Ends a running crossfade at the newest length at once. */
    void finish() noexcept
    {
        if (pending)
            lengthB = pendingLength;

        lengthA = lengthB;
        position = 1.0f;
        crossfading = pending = false;
    }

    void set (float oldLength, float newLength, double fs) noexcept;

    /** readWhole at length + offset, or the crossfade of the two lengths (which advances). */
    float read (const ReverbDelayLine& line, float length, float offset) noexcept;

    void advance() noexcept;
};

/** An allpass whose length changes without a click: the idle line is prefilled at the new length,
    then the two outputs are crossfaded with equal power over 120 ms. */
struct SwitchingAllpass
{
    ReverbDelayLine lines[2];
    float currentLength = 1.0f, targetLength = 1.0f, pendingLength = 1.0f;
    float position = 1.0f, step = 0.0f;
    int prefill = 0;
    bool activeSecond = false;
    /** 0 idle, 1 prefill, 2 crossfade. */
    int state = 0;
    bool pending = false;

    float process (float x, float gain, double fs) noexcept;
    void requestLength (float length, double fs) noexcept;
    void clear (float length) noexcept;

private:
    ReverbDelayLine& active() noexcept { return lines[activeSecond ? 1 : 0]; }
    ReverbDelayLine& idle() noexcept { return lines[activeSecond ? 0 : 1]; }
};

/** Two rotating phasors and a smoothed random value: a modulation source without a sine call per
    sample (rotation steps are recomputed every 64 samples or on a rate change; the phasors are
    renormalised every 2048 samples). */
class RotatingLfo
{
public:
    void setup (double fs, float startAngle, float ratioA, float ratioB, std::uint32_t seed) noexcept;
    float next (float rateHz, double fs) noexcept;

private:
    static std::uint32_t xorshift (std::uint32_t x) noexcept
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }

    static int randomCountdown (std::uint32_t x, double fs) noexcept;

    float sinA = 0.0f, cosA = 1.0f, sinB = 0.0f, cosB = 1.0f;
    float stepSinA = 0.0f, stepCosA = 1.0f, stepSinB = 0.0f, stepCosB = 1.0f;
    float randomValue = 0.0f, randomTarget = 0.0f;
    float ratioA = 1.0f, ratioB = 1.0f, smoothing = 0.0f;
    float lastRate = -1.0f;
    int rateCountdown = 0, renormCountdown = 2048, randomCount = 1;
    std::uint32_t generator = 0x12345678u;
};

/** x below |y| = 1 of y = (2.5 drive + 1) x bent by y - y^3 / 3, mixed in by 4 drive. */
inline float cubicSoftClip (float x, float drive) noexcept
{
    if (! (drive > 0.0f))
        return x;

    const float k = 2.5f * drive + 1.0f;
    const float y = k * x;
    const float c = y > 1.0f ? 2.0f / 3.0f : (y < -1.0f ? -2.0f / 3.0f : y - y * y * y / 3.0f);
    return x + (c / k - x) * std::fmin (std::fmax (4.0f * drive, 0.0f), 1.0f);
}

/** The eight-element injection vector of a stereo pair: mid and side, spread with signs over the
    eight lines of a network. */
inline void stereoInjection (float L, float R, float v[8]) noexcept
{
    constexpr float sqrtHalf = 0.70710678f;
    constexpr float invSqrt8 = 0.35355338f;
    const float m = (L + R) * sqrtHalf;
    const float s = (L - R) * sqrtHalf;
    const float a = (s + m) * invSqrt8, b = (m - s) * invSqrt8, c = (s - m) * invSqrt8, d = (-s - m) * invSqrt8;
    v[0] = a;
    v[1] = b;
    v[2] = a;
    v[3] = b;
    v[4] = c;
    v[5] = d;
    v[6] = c;
    v[7] = d;
}

/** 1 / |(x, y, z)| when that norm exceeds 1, else 1. */
inline float inverseNormGain (float x, float y, float z) noexcept
{
    const float r = x * x + y * y + z * z;
    return r > 1.0f ? 1.0f / std::sqrt (r) : 1.0f;
}
} // namespace zel
