/*
 * Runs the allpass over single samples and in-place runs. SSE takes four samples at a time
 * wherever neither the reads nor the writes wrap. The Filling path steps sample by sample through
 * processFilling until coldSamples reaches 0.
 */
#include "reverb/ForgettingAllpass.h"

#include "reverb/ReverbMath.h"

namespace zel
{
float ForgettingAllpass::processCold (float x) noexcept
{
    --coldSamples;
    return allpassStepFromSilence (buffer.data(), (int) buffer.size(), index, gain, x);
}

void ForgettingAllpass::processRunFilling (float* x, int count) noexcept
{
    int n = 0;

    // Cold samples go one at a time; once coldSamples is 0, the rest (possibly none) takes the run
    // path.
    for (; n < count && coldSamples > 0; ++n)
        x[n] = processFilling (x[n]);

    processRun (x + n, count - n);
}

void ForgettingAllpass::processRun (float* x, int count) noexcept
{
    const int size = (int) buffer.size();

    if (size == 0)
        return;

    int n = 0;

#if ZEL_REVERB_MATH_SSE
    const __m128 g = _mm_set1_ps (gain);
    float* data = buffer.data();

    while (n < count)
    {
        // Reads index + 1 .. index + 4 and writes index .. index + 3: neither wraps.
        for (; n + 4 <= count && index + 5 <= size; n += 4, index += 4)
        {
            const __m128 in = _mm_loadu_ps (x + n);
            const __m128 out = _mm_sub_ps (_mm_loadu_ps (data + index + 1), _mm_mul_ps (g, in));
            const __m128 v = _mm_add_ps (_mm_mul_ps (g, out), in);
            // std::isfinite (v) ? v : 0, lane by lane: a NaN fails the comparison too.
            _mm_storeu_ps (data + index, flushNonFinite4 (v));
            _mm_storeu_ps (x + n, out);
        }

        // One scalar step carries index past the wrap point, or finishes a count not divisible by
        // 4, so the vector loop can resume.
        if (n < count)
        {
            x[n] = process (x[n]);
            ++n;
        }
    }
#endif

    for (; n < count; ++n)
        x[n] = process (x[n]);
}
} // namespace zel
