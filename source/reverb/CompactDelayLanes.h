#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/CrossfadeDelay.h"
#include "reverb/ReverbDelayLine.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace zel
{
/** The N delay lines of a network that reads each of them and then writes all of them once per
    sample, each line giving exactly what a CrossfadeDelay given the same calls gives, bit for bit:
    the same lengths, 100 ms smoothstep crossfades, pending lengths and reads (reads beyond what a
    line holds give 0, a non-finite result gives 0).

    DoubledDelayLanes in half its memory, for networks that the bank holds in both its program
    slots. The lines hold the same number of samples and are written at one shared position; each
    keeps its last three samples again in front of its first, so a read of neighbouring samples only
    has to wrap its start, never its points. While no line is crossfading, the cubic reads of all
    lines run with plain loads (a read that reaches beyond what its line holds takes the checked way
    alone) and their interpolation as one loop the compiler vectorises; the linear reads do so once
    every line has been filled. Every line must be written on every sample (writeStorable takes all
    of them): that is what lets them share the position.

    resize allocates; the rest is real-time safe. Audio thread. */
template <std::size_t N> class CompactDelayLanes
{
public:
    /** One line's lengths, as CrossfadeDelay keeps them. */
    struct Lane
    {
        float getCurrentLength() const noexcept { return currentLength; }
        float getOldLength() const noexcept { return oldLength; }
        bool isFading() const noexcept { return fading; }
        bool hasPendingLength() const noexcept { return pendingValid; }

    private:
        friend class CompactDelayLanes;

        float oldLength = 1.0f, currentLength = 1.0f, pendingLength = 1.0f;
        float fadePosition = 1.0f, fadeStep = 1.0f;
        bool fading = false, pendingValid = false;
        double fadeRate = 44100.0;
    };

    /** Each line holds up to maxSamples of delay plus the interpolators' margin (as
        CrossfadeDelay::resize); emptied, lengths 1. Allocates. */
    void resize (int maxSamples)
    {
        size = std::max (std::max (maxSamples, 0) + 8, 16);
        longestLinear = std::max ((float) (size - 3), 1.0f);
        longestCubic = std::max ((float) (size - 4), 2.0f);
        memory.assign (N * (std::size_t) (size + margin), 0.0f);
        writeIndex = 0;

        for (auto& a : lanes)
        {
            a.oldLength = a.currentLength = a.pendingLength = 1.0f;
            a.fadePosition = a.fadeStep = 1.0f;
            a.fading = a.pendingValid = false;
        }

        currentLengths.fill (1.0f);
        filled.fill (0);
        fadingLanes = 0;
        allFull = false;
    }

    /** CrossfadeDelay::setFadeRate for every line. */
    void setFadeRate (double sampleRate) noexcept
    {
        for (auto& a : lanes)
            a.fadeRate = std::isfinite (sampleRate) ? std::max (sampleRate, 1.0) : 1.0;
    }

    /** CrossfadeDelay::clear for one line: emptied, at length (at least 1) without a crossfade. */
    void clear (std::size_t lane, float length) noexcept
    {
        auto& a = lanes[lane];
        filled[lane] = 0;
        allFull = false;
        const float l = std::isfinite (length) ? std::max (length, 1.0f) : a.currentLength;
        a.oldLength = a.currentLength = a.pendingLength = l;
        currentLengths[lane] = l;
        a.fadePosition = a.fadeStep = 1.0f;
        fadingLanes -= a.fading ? 1 : 0;
        a.fading = a.pendingValid = false;
    }

    /** CrossfadeDelay::setDelay for one line. */
    void setDelay (std::size_t lane, float samples, double sampleRate, bool immediate) noexcept
    {
        auto& a = lanes[lane];
        a.fadeRate = std::isfinite (sampleRate) ? std::max (sampleRate, 1.0) : 1.0;

        if (immediate)
        {
            clear (lane, samples);
            return;
        }

        if (! std::isfinite (samples))
            return;

        const float d = std::max (samples, 1.0f);

        // During a crossfade the latest request always waits; the end of the crossfade applies
        // the threshold.
        if (a.fading)
        {
            a.pendingLength = d;
            a.pendingValid = true;
            return;
        }

        if (CrossfadeDelay::exceedsThreshold (a.currentLength, d))
            startFade (lane, d);
    }

    const Lane& operator[] (std::size_t lane) const noexcept { return lanes[lane]; }
    float getCurrentLength (std::size_t lane) const noexcept { return currentLengths[lane]; }
    /** Samples each line holds, the interpolators' margin included. */
    int getSize() const noexcept { return size; }
    /** No line crossfades: until a setDelay, the lengths stay as they are. */
    bool isSteady() const noexcept { return fadingLanes == 0; }

    /** CrossfadeDelay::read (offsets[i], true) of every line into out[i]. */
    [[gnu::always_inline]] void readCubic (const float* offsets, float* out) noexcept
    {
        if (fadingLanes != 0)
        {
            for (std::size_t i = 0; i < N; ++i)
                out[i] = readChecked (i, offsets[i], true);

            return;
        }

        float d[N];
        limitDelays (offsets, 2.0f, longestCubic, d);

#if ZEL_REVERB_MATH_SSE
        if constexpr (N % 4 == 0)
        {
            // Full lines hold every point a read takes (at most size - 2 back).
            if (allFull)
            {
                readCubicLanes (d, out, writeIndex);
                return;
            }
        }
#endif

        int whole[N];
        float t[N], p0[N], p1[N], p2[N], p3[N];
        int unwritten = 0;

        for (std::size_t i = 0; i < N; ++i)
        {
            // d >= 2, so truncation is the floor.
            whole[i] = (int) d[i];
            t[i] = d[i] - (float) whole[i];
        }

        for (std::size_t i = 0; i < N; ++i)
            unwritten += whole[i] + 2 > filled[i] ? 1 : 0;

        for (std::size_t i = 0; i < N; ++i)
        {
            if (unwritten == 0 || whole[i] + 2 <= filled[i])
            {
                // All four points written: plain loads, the older ones from the margin near the start.
                const float* newest = lineData (i) + wrapped (writeIndex - (whole[i] - 1));
                p0[i] = newest[0];
                p1[i] = newest[-1];
                p2[i] = newest[-2];
                p3[i] = newest[-3];
            }
            else
            {
                p0[i] = sample (i, whole[i] - 1);
                p1[i] = sample (i, whole[i]);
                p2[i] = sample (i, whole[i] + 1);
                p3[i] = sample (i, whole[i] + 2);
            }
        }

        for (std::size_t i = 0; i < N; ++i)
        {
            const float y = ReverbDelayLine::catmullRom (p0[i], p1[i], p2[i], p3[i], t[i]);
            out[i] = std::isfinite (y) ? y : 0.0f;
        }
    }

#if ZEL_REVERB_MATH_SSE
    /** readCubic's plain loads and interpolation for full lines, four lines at a time: each line's four
        points come in as one load and a transpose turns them into the point registers; the
        interpolation runs in catmullRom's order and the finite test is a mask (a NaN fails it). */
    [[gnu::always_inline]] void readCubicLanes (const float* d, float* out, int at) const noexcept
    {
        const float* const base = memory.data();
        const int stride = size + margin;

        for (std::size_t i = 0; i < N; i += 4)
        {
            const __m128 delay = _mm_loadu_ps (d + i);
            // d >= 2, so truncation is the floor.
            const __m128i whole = _mm_cvttps_epi32 (delay);
            const __m128 t = _mm_sub_ps (delay, _mm_cvtepi32_ps (whole));
            alignas (16) int w[4];
            _mm_store_si128 ((__m128i*) w, whole);
            const float* newest[4];

            for (int k = 0; k < 4; ++k)
                newest[k] = base + (int) (i + (std::size_t) k) * stride + margin + wrapped (at - (w[k] - 1));

            __m128 p3 = _mm_loadu_ps (newest[0] - 3), p2 = _mm_loadu_ps (newest[1] - 3);
            __m128 p1 = _mm_loadu_ps (newest[2] - 3), p0 = _mm_loadu_ps (newest[3] - 3);
            _MM_TRANSPOSE4_PS (p3, p2, p1, p0);

            const __m128 y = catmullRomLanes (p0, p1, p2, p3, t);
            _mm_storeu_ps (out + i, flushNonFinite4 (y));
        }
    }
#endif

    /** readCubic for code compiled for the widest registers: full, steady lines of an eight-line
        network read in one register. */
    ZEL_AVX_TARGET void readCubicWide (const float* offsets, float* out) noexcept
    {
#if ZEL_REVERB_WIDE
        if constexpr (N == 8)
        {
            if (fadingLanes == 0 && allFull)
            {
                float d[N];
                limitDelays (offsets, 2.0f, longestCubic, d);
                readCubicLanes8 (d, out, writeIndex);
                return;
            }
        }
#endif

        readCubic (offsets, out);
    }

#if ZEL_REVERB_WIDE
    /** readCubicLanes for eight lines in one register. */
    ZEL_AVX_TARGET void readCubicLanes8 (const float* d, float* out, int at) const noexcept
    {
        static_assert (N == 8);
        const float* const base = memory.data();
        const int stride = size + margin;
        const __m256 delay = _mm256_loadu_ps (d);
        // d >= 2, so truncation is the floor.
        const __m256i whole = _mm256_cvttps_epi32 (delay);
        const __m256 t = _mm256_sub_ps (delay, _mm256_cvtepi32_ps (whole));
        alignas (32) int w[8];
        _mm256_store_si256 ((__m256i*) w, whole);
        const float* oldest[8];

        for (std::size_t k = 0; k < N; ++k)
            oldest[k] = base + (int) k * stride + margin + wrapped (at - (w[k] - 1)) - 3;

        __m256 p0, p1, p2, p3;
        loadPoints8 (oldest, p0, p1, p2, p3);
        _mm256_storeu_ps (out, flushNonFinite8 (catmullRomLanes8 (p0, p1, p2, p3, t)));
    }
#endif

    /** readCubic (offsets[j], out[j]) for each sample j of a stretch of count, all ahead of the
        stretch's writes, where that gives the same: no line glides, every line is full and every
        read of the stretch reaches back before the stretch. Returns false, having read nothing,
        where it does not; the reads then go sample by sample between the writes. */
    bool readCubicAhead (const float (*offsets)[N], int count, float (*out)[N]) noexcept
    {
#if ZEL_REVERB_MATH_SSE
        if constexpr (N % 4 == 0)
        {
            float d[AlgorithmOutputBlock::maxLength][N];

            if (! limitAhead (offsets, count, d))
                return false;

            for (int j = 0; j < count; ++j)
                readCubicLanes (d[j], out[j], writeIndex + j);

            return true;
        }
#endif

        return false;
    }

    /** readCubicAhead for code compiled for the widest registers. */
    ZEL_AVX_TARGET bool readCubicAheadWide (const float (*offsets)[N], int count, float (*out)[N]) noexcept
    {
#if ZEL_REVERB_WIDE
        if constexpr (N == 8)
        {
            float d[AlgorithmOutputBlock::maxLength][N];

            if (! limitAhead (offsets, count, d))
                return false;

            for (int j = 0; j < count; ++j)
                readCubicLanes8 (d[j], out[j], writeIndex + j);

            return true;
        }
#endif

        return readCubicAhead (offsets, count, out);
    }

    /** CrossfadeDelay::read (0, false) of every line into out[i]: linear reads at the lengths. */
    [[gnu::always_inline]] void readLinearAtLengths (float* out) noexcept
    {
        if (fadingLanes != 0 || ! allFull)
        {
            for (std::size_t i = 0; i < N; ++i)
                out[i] = readChecked (i, 0.0f, false);

            return;
        }

        int whole[N];
        float t[N], a[N], b[N];

        constexpr float atLengths[N] {};
        float d[N];
        limitDelays (atLengths, 1.0f, longestLinear, d);

        for (std::size_t i = 0; i < N; ++i)
        {
            // d >= 1, so truncation is the floor.
            whole[i] = (int) d[i];
            t[i] = d[i] - (float) whole[i];
        }

        for (std::size_t i = 0; i < N; ++i)
        {
            const float* newer = lineData (i) + wrapped (writeIndex - whole[i]);
            a[i] = newer[0];
            b[i] = newer[-1];
        }

        for (std::size_t i = 0; i < N; ++i)
        {
            const float y = a[i] + (b[i] - a[i]) * t[i];
            out[i] = std::isfinite (y) ? y : 0.0f;
        }
    }

    /** Appends values[i] to line i; each must be what ReverbDelayLine::storable gives. */
    [[gnu::always_inline]] void writeStorable (const float* values) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            lineData (i)[writeIndex] = values[i];

        if (writeIndex >= size - margin)
            for (std::size_t i = 0; i < N; ++i)
                lineData (i)[writeIndex - size] = values[i];

        if (! allFull)
        {
            int full = 0;

            for (std::size_t i = 0; i < N; ++i)
            {
                filled[i] = std::min (filled[i] + 1, size);
                full += filled[i] == size ? 1 : 0;
            }

            allFull = full == (int) N;
        }

        if (++writeIndex >= size)
            writeIndex = 0;
    }

private:
    /** The read delays of readCubicAhead's stretch into d, and whether the stretch may read ahead:
        sample j's newest point lies (whole delay - 1 - j) before the stretch's first write. */
    [[gnu::always_inline]] bool limitAhead (const float (*offsets)[N], int count, float (*d)[N]) const noexcept
    {
        if (fadingLanes != 0 || ! allFull || count > AlgorithmOutputBlock::maxLength)
            return false;

        float shortest = longestCubic;

        for (int j = 0; j < count; ++j)
        {
            limitDelays (offsets[j], 2.0f, longestCubic, d[j]);

            for (std::size_t i = 0; i < N; ++i)
                shortest = std::min (shortest, d[j][i]);
        }

        // d >= 2, so truncation is the floor.
        return (int) shortest >= count + 1;
    }

    /** The read delays offsets[i] + the lengths, limited to shortest..longest as the lines' reads
        limit them (a non-finite one reads at shortest), without branches so the loop vectorises. */
    [[gnu::always_inline]] void limitDelays (const float* offsets, float shortest, float longest,
                                             float* out) const noexcept
    {
        std::size_t i = 0;

#if ZEL_REVERB_MATH_SSE
        // The same comparisons as masks, four lanes to a register, for the four-line networks: the
        // compiler vectorises the plain loop itself from eight lanes on, and a little better.
        const __m128 lo = _mm_set1_ps (shortest), hi = _mm_set1_ps (longest);
        const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
        const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

        for (; N < 8 && i + 4 <= N; i += 4)
        {
            const __m128 delay = _mm_add_ps (_mm_loadu_ps (offsets + i), _mm_loadu_ps (currentLengths.data() + i));
            const __m128 raised = selectLanes (_mm_cmplt_ps (delay, lo), lo, delay);
            const __m128 limited = selectLanes (_mm_cmplt_ps (hi, raised), hi, raised);
            const __m128 finite = _mm_cmple_ps (_mm_and_ps (delay, magnitudeMask), largest);
            _mm_storeu_ps (out + i, selectLanes (finite, limited, lo));
        }
#endif

        for (; i < N; ++i)
        {
            const float delay = offsets[i] + currentLengths[i];
            const float raised = delay < shortest ? shortest : delay;
            const float limited = longest < raised ? longest : raised;
            out[i] = std::abs (delay) <= std::numeric_limits<float>::max() ? limited : shortest;
        }
    }

    /** The samples each line keeps again in front of its first: a cubic read's three older points. */
    static constexpr int margin = 3;

    /** Where sample 0 of a line sits; the margin lies before it. */
    float* lineData (std::size_t lane) noexcept
    {
        return memory.data() + lane * (std::size_t) (size + margin) + margin;
    }

    const float* lineData (std::size_t lane) const noexcept
    {
        return memory.data() + lane * (std::size_t) (size + margin) + margin;
    }

    /** A position up to size samples before the start, brought onto the line. */
    int wrapped (int position) const noexcept
    {
        return position < 0 ? position + size : position;
    }

    /** The sample written n samples ago on a line (n = 1 the newest), 0 beyond what it holds. */
    float sample (std::size_t lane, int n) const noexcept
    {
        return n >= 1 && n <= filled[lane] ? lineData (lane)[wrapped (writeIndex - n)] : 0.0f;
    }

    float readCubicAt (std::size_t lane, float delay) const noexcept
    {
        const float d = std::isfinite (delay) ? std::clamp (delay, 2.0f, longestCubic) : 2.0f;
        const int i = (int) d;
        const float y = ReverbDelayLine::catmullRom (sample (lane, i - 1), sample (lane, i), sample (lane, i + 1),
                                                     sample (lane, i + 2), d - (float) i);
        return std::isfinite (y) ? y : 0.0f;
    }

    float readLinearAt (std::size_t lane, float delay) const noexcept
    {
        const float d = std::isfinite (delay) ? std::clamp (delay, 1.0f, longestLinear) : 1.0f;
        const int i = (int) d;
        const float a = sample (lane, i);
        const float b = sample (lane, i + 1);
        const float y = a + (b - a) * (d - (float) i);
        return std::isfinite (y) ? y : 0.0f;
    }

    /** CrossfadeDelay::read for one line, the crossfade advanced. */
    float readChecked (std::size_t lane, float offset, bool cubic) noexcept
    {
        auto& a = lanes[lane];
        const auto at = [this, lane, cubic] (float delay)
        { return cubic ? readCubicAt (lane, delay) : readLinearAt (lane, delay); };

        if (! a.fading)
            return at (offset + a.currentLength);

        const float s = smoothstep (a.fadePosition);
        const float older = at (offset + a.oldLength);
        const float newer = at (offset + a.currentLength);
        advanceFade (lane);
        const float y = older + (newer - older) * s;
        return std::isfinite (y) ? y : 0.0f;
    }

    void startFade (std::size_t lane, float length) noexcept
    {
        auto& a = lanes[lane];
        a.oldLength = a.currentLength;
        a.currentLength = length;
        currentLengths[lane] = length;
        ++fadingLanes;
        a.fadePosition = 0.0f;
        a.fadeStep = (float) (1.0 / std::max (0.1 * a.fadeRate, 1.0));
        a.fading = true;
    }

    void advanceFade (std::size_t lane) noexcept
    {
        auto& a = lanes[lane];
        a.fadePosition += a.fadeStep;

        if (a.fadePosition < 1.0f)
            return;

        a.oldLength = a.currentLength;
        a.fadePosition = 1.0f;
        a.fading = false;
        --fadingLanes;

        if (a.pendingValid)
        {
            a.pendingValid = false;
            const float next = std::isfinite (a.pendingLength) ? std::max (a.pendingLength, 1.0f) : a.currentLength;
            a.fadeRate = std::max (a.fadeRate, 1.0);

            if (CrossfadeDelay::exceedsThreshold (a.currentLength, next))
                startFade (lane, next);
        }
    }

    std::array<Lane, N> lanes {};
    /** Lane by lane: the lengths, and the samples written since each line was emptied (at most
        size). */
    std::array<float, N> currentLengths {};
    std::array<int, N> filled {};
    int fadingLanes = 0;
    /** Line i: margin + size floats from i x (size + margin). */
    std::vector<float> memory;
    int size = 0;
    int writeIndex = 0;
    float longestLinear = 1.0f, longestCubic = 2.0f;
    bool allFull = false;
};
} // namespace zel
