#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// Hot passes may also be compiled for AVX (VEX encoding, eight float lanes) and chosen at prepare
// when the CPU has it (cpuHasAvx): they keep the arithmetic, and so the bits, of their SSE forms
// (AVX brings no fused multiply-add).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZEL_AVX_AVAILABLE 1
#if defined(__AVX__)
#define ZEL_AVX_TARGET
#else
#define ZEL_AVX_TARGET __attribute__ ((target ("avx")))
#endif
#else
#define ZEL_AVX_TARGET
#endif

// The widest passes may also be compiled for AVX-512 (sixteen float or eight double lanes, and
// masked loads and stores for the ends of a run), chosen at prepare when cpuHasAvx512. Fused
// multiply-adds, which AVX-512 has, stay out: the build turns contraction off.
#ifdef ZEL_AVX_AVAILABLE
#define ZEL_AVX512_AVAILABLE 1
#define ZEL_AVX512_TARGET __attribute__ ((target ("avx512f,avx512dq,avx512vl,avx512bw")))
#else
#define ZEL_AVX512_TARGET
#endif

namespace zel
{
/** The widest registers that prepare may choose, in bits: 128 (SSE2), 256 (AVX) or 512 (AVX-512),
    and never wider than the CPU has. 512 unless a test or a benchmark lowers it, to run a narrower
    width on a CPU with a wider one; every width gives the same bits. Process-wide: set it before
    preparing, it takes effect at the next prepare. */
inline std::atomic<int>& laneWidthLimitBits() noexcept
{
    static std::atomic<int> bits { 512 };
    return bits;
}

/** Sets laneWidthLimitBits from the environment variable ZEL_LANE_WIDTH ("sse2", "avx" or
    "avx512"), for test and benchmark runs; without it, or with another value, the limit stays.
    Returns the limit in force. */
inline int limitLaneWidthFromEnvironment() noexcept
{
    struct Width
    {
        const char* name;
        int bits;
    };

    if (const char* name = std::getenv ("ZEL_LANE_WIDTH"))
        for (const Width width : { Width { "sse2", 128 }, Width { "avx", 256 }, Width { "avx512", 512 } })
            if (std::strcmp (name, width.name) == 0)
                laneWidthLimitBits().store (width.bits);

    return laneWidthLimitBits().load();
}

/** True when the CPU (and the system) run AVX instructions and laneWidthLimitBits allows them. */
inline bool cpuHasAvx() noexcept
{
#ifdef ZEL_AVX_AVAILABLE
    return laneWidthLimitBits().load (std::memory_order_relaxed) >= 256 && __builtin_cpu_supports ("avx");
#else
    return false;
#endif
}

/** True when the CPU (and the system) run the AVX-512 subsets ZEL_AVX512_TARGET compiles for and
    laneWidthLimitBits allows them. */
inline bool cpuHasAvx512() noexcept
{
#ifdef ZEL_AVX512_AVAILABLE
    return laneWidthLimitBits().load (std::memory_order_relaxed) >= 512 && __builtin_cpu_supports ("avx512f")
        && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vl")
        && __builtin_cpu_supports ("avx512bw");
#else
    return false;
#endif
}

/** std::isfinite as one comparison of the magnitude (false for NaN and infinities), a form that
    lets loops over it vectorise. */
inline bool isFiniteValue (float x) noexcept
{
    return std::abs (x) <= std::numeric_limits<float>::max();
}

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

/** The level in dB of a linear gain above 0. */
inline float dbFromGain (float gain) noexcept
{
    return 20.0f * std::log10 (gain);
}

/** The pole p of a one-pole filter with its corner at cutoffHz: y = x + p (y - x) follows x with
    that corner. exp (-2 pi f / fs), in the precision of T. */
template <typename T> T onePolePole (T cutoffHz, T sampleRate) noexcept
{
    constexpr T twoPi = static_cast<T> (6.283185307179586476925286766559);
    return std::exp (-twoPi * cutoffHz / sampleRate);
}

/** The pole of a one-pole smoother with the time constant `seconds`: exp (-1 / (fs seconds)). The
    smoother reaches 1 - 1/e of a step after that time. */
template <typename T> T timeConstantPole (T seconds, T sampleRate) noexcept
{
    return std::exp (static_cast<T> (-1) / (sampleRate * seconds));
}

/** Limits to 0..1; a NaN passes through. */
inline float clamp01 (float x) noexcept
{
    return std::clamp (x, 0.0f, 1.0f);
}

/** Smoothstep easing t^2 (3 - 2t); t is limited to 0..1 and a non-finite t counts as 0. */
inline float smoothstep (float t) noexcept
{
    t = isFiniteValue (t) ? std::clamp (t, 0.0f, 1.0f) : 0.0f;
    return t * t * (3.0f - 2.0f * t);
}

/** A non-finite value becomes the fallback. */
inline float finiteOr (float x, float fallback) noexcept
{
    return isFiniteValue (x) ? x : fallback;
}

/** A sample limited to +-8, the units' safety range; a non-finite one becomes the fallback. */
inline float clampSample (float x, float fallback = 0.0f) noexcept
{
    if (std::abs (x) <= 8.0f) // the usual case, at one comparison
        return x;

    return isFiniteValue (x) ? std::clamp (x, -8.0f, 8.0f) : fallback;
}

/** A non-finite value becomes 0; tiny magnitudes are flushed to 0 too, so filter states never
    carry denormals or poison. */
inline float flushToZero (float x, float floor = 1.0e-8f) noexcept
{
    const float magnitude = std::abs (x);
    return (magnitude >= floor && magnitude <= std::numeric_limits<float>::max()) ? x : 0.0f;
}
} // namespace zel
