#include "reverb/LibrarySine.h"

#include "dsp/DspMath.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZEL_LIBRARY_SINE_LANES 1
#else
#define ZEL_LIBRARY_SINE_LANES 0
#endif

namespace zel
{
namespace
{
#if ZEL_LIBRARY_SINE_LANES
/** Whether a value is one the lanes work out: below 120 in magnitude (the library's fast path). */
bool inLaneRange (float v) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &v, sizeof bits);
    return ((bits >> 20) & 0x7ff) < 0x42f;
}

/** The sines of in[0..count) (count a multiple of 4) into out as the library works them out, four
    to a register, except for values outside inLaneRange (infinities and NaNs among them), which are
    copied as they are; returns whether there was any such value. in and out may be the same. */
__attribute__ ((target ("avx2,fma"))) bool sineLanes (const float* in, float* out, int count) noexcept
{
    // The library's constants: 2^24 / (pi/2), pi/2, and the sine and cosine polynomials.
    const __m256d hpiInv = _mm256_set1_pd (0x1.45f306dc9c883p+23), hpi = _mm256_set1_pd (0x1.921fb54442d18p+0);
    const __m256d s1 = _mm256_set1_pd (-0x1.555545995a603p-3), s2 = _mm256_set1_pd (0x1.1107605230bc4p-7),
                  s3 = _mm256_set1_pd (-0x1.994eb3774cf24p-13);
    const __m256d c0 = _mm256_set1_pd (1.0), c1 = _mm256_set1_pd (-0x1.ffffffd0c621cp-2),
                  c2 = _mm256_set1_pd (0x1.55553e1068f19p-5), c3 = _mm256_set1_pd (-0x1.6c087e89a359dp-10),
                  c4 = _mm256_set1_pd (0x1.99343027bf8c3p-16);
    const __m256i one = _mm256_set1_epi64x (1), two = _mm256_set1_epi64x (2);
    __m128i outside = _mm_setzero_si128();

    for (int i = 0; i + 4 <= count; i += 4)
    {
        const __m128 y = _mm_loadu_ps (in + i);
        const __m128i top = _mm_and_si128 (_mm_srli_epi32 (_mm_castps_si128 (y), 20), _mm_set1_epi32 (0x7ff));
        const __m256d x = _mm256_cvtps_pd (y);

        // The nearest multiple n of pi/2 (by truncation of x 2^24 / (pi/2) plus a half, as the
        // library rounds) and what remains. Below pi/4 n is 0 and r is x exactly, which is the
        // library's own path for small values.
        const __m128i n = _mm_srai_epi32 (
            _mm_add_epi32 (_mm256_cvttpd_epi32 (_mm256_mul_pd (x, hpiInv)), _mm_set1_epi32 (0x800000)), 24);
        const __m256d r = _mm256_fnmadd_pd (_mm256_cvtepi32_pd (n), hpi, x);
        const __m256d r2 = _mm256_mul_pd (r, r);

        // Both polynomials, in the library's order of operations; an odd n takes the cosine, and
        // n & 2 the negative (negating every term of a sum negates its rounded result exactly).
        const __m256d r3 = _mm256_mul_pd (r2, r);
        const __m256d sine =
            _mm256_fmadd_pd (_mm256_fmadd_pd (r2, s3, s2), _mm256_mul_pd (r2, r3), _mm256_fmadd_pd (r3, s1, r));
        const __m256d r4 = _mm256_mul_pd (r2, r2);
        const __m256d cosine = _mm256_fmadd_pd (_mm256_fmadd_pd (r2, c4, c3), _mm256_mul_pd (r2, r4),
                                                _mm256_fmadd_pd (r4, c2, _mm256_fmadd_pd (r2, c1, c0)));

        const __m256i n64 = _mm256_cvtepi32_epi64 (n);
        const __m256d odd = _mm256_castsi256_pd (_mm256_cmpeq_epi64 (_mm256_and_si256 (n64, one), one));
        const __m256d negative = _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_and_si256 (n64, two), 62));
        const __m128 value = _mm256_cvtpd_ps (_mm256_xor_pd (_mm256_blendv_pd (sine, cosine, odd), negative));

        // Below 2^-12 in magnitude the sine is the value itself; values out of range stay as they are.
        const __m128i tiny = _mm_cmplt_epi32 (top, _mm_set1_epi32 (0x398));
        const __m128i far = _mm_cmpgt_epi32 (top, _mm_set1_epi32 (0x42e));
        _mm_storeu_ps (out + i, _mm_blendv_ps (value, y, _mm_castsi128_ps (_mm_or_si128 (tiny, far))));
        outside = _mm_or_si128 (outside, far);
    }

    return _mm_movemask_epi8 (outside) != 0;
}

/** The sweep: every 4099th float from 0 up to 2 pi and down to -2 pi, and the floats around the
    points where the library changes its path or its multiple of pi/2. */
bool lanesAgreeWithLibrary() noexcept
{
    const auto check = [] (std::uint32_t bits) noexcept
    {
        float v[4], lanes[4];

        for (std::uint32_t k = 0; k < 4; ++k)
        {
            const std::uint32_t b = bits + k;
            std::memcpy (&v[k], &b, sizeof (float));
        }

        sineLanes (v, lanes, 4);

        for (int k = 0; k < 4; ++k)
        {
            const float library = std::sin (v[k]);

            if (inLaneRange (v[k]) && std::memcmp (&library, &lanes[k], sizeof (float)) != 0)
                return false;
        }

        return true;
    };

    const auto bitsOf = [] (float f) noexcept
    {
        std::uint32_t b = 0;
        std::memcpy (&b, &f, sizeof (float));
        return b;
    };

    const std::uint32_t twoPiBits = bitsOf (6.2831855f);

    for (std::uint32_t sign : { 0u, 0x80000000u })
        for (std::uint32_t b = 0; b < twoPiBits; b += 4099)
            if (! check (sign | b))
                return false;

    const float edges[] { 0x1p-12f, 0.75f, 0.78539819f, 2.3561945f, 3.9269908f, 5.4977871f };

    for (float edge : edges)
        for (std::uint32_t b = bitsOf (edge) - 256; b < bitsOf (edge) + 256; b += 4)
            if (! check (b))
                return false;

    return true;
}
#endif
} // namespace

bool librarySineLanesUsable() noexcept
{
#if ZEL_LIBRARY_SINE_LANES
    // 0 not yet known, 1 usable, 2 not: two threads asking at once both sweep, with one answer.
    static std::atomic<int> known { 0 };
    int state = known.load (std::memory_order_relaxed);

    if (state == 0)
    {
        __builtin_cpu_init();
        const bool usable =
            __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") && lanesAgreeWithLibrary();
        state = usable ? 1 : 2;
        known.store (state, std::memory_order_relaxed);
    }

    // They run in AVX registers: not where the lanes are held narrower.
    return state == 1 && cpuHasAvx();
#else
    return false;
#endif
}

void librarySines (const float* in, float* out, int count, bool lanes) noexcept
{
    int i = 0;

#if ZEL_LIBRARY_SINE_LANES
    if (lanes)
    {
        i = count - count % 4;

        // What the lanes leave out they hand back unchanged, for the library.
        if (sineLanes (in, out, i))
            for (int k = 0; k < i; ++k)
                if (! inLaneRange (out[k]))
                    out[k] = std::sin (out[k]);
    }
#endif

    for (; i < count; ++i)
        out[i] = std::sin (in[i]);
}
} // namespace zel
