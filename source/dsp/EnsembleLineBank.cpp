#include "dsp/EnsembleLineBank.h"

#include "dsp/FractionalDelayLine.h"

#include <algorithm>

namespace zel
{
void EnsembleLineBank::setMaximumDelayInSamples (int maxDelaySamples)
{
    const int longest = std::max (3, maxDelaySamples);
    length = 4;

    // Room for the three points a read takes beyond the longest delay, and for a chunk's pushes
    // written ahead.
    while (length < longest + 4 + chunkMaximum)
        length *= 2;

    // The lines are a cache line more than their length apart: a power-of-two distance would put
    // every line's newest samples, written and read together, in the same few cache sets.
    stride = length + 16;
    buffer.assign ((size_t) stride * (size_t) numLines, 0.0f);
    mask = length - 1;
    maxDelay = (float) longest;
    newest = 0;

    // A read's oldest point is at most longest + 2 samples behind the newest.
    writtenLimit = written = longest + 4;
    pushed = false;
}

float EnsembleLineBank::readSinceReset (int lineStart, const laneBatch::ReadTaps& taps, int i) const noexcept
{
    const float* line = buffer.data() + lineStart;
    const FractionalDelayLine::LagrangeTap tap { taps.whole[i], taps.frac[i], taps.c1[i],
                                                 taps.c2[i],    taps.c3[i],   taps.c4[i] };
    return FractionalDelayLine::weighLagrange (
        tap, [&] (int age) { return age < written ? line[(newest + age) & mask] : 0.0f; });
}

void EnsembleLineBank::mendReadsBeforeReset (const int* lineStarts, const laneBatch::ReadTaps& taps, float* reads,
                                             int count) const noexcept
{
    int i = 0;

#if JUCE_USE_SSE_INTRINSICS
    // Four reads at a time. A read whose four points all lie before the reset weighs four zeros,
    // worked out in the lanes with the read's own arithmetic (its signed zeros included); one that
    // straddles the reset, rare, is read again alone.
    const __m128i lastWritten = _mm_set1_epi32 (written - 1), three = _mm_set1_epi32 (3);
    const __m128 zero = _mm_setzero_ps();

    for (; i + 4 <= count; i += 4)
    {
        const __m128i whole = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (taps.whole + i));
        const __m128i reachesBefore = _mm_cmpgt_epi32 (_mm_add_epi32 (whole, three), lastWritten);

        if (_mm_movemask_ps (_mm_castsi128_ps (reachesBefore)) == 0)
            continue;

        const __m128i before = _mm_cmpgt_epi32 (whole, lastWritten); // every point before the reset
        const __m128 upper = _mm_add_ps (
            _mm_add_ps (_mm_mul_ps (zero, _mm_loadu_ps (taps.c2 + i)), _mm_mul_ps (zero, _mm_loadu_ps (taps.c3 + i))),
            _mm_mul_ps (zero, _mm_loadu_ps (taps.c4 + i)));
        const __m128 zeros = _mm_add_ps (_mm_mul_ps (zero, _mm_loadu_ps (taps.c1 + i)),
                                         _mm_mul_ps (_mm_loadu_ps (taps.frac + i), upper));
        const __m128 allBefore = _mm_castsi128_ps (before);
        _mm_storeu_ps (reads + i,
                       _mm_or_ps (_mm_and_ps (allBefore, zeros), _mm_andnot_ps (allBefore, _mm_loadu_ps (reads + i))));

        if (const int straddling = _mm_movemask_ps (_mm_castsi128_ps (_mm_andnot_si128 (before, reachesBefore))))
            for (int lane = 0; lane < 4; ++lane)
                if ((straddling & (1 << lane)) != 0)
                    reads[i + lane] = readSinceReset (lineStarts[i + lane], taps, i + lane);
    }
#endif

    for (; i < count; ++i)
        if (taps.whole[i] + 3 >= written) // only reads whose oldest point lies before the reset
            reads[i] = readSinceReset (lineStarts[i], taps, i);
}
} // namespace zel
