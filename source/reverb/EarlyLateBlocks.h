#pragma once

#include "reverb/ReverbMath.h"

#include <algorithm>
#include <vector>

#include <cmath>
#include <cstdint>
#include <limits>

namespace zel
{
/** The building blocks of the early-late reverb: a delay line with whole-delay reads and a
    Schroeder allpass on it, a crossfading length switch, an allpass that changes length by running a
    second line, a rotating-phasor LFO, a cubic soft clip and an inverse-norm gain.

    All are plain value types; nothing here allocates (the lines are sized by their owner). Audio
    thread. */

/** x, or 0 when x is not finite, in a branch-free form the compiler runs across lanes. */
[[gnu::always_inline]] inline float flushNonFinite (float x) noexcept
{
    return std::abs (x) <= 3.4028235e38f ? x : 0.0f;
}

/** A delay limited as the whole-delay reads limit it: a non-finite delay reads at 1 sample, any
    other at 1 .. maxDelay. */
inline float limitWholeDelay (float delay, float maxDelay) noexcept
{
    const float d = std::isfinite (delay) ? std::max (delay, 1.0f) : 1.0f;
    return std::min (d, maxDelay);
}

/** A float ring buffer that remembers how much has been written since it was emptied. Its linear
    read gives 0 unless the whole delay has been written, so emptying is O(1) and old samples can
    never be heard again. The storage is a power of two, so the index wraps with a mask; reads are
    limited to the requested length.

    resize allocates (prepare time only); everything else is real-time safe. Audio thread. */
class WholeReadLine
{
public:
    /** Holds at least size zeros (and at least 4) and is emptied. */
    void resize (int size)
    {
        length = std::max (size, 4);
        int storage = 4;
        while (storage < length)
            storage *= 2;
        buffer.assign ((size_t) storage, 0.0f);
        mask = storage - 1;
        maxDelay = (float) (length - 3);
        clear();
    }

    void clear() noexcept
    {
        writeIndex = 0;
        filled = 0;
    }

    /** Appends one sample; a non-finite (or denormal-sized) sample is stored as 0. */
    [[gnu::always_inline]] void write (float x) noexcept
    {
        buffer[(size_t) writeIndex] = std::abs (x) >= 1.0e-30f && std::abs (x) <= 3.4028235e38f ? x : 0.0f;
        writeIndex = (writeIndex + 1) & mask;
        filled += filled < length ? 1 : 0;
    }

    /** write on each of count samples in turn (count at most the storage size). */
    void writeRun (const float* x, int count) noexcept
    {
        float* data = buffer.data();
        const int first = std::min (count, mask + 1 - writeIndex);
        int t = 0;

#if ZEL_REVERB_MATH_SSE
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 largest = _mm_set1_ps (3.4028235e38f), smallest = _mm_set1_ps (1.0e-30f);

        for (; t + 4 <= first; t += 4)
        {
            const __m128 v = _mm_loadu_ps (x + t), a = _mm_and_ps (v, absMask);
            _mm_storeu_ps (data + writeIndex + t,
                           _mm_and_ps (v, _mm_and_ps (_mm_cmpge_ps (a, smallest), _mm_cmple_ps (a, largest))));
        }
#endif
        for (; t < first; ++t)
            data[writeIndex + t] = std::abs (x[t]) >= 1.0e-30f && std::abs (x[t]) <= 3.4028235e38f ? x[t] : 0.0f;

        for (t = first; t < count; ++t)
            data[t - first] = std::abs (x[t]) >= 1.0e-30f && std::abs (x[t]) <= 3.4028235e38f ? x[t] : 0.0f;

        writeIndex = (writeIndex + count) & mask;
        filled = std::min (filled + count, length);
    }

    /** Linear read at delay (limited to 1..length - 3; non-finite counts as 1); 0 unless the whole
        delay has been written. */
    [[gnu::always_inline]] float readWhole (float delay) const noexcept
    {
        float d = delay >= 1.0f ? delay : 1.0f; // also takes a NaN to 1

        if (d > maxDelay)
            d = std::isinf (d) ? 1.0f : maxDelay;

        if (d > (float) filled)
            return 0.0f;

        const int i = (int) d;
        const float a = buffer[(size_t) ((writeIndex - i) & mask)];
        const float b = buffer[(size_t) ((writeIndex - i - 1) & mask)];
        return a + (b - a) * (d - (float) i);
    }

    /** readWhole at four delays at once, with the same results. */
    [[gnu::always_inline]] void readWhole4 (const float delays[4], float out[4]) const noexcept
    {
#if ZEL_REVERB_MATH_SSE
        const __m128 one = _mm_set1_ps (1.0f), longest = _mm_set1_ps (maxDelay);
        __m128 d = _mm_loadu_ps (delays);
        const __m128 atLeastOne = _mm_cmpge_ps (d, one); // false for a NaN, as in readWhole
        d = _mm_or_ps (_mm_and_ps (atLeastOne, d), _mm_andnot_ps (atLeastOne, one));
        const __m128 beyond = _mm_cmpgt_ps (d, longest);
        const __m128 infinite = _mm_cmpeq_ps (d, _mm_set1_ps (std::numeric_limits<float>::infinity()));
        const __m128 limited = _mm_or_ps (_mm_and_ps (infinite, one), _mm_andnot_ps (infinite, longest));
        d = _mm_or_ps (_mm_and_ps (beyond, limited), _mm_andnot_ps (beyond, d));
        const __m128 unwritten = _mm_cmpgt_ps (d, _mm_set1_ps ((float) filled));
        const __m128i whole = _mm_cvttps_epi32 (d);
        const __m128 fraction = _mm_sub_ps (d, _mm_cvtepi32_ps (whole));
        alignas (16) int w[4];
        alignas (16) float a[4], b[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (w), whole);

        for (int j = 0; j < 4; ++j)
        {
            a[j] = buffer[(size_t) ((writeIndex - w[j]) & mask)];
            b[j] = buffer[(size_t) ((writeIndex - w[j] - 1) & mask)];
        }

        const __m128 av = _mm_load_ps (a);
        const __m128 r = _mm_add_ps (av, _mm_mul_ps (_mm_sub_ps (_mm_load_ps (b), av), fraction));
        _mm_storeu_ps (out, _mm_andnot_ps (unwritten, r));
#else
        for (int j = 0; j < 4; ++j)
            out[j] = readWhole (delays[j]);
#endif
    }

    static constexpr int aheadLength = 16;

    /** What readWhole (delays[t]) will give t samples from now, for t below count (at most
        aheadLength), read now; false (out undefined) when some read would reach a sample written in
        between, that is when a limited delay's whole part is below count. All aheadLength delays
        must be delays the run could read (those from count on give values that mean nothing); both
        arrays are 16-byte aligned. */
    bool readWholeAhead (const float delays[aheadLength], int count, float out[aheadLength]) const noexcept
    {
        const float* data = buffer.data();
#if ZEL_REVERB_MATH_SSE
        __m128 lo = _mm_load_ps (delays), hi = lo, unordered = _mm_cmpunord_ps (lo, lo);

        for (int t = 4; t < aheadLength; t += 4)
        {
            const __m128 d = _mm_load_ps (delays + t);
            lo = _mm_min_ps (lo, d);
            hi = _mm_max_ps (hi, d);
            unordered = _mm_or_ps (unordered, _mm_cmpunord_ps (d, d));
        }

        lo = _mm_min_ps (lo, _mm_shuffle_ps (lo, lo, _MM_SHUFFLE (1, 0, 3, 2)));
        lo = _mm_min_ss (lo, _mm_shuffle_ps (lo, lo, _MM_SHUFFLE (2, 3, 0, 1)));
        hi = _mm_max_ps (hi, _mm_shuffle_ps (hi, hi, _MM_SHUFFLE (1, 0, 3, 2)));
        hi = _mm_max_ss (hi, _mm_shuffle_ps (hi, hi, _MM_SHUFFLE (2, 3, 0, 1)));
        const float lowest = _mm_cvtss_f32 (lo), highest = _mm_cvtss_f32 (hi);

        // Every delay inside what readWhole leaves as it is: no limits, nothing unwritten.
        if (_mm_movemask_ps (unordered) == 0 && lowest >= (float) count
            && highest <= std::min (maxDelay, (float) filled))
        {
            const int whole = (int) lowest;
            const int start = (writeIndex - whole - 1) & mask; // the older sample of the first read

            if ((int) highest == whole && start + aheadLength <= mask)
            {
                // One whole delay for the run: its samples lie side by side.
                const float* p = data + start;
                const __m128 w = _mm_set1_ps ((float) whole);

                for (int t = 0; t < aheadLength; t += 4)
                {
                    const __m128 a = _mm_loadu_ps (p + t + 1);
                    const __m128 f = _mm_sub_ps (_mm_load_ps (delays + t), w);
                    _mm_store_ps (out + t, _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (p + t), a), f)));
                }
            }
            else
            {
                for (int t = 0; t < aheadLength; ++t)
                {
                    const int i = (int) delays[t];
                    const float a = data[(writeIndex + t - i) & mask];
                    const float b = data[(writeIndex + t - i - 1) & mask];
                    out[t] = a + (b - a) * (delays[t] - (float) i);
                }
            }

            return true;
        }
#endif
        // readWhole's limits, with the line as it will be t samples from now.
        for (int t = 0; t < count; ++t)
        {
            float d = delays[t] >= 1.0f ? delays[t] : 1.0f;

            if (d > maxDelay)
                d = std::isinf (d) ? 1.0f : maxDelay;

            const int i = (int) d;

            if (i < count)
                return false;

            if (d > (float) std::min (filled + t, length))
            {
                out[t] = 0.0f;
                continue;
            }

            const float a = data[(writeIndex + t - i) & mask];
            const float b = data[(writeIndex + t - i - 1) & mask];
            out[t] = a + (b - a) * (d - (float) i);
        }

        return true;
    }

    /** Linear read at a delay of i + f samples already limited to 1..length - 3, for callers that
        know the whole delay has been written. */
    [[gnu::always_inline]] float readKnown (int i, float f) const noexcept
    {
        const float a = buffer[(size_t) ((writeIndex - i) & mask)];
        const float b = buffer[(size_t) ((writeIndex - i - 1) & mask)];
        return a + (b - a) * f;
    }

    /** What readKnown (i, f) will give on each of the next count samples (out[t] t samples from now),
        read now: every sample it needs is already written when i >= count. The interpolation runs
        across the samples. */
    [[gnu::always_inline]] void readKnownAhead (int i, float f, float* out, int count) const noexcept
    {
        const float* data = buffer.data();
        const int start = (writeIndex - i - 1) & mask; // the older sample of the first read

        if (start + count <= mask)
        {
            const float* p = data + start;
            int t = 0;
#if ZEL_REVERB_MATH_SSE
            const __m128 fv = _mm_set1_ps (f);

            for (; t + 4 <= count; t += 4)
            {
                const __m128 a = _mm_loadu_ps (p + t + 1);
                _mm_storeu_ps (out + t, _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (p + t), a), fv)));
            }
#endif
            for (; t < count; ++t)
                out[t] = p[t + 1] + (p[t] - p[t + 1]) * f;
        }
        else
        {
            for (int t = 0; t < count; ++t)
            {
                const float a = data[(start + t + 1) & mask];
                const float b = data[(start + t) & mask];
                out[t] = a + (b - a) * f;
            }
        }
    }

    /** readKnown at N delays at once: the positions and the interpolation run across the reads. */
    template <std::size_t N>
    [[gnu::always_inline]] void readKnownMany (const int whole[N], const float fractions[N],
                                               float out[N]) const noexcept
    {
        alignas (16) int ia[N], ib[N];
        alignas (16) float a[N], b[N];

        for (std::size_t i = 0; i < N; ++i)
        {
            ia[i] = (writeIndex - whole[i]) & mask;
            ib[i] = (writeIndex - whole[i] - 1) & mask;
        }

        const float* data = buffer.data();

        for (std::size_t i = 0; i < N; ++i)
        {
            a[i] = data[ia[i]];
            b[i] = data[ib[i]];
        }

        for (std::size_t i = 0; i < N; ++i)
            out[i] = a[i] + (b[i] - a[i]) * fractions[i];
    }

    /** A delay limited as readWhole limits it. */
    float limitDelay (float delay) const noexcept
    {
        return limitWholeDelay (delay, maxDelay);
    }

    int getSize() const noexcept
    {
        return length;
    }
    int getFilled() const noexcept
    {
        return filled;
    }

private:
    std::vector<float> buffer;
    int mask = 0, writeIndex = 0, filled = 0, length = 0;
    float maxDelay = 1.0f;
};

[[gnu::always_inline]] inline float readWhole (const WholeReadLine& line, float delay) noexcept
{
    return line.readWhole (delay);
}

/** WholeReadLine::readKnownAhead of N taps of one line, turned into rows: rows[t][i] is what tap i
    reads t samples from now. Every whole delay must be at least length; rows must be 16-byte
    aligned. */
template <int N, int length>
void readRowsAhead (const WholeReadLine& line, const int* wholes, const float* fractions,
                    float (*rows)[(std::size_t) N]) noexcept
{
    static_assert (N % 4 == 0 && length % 4 == 0);
    alignas (16) float runs[4][(std::size_t) length];

    for (int i = 0; i < N; i += 4)
    {
        for (int j = 0; j < 4; ++j)
            line.readKnownAhead (wholes[i + j], fractions[i + j], runs[j], length);

#if ZEL_REVERB_MATH_SSE
        for (int t = 0; t < length; t += 4)
        {
            __m128 r0 = _mm_load_ps (runs[0] + t), r1 = _mm_load_ps (runs[1] + t);
            __m128 r2 = _mm_load_ps (runs[2] + t), r3 = _mm_load_ps (runs[3] + t);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_store_ps (rows[t] + i, r0);
            _mm_store_ps (rows[t + 1] + i, r1);
            _mm_store_ps (rows[t + 2] + i, r2);
            _mm_store_ps (rows[t + 3] + i, r3);
        }
#else
        for (int t = 0; t < length; ++t)
            for (int j = 0; j < 4; ++j)
                rows[t][i + j] = runs[j][t];
#endif
    }
}

/** Eight WholeReadLines of one length that are always written and emptied together, stored
    interleaved (one frame of eight samples per time step) with one write index, so a frame is
    written with a few vector operations. Each lane reads as a WholeReadLine of the same size would.

    resize allocates (prepare time only); everything else is real-time safe. Audio thread. */
class WholeReadLineGroup
{
public:
    static constexpr int lanes = 8;

    /** Holds at least size zeros per lane (and at least 4) and is emptied. */
    void resize (int size)
    {
        length = std::max (size, 4);
        int storage = 4;
        while (storage < length)
            storage *= 2;
        buffer.assign ((size_t) storage * lanes, 0.0f);
        mask = storage - 1;
        maxDelay = (float) (length - 3);
        clear();
    }

    void clear() noexcept
    {
        writeIndex = 0;
        filled = 0;
    }

    /** Appends one frame; a non-finite (or denormal-sized) sample is stored as 0. */
    [[gnu::always_inline]] void write (const float x[lanes]) noexcept
    {
        float* frame = buffer.data() + (size_t) writeIndex * lanes;

#if ZEL_REVERB_MATH_SSE
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 largest = _mm_set1_ps (3.4028235e38f), smallest = _mm_set1_ps (1.0e-30f);

        for (int i = 0; i < lanes; i += 4)
        {
            const __m128 v = _mm_loadu_ps (x + i), a = _mm_and_ps (v, absMask);
            _mm_storeu_ps (frame + i,
                           _mm_and_ps (v, _mm_and_ps (_mm_cmpge_ps (a, smallest), _mm_cmple_ps (a, largest))));
        }
#else
        for (int i = 0; i < lanes; ++i)
        {
            const float a = std::abs (x[i]);
            frame[i] = a >= 1.0e-30f && a <= 3.4028235e38f ? x[i] : 0.0f;
        }
#endif

        writeIndex = (writeIndex + 1) & mask;
        filled += filled < length ? 1 : 0;
    }

    /** WholeReadLine::readWhole on one lane. */
    [[gnu::always_inline]] float readWhole (int lane, float delay) const noexcept
    {
        float d = delay >= 1.0f ? delay : 1.0f; // also takes a NaN to 1

        if (d > maxDelay)
            d = std::isinf (d) ? 1.0f : maxDelay;

        if (d > (float) filled)
            return 0.0f;

        return readKnown (lane, (int) d, d - (float) (int) d);
    }

    /** readKnown on every lane at once, each lane's delay given as its frame offset
        (8 whole - lane) and its fraction. */
    [[gnu::always_inline]] void readFrameKnown (const int offsets[lanes], const float fractions[lanes],
                                                float out[lanes]) const noexcept
    {
        const float* data = buffer.data();
        const int frame = writeIndex * lanes;
        const int wrap = (mask + 1) * lanes - 1;

        for (int i = 0; i < lanes; ++i)
        {
            const int ia = (frame - offsets[i]) & wrap;
            const float a = data[ia];
            const float b = data[(ia - lanes) & wrap];
            out[i] = a + (b - a) * fractions[i];
        }
    }

    /** What readKnown (lane, i, f) will give on each of the next count samples, read now into
        out[t * stride] (t samples from now): every sample it needs is already written when
        i >= count. */
    void readLaneAhead (int lane, int i, float f, float* out, int count, int stride) const noexcept
    {
        const float* data = buffer.data() + lane;
        const int start = (writeIndex - i - 1) & mask; // the older sample of the first read

        if (start + count <= mask)
        {
            const float* p = data + (size_t) start * lanes;
            float older = p[0];

            for (int t = 0; t < count; ++t)
            {
                const float a = p[(size_t) (t + 1) * lanes];
                out[t * stride] = a + (older - a) * f;
                older = a;
            }
        }
        else
        {
            for (int t = 0; t < count; ++t)
            {
                const float a = data[(size_t) ((start + t + 1) & mask) * lanes];
                const float b = data[(size_t) ((start + t) & mask) * lanes];
                out[t * stride] = a + (b - a) * f;
            }
        }
    }

    /** readLaneAhead of lanes first..first + 3 at once into rows[t][first + j] (16-byte aligned
        rows of eight), the four lanes' reads side by side with the same operations. */
    void readLanesAhead4 (int first, const int* whole, const float* fractions, float (*rows)[lanes],
                          int count) const noexcept
    {
#if ZEL_REVERB_MATH_SSE
        int start[4];
        bool inside = true;

        for (int j = 0; j < 4; ++j)
        {
            start[j] = (writeIndex - whole[j] - 1) & mask; // the older sample of the first read
            inside = inside && start[j] + count <= mask;
        }

        if (inside)
        {
            const float* p0 = buffer.data() + (size_t) start[0] * lanes + first;
            const float* p1 = buffer.data() + (size_t) start[1] * lanes + first + 1;
            const float* p2 = buffer.data() + (size_t) start[2] * lanes + first + 2;
            const float* p3 = buffer.data() + (size_t) start[3] * lanes + first + 3;
            const __m128 f = _mm_loadu_ps (fractions);
            __m128 older = _mm_setr_ps (p0[0], p1[0], p2[0], p3[0]);

            for (int t = 0; t < count; ++t)
            {
                const size_t at = (size_t) (t + 1) * lanes;
                const __m128 a = _mm_setr_ps (p0[at], p1[at], p2[at], p3[at]);
                _mm_store_ps (rows[t] + first, _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (older, a), f)));
                older = a;
            }

            return;
        }
#endif
        for (int j = 0; j < 4; ++j)
            readLaneAhead (first + j, whole[j], fractions[j], &rows[0][first + j], count, lanes);
    }

    /** readWhole on every lane at once at whole delays of 1 or more, or false (nothing read) when
        some delay is beyond the longest or not yet written. */
    [[gnu::always_inline]] bool readFrameWhole (const int whole[lanes], float out[lanes]) const noexcept
    {
        int longest = whole[0];

        for (int i = 1; i < lanes; ++i)
            longest = std::max (longest, whole[i]);

        if ((float) longest > maxDelay || longest > filled)
            return false;

        const float* data = buffer.data();
        const int frame = writeIndex * lanes;
        const int wrap = (mask + 1) * lanes - 1;

        for (int i = 0; i < lanes; ++i)
            out[i] = data[(frame - whole[i] * lanes + i) & wrap];

        return true;
    }

    /** WholeReadLine::readKnown on one lane. */
    [[gnu::always_inline]] float readKnown (int lane, int i, float f) const noexcept
    {
        const float* data = buffer.data() + lane;
        const float a = data[(size_t) ((writeIndex - i) & mask) * lanes];
        const float b = data[(size_t) ((writeIndex - i - 1) & mask) * lanes];
        return a + (b - a) * f;
    }

    /** A delay limited as readWhole limits it. */
    float limitDelay (float delay) const noexcept
    {
        return limitWholeDelay (delay, maxDelay);
    }

    int getSize() const noexcept
    {
        return length;
    }
    int getFilled() const noexcept
    {
        return filled;
    }

private:
    std::vector<float> buffer;
    int mask = 0, writeIndex = 0, filled = 0, length = 0;
    float maxDelay = 1.0f;
};

/** One lane of a WholeReadLineGroup, read as a WholeReadLine. */
struct GroupLane
{
    const WholeReadLineGroup& group;
    int lane;
};

[[gnu::always_inline]] inline float readWhole (const GroupLane& line, float delay) noexcept
{
    return line.group.readWhole (line.lane, delay);
}

/** One Schroeder allpass on the line: gain limited to +-0.82; below 1e-6 the input passes and the
    line is left alone. */
[[gnu::always_inline]] inline float processAllpass (WholeReadLine& line, float x, float delay, float gain) noexcept
{
    const float g = gain >= -0.82f ? (gain <= 0.82f ? gain : 0.82f) : (gain < -0.82f ? -0.82f : 0.0f);

    if (std::abs (g) <= 1.0e-6f)
        return std::isfinite (x) ? x : 0.0f;

    const float d = line.readWhole (delay);
    const float y = d - g * x;
    line.write (x + g * y);
    return std::isfinite (y) ? y : 0.0f;
}

/** First-order allpass-interpolated read in double precision whose integer read is readWhole;
    state is the caller's. Line is a WholeReadLine or a GroupLane. */
template <typename Line>
[[gnu::always_inline]] inline float readAllpassWhole (const Line& line, double& state, float delay) noexcept
{
    const double d = std::isfinite (delay) ? std::max ((double) delay, 1.0) : 1.0;
    const double i = std::floor (d);
    const double f = d - i;
    const double k = (1.0 - f) / (1.0 + f);
    const double s = 2.0 * std::sqrt (f) / (1.0 + f);
    const double e = readWhole (line, (float) i);
    const double y = s * state + k * e;
    state = s * e - k * state;

    if (! std::isfinite (state))
        state = 0.0;

    return std::isfinite (y) ? (float) y : 0.0f;
}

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
    template <typename Line> [[gnu::always_inline]] float read (const Line& line, float length, float offset) noexcept
    {
        return crossfading ? readCrossfading (line, offset) : readWhole (line, length + offset);
    }

    template <typename Line> float readCrossfading (const Line& line, float offset) noexcept
    {
        const float t = std::clamp (position, 0.0f, 1.0f);
        const float r1 = readWhole (line, lengthA + offset);
        const float r2 = readWhole (line, lengthB + offset);
        advance();
        const float y = r1 + (r2 - r1) * (3.0f - 2.0f * t) * t * t;
        return std::isfinite (y) ? y : 0.0f;
    }

    void advance() noexcept;
};

/** Eight allpasses (one chain) whose lengths change without a click: per lane, the idle line is
    prefilled at the new length, then the two outputs are crossfaded with equal power over 120 ms.
    Each lane's two lines are lanes of two interleaved buffers that share one write index, so a
    settled chain reads eight lanes and writes them with a few vector stores. A lane's idle line is
    written as well while it is idle; it is always emptied before it is read again.

    Every lane is written on every sample; a gain of 1e-6 or less passes the input (the reverb's
    chains are off rather than that quiet). resize allocates (prepare time
    only); everything else is real-time safe. Audio thread. */
class SwitchingAllpassLanes
{
public:
    static constexpr int lanes = 8;

    /** Holds at least size zeros per line (and at least 4); every lane is cleared at length 1. */
    void resize (int size);

    /** Empties both lines of a lane and settles it at length (non-finite: 1; at least 1). */
    void clear (int lane, float length) noexcept;

    /** Moves a lane to a new length (non-finite: its current one) through a prefill and crossfade;
        a step of 2 samples or 0.25 % or less is ignored; during a change the newest request waits. */
    void requestLength (int lane, float length, double fs) noexcept;

    float getCurrentLength (int lane) const noexcept { return currentLength[lane]; }

    /** One sample through the eight allpasses, x in place; gains[i] is lane i's gain. */
    void process (float x[lanes], const float gains[lanes], double fs) noexcept
    {
#if ZEL_REVERB_MATH_SSE
        if (busyLanes == 0 && written >= readyAt && (aheadPosition < aheadLength || canReadAhead))
        {
            processSettledAhead (x, gains);
            return;
        }
#endif
        alignas (16) float g[lanes], d[lanes], y[lanes], w[lanes];

        for (int i = 0; i < lanes; ++i)
            g[i] = std::min (std::max (gains[i], -0.82f), 0.82f); // the chains' gains are finite

        if (busyLanes == 0 && written >= readyAt)
        {
            // Every lane's active line holds its whole delay: read without per-lane checks, a run
            // of samples ahead when every lane is at least that long.
            if (aheadPosition == aheadLength && canReadAhead)
                readAhead();

            if (aheadPosition < aheadLength)
            {
                std::copy (ahead[aheadPosition], ahead[aheadPosition] + lanes, d);
                ++aheadPosition;
            }
            else
            {
                for (int i = 0; i < lanes; ++i)
                    d[i] = readKnown (activeSecond[i] ? 1 : 0, i, currentWhole[i], currentFraction[i]);
            }
        }
        else
        {
            aheadPosition = aheadLength;

            for (int i = 0; i < lanes; ++i)
                d[i] = readActive (i);
        }

        for (int i = 0; i < lanes; ++i)
        {
            // A gain too small to matter passes the input.
            y[i] = std::abs (g[i]) <= 1.0e-6f ? x[i] : d[i] - g[i] * x[i];
            w[i] = sanitise (x[i] + g[i] * y[i]);
        }

        if (busyLanes == 0)
        {
            // Settled: each lane's write goes to both its lines (the idle one is not read).
            float* frame0 = buffers[0].data() + (size_t) writeIndex * lanes;
            float* frame1 = buffers[1].data() + (size_t) writeIndex * lanes;

            for (int i = 0; i < lanes; ++i)
            {
                frame0[i] = w[i];
                frame1[i] = w[i];
                x[i] = flushNonFinite (y[i]);
            }

            advanceWrite();
            return;
        }

        processBusy (x, g, y, w, fs);
    }

private:
    static float sanitise (float x) noexcept
    {
        return std::abs (x) >= 1.0e-30f && std::abs (x) <= 3.4028235e38f ? x : 0.0f;
    }

#if ZEL_REVERB_MATH_SSE
    /** The settled sample from the reads ahead, four lanes at a time: the same operations as the
        scalar form, so the same bits. */
    [[gnu::always_inline]] void processSettledAhead (float x[lanes], const float gains[lanes]) noexcept
    {
        if (aheadPosition == aheadLength)
            readAhead();

        const float* d = ahead[aheadPosition++];
        float* frame0 = buffers[0].data() + (size_t) writeIndex * lanes;
        float* frame1 = buffers[1].data() + (size_t) writeIndex * lanes;
        const __m128 lowest = _mm_set1_ps (-0.82f), highest = _mm_set1_ps (0.82f), tiny = _mm_set1_ps (1.0e-6f);
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 largest = _mm_set1_ps (3.4028235e38f), smallest = _mm_set1_ps (1.0e-30f);

        for (int q = 0; q < lanes; q += 4)
        {
            // max (lowest, v) and min (highest, v) keep v where std::max / std::min would.
            const __m128 g = _mm_min_ps (highest, _mm_max_ps (lowest, _mm_loadu_ps (gains + q)));
            const __m128 xv = _mm_loadu_ps (x + q);
            const __m128 passes = _mm_cmple_ps (_mm_and_ps (g, absMask), tiny);
            const __m128 through = _mm_sub_ps (_mm_load_ps (d + q), _mm_mul_ps (g, xv));
            const __m128 y = _mm_or_ps (_mm_and_ps (passes, xv), _mm_andnot_ps (passes, through));
            const __m128 w = _mm_add_ps (xv, _mm_mul_ps (g, y));
            const __m128 wa = _mm_and_ps (w, absMask);
            const __m128 kept = _mm_and_ps (w, _mm_and_ps (_mm_cmpge_ps (wa, smallest), _mm_cmple_ps (wa, largest)));
            _mm_storeu_ps (frame0 + q, kept);
            _mm_storeu_ps (frame1 + q, kept);
            _mm_storeu_ps (x + q, _mm_and_ps (y, _mm_cmple_ps (_mm_and_ps (y, absMask), largest)));
        }

        advanceWrite();
    }
#endif

    /** readWhole on one lane of one buffer. */
    float readLane (int buffer, int lane, float delay) const noexcept
    {
        const float dl = limitWholeDelay (delay, maxDelay);

        if (dl > (float) filled (buffer, lane))
            return 0.0f;

        const int i = (int) dl;
        return readKnown (buffer, lane, i, dl - (float) i);
    }

    float readKnown (int buffer, int lane, int i, float f) const noexcept
    {
        const float* data = buffers[buffer].data() + lane;
        const float a = data[(size_t) ((writeIndex - i) & mask) * lanes];
        const float b = data[(size_t) ((writeIndex - i - 1) & mask) * lanes];
        return a + (b - a) * f;
    }

    float readActive (int lane) const noexcept
    {
        const int b = activeSecond[lane] ? 1 : 0;
        return filled (b, lane) >= currentNeeded[lane] ? readKnown (b, lane, currentWhole[lane], currentFraction[lane])
                                                       : readLane (b, lane, currentLength[lane]);
    }

    void advanceWrite() noexcept
    {
        writeIndex = (writeIndex + 1) & mask;
        ++written;
    }

    /** Samples written into a line since it was emptied, at most the line's length. */
    int filled (int buffer, int lane) const noexcept
    {
        const std::int64_t n = written - emptiedAt[buffer][lane];
        return n < length ? (int) n : length;
    }

    void empty (int buffer, int lane) noexcept
    {
        emptiedAt[buffer][lane] = written;
    }

    void splitCurrentLength (int lane) noexcept;
    /** Works out readyAt after a lane's length, active line or emptying changed. */
    void updateSettledReads() noexcept;
    void startChange (int lane, float length, double fs) noexcept;
    /** The sample when some lane is prefilling or crossfading. */
    void processBusy (float x[lanes], const float g[lanes], const float y[lanes], const float w[lanes],
                      double fs) noexcept;

    std::vector<float> buffers[2];
    int mask = 0, writeIndex = 0, length = 4;
    float maxDelay = 1.0f;
    /** Samples written so far, and the count when each line was last emptied. */
    std::int64_t written = 0, emptiedAt[2][lanes] {};
    /** The count from which every lane's active line holds its current whole delay. */
    std::int64_t readyAt = 0;
    float currentLength[lanes] {}, targetLength[lanes] {}, pendingLength[lanes] {};
    int currentWhole[lanes] {}, currentNeeded[lanes] {};
    float currentFraction[lanes] {};
    float position[lanes] {}, step[lanes] {};
    int prefill[lanes] {};
    bool activeSecond[lanes] {};
    /** Per lane: 0 idle, 1 prefill, 2 crossfade. */
    int state[lanes] {};
    bool pending[lanes] {};
    /** Lanes whose state is not 0. */
    int busyLanes = 0;

    /** While settled: the active lines' reads of the next run of samples, read in one go when
        every lane is at least a run long. aheadPosition is the next row; a full count means none
        is ready. */
    static constexpr int aheadLength = 16;
    void readAhead() noexcept;
    alignas (16) float ahead[aheadLength][lanes] {};
    int aheadPosition = aheadLength;
    bool canReadAhead = false;
};

/** Two rotating phasors and a smoothed random value: a modulation source without a sine call per
    sample (the rate is looked at every 64 samples, or at once on a large change, and the rotation
    steps recomputed when it has moved; the phasors are renormalised every 2048 samples). */
class RotatingLfo
{
public:
    void setup (double fs, float startAngle, float ratioA, float ratioB, std::uint32_t seed) noexcept;
    [[gnu::always_inline]] float next (float rateHz, double fs) noexcept
    {
        float y;
        nextRun (rateHz, fs, &y, 1);
        return y;
    }

    /** next on each of count samples, into out; the phasors and the random value stay in
        registers between the rare steps. */
    [[gnu::always_inline]] void nextRun (float rateHz, double fs, float* out, int count) noexcept
    {
        const float rate = std::isfinite (rateHz) ? std::clamp (rateHz, 0.0f, 20.0f) : 0.1f;
        float sA = sinA, cA = cosA, sB = sinB, cB = cosB, value = randomValue;

        const auto rotate = [] (float& s, float& c, float ds, float dc)
        {
            const float ns = s * dc + c * ds;
            const float nc = c * dc - s * ds;
            s = std::isfinite (ns) ? ns : 0.0f;
            c = std::isfinite (nc) ? nc : 1.0f;
        };

        for (int t = 0; t < count; ++t)
        {
            if (--rateCountdown <= 0 || std::abs (rate - lastRate) > 0.002f)
                updateSteps (rate, fs);

            rotate (sA, cA, stepSinA, stepCosA);
            rotate (sB, cB, stepSinB, stepCosB);

            if (--renormCountdown <= 0)
            {
                renormCountdown = 2048;
                normalise (sA, cA);
                normalise (sB, cB);
            }

            if (--randomCount <= 0)
                newRandomTarget (fs);

            const float r = value + (randomTarget - value) * smoothing;
            value = std::isfinite (r) ? r : 0.0f;
            const float y = 0.72f * sA + 0.2f * sB + 0.08f * value;
            out[t] = std::isfinite (y) ? y : 0.0f;
        }

        sinA = sA;
        cosA = cA;
        sinB = sB;
        cosB = cB;
        randomValue = value;
    }

private:
    // The rare parts of next: new rotation steps and a new random target.
    void updateSteps (float rate, double fs) noexcept;
    void newRandomTarget (double fs) noexcept;

public:
    static std::uint32_t xorshift (std::uint32_t x) noexcept
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }

    /** Samples until the next random target, from a generator state. */
    static int randomCountdown (std::uint32_t x, double fs) noexcept;

    /** Puts a phasor back on the unit circle, or back to its start if it has collapsed. */
    static void normalise (float& s, float& c) noexcept;

private:
    float sinA = 0.0f, cosA = 1.0f, sinB = 0.0f, cosB = 1.0f;
    float stepSinA = 0.0f, stepCosA = 1.0f, stepSinB = 0.0f, stepCosB = 1.0f;
    float randomValue = 0.0f, randomTarget = 0.0f;
    float ratioA = 1.0f, ratioB = 1.0f, smoothing = 0.0f;
    float lastRate = -1.0f;
    double lastFs = 0.0;
    int rateCountdown = 0, renormCountdown = 2048, randomCount = 1;
    std::uint32_t generator = 0x12345678u;
};

/** Eight RotatingLfos that are set up together and always run at one rate, kept lane by lane in
    arrays so each step runs across the lanes at once; lane i gives exactly what a RotatingLfo set up
    with the same values would. Audio thread. */
class RotatingLfoBank
{
public:
    static constexpr int lanes = 8;

    /** Sets up one lane; all lanes must be set up together, before the next call to next. */
    void setup (int lane, double fs, float startAngle, float ratioA, float ratioB, std::uint32_t seed) noexcept;

    /** Advances every lane at one rate; out[i] is lane i's value. */
    void next (float rateHz, double fs, float out[lanes]) noexcept
    {
        const float rate = std::isfinite (rateHz) ? std::clamp (rateHz, 0.0f, 20.0f) : 0.1f;

        if (--rateCountdown <= 0 || std::abs (rate - lastRate) > 0.002f)
            updateSteps (rate, fs);

#if ZEL_REVERB_MATH_SSE
        // The same operations as the scalar form below, four lanes at a time.
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 largest = _mm_set1_ps (3.4028235e38f), one = _mm_set1_ps (1.0f);
        const auto cosineOrOne = [&] (__m128 v)
        {
            const __m128 finite = _mm_cmple_ps (_mm_and_ps (v, absMask), largest);
            return _mm_or_ps (_mm_and_ps (finite, v), _mm_andnot_ps (finite, one));
        };

        for (int i = 0; i < lanes; i += 4)
        {
            const __m128 sA = _mm_load_ps (sinA + i), cA = _mm_load_ps (cosA + i);
            const __m128 sB = _mm_load_ps (sinB + i), cB = _mm_load_ps (cosB + i);
            const __m128 dsA = _mm_load_ps (stepSinA + i), dcA = _mm_load_ps (stepCosA + i);
            const __m128 dsB = _mm_load_ps (stepSinB + i), dcB = _mm_load_ps (stepCosB + i);
            _mm_store_ps (sinA + i, flushNonFinite4 (_mm_add_ps (_mm_mul_ps (sA, dcA), _mm_mul_ps (cA, dsA))));
            _mm_store_ps (cosA + i, cosineOrOne (_mm_sub_ps (_mm_mul_ps (cA, dcA), _mm_mul_ps (sA, dsA))));
            _mm_store_ps (sinB + i, flushNonFinite4 (_mm_add_ps (_mm_mul_ps (sB, dcB), _mm_mul_ps (cB, dsB))));
            _mm_store_ps (cosB + i, cosineOrOne (_mm_sub_ps (_mm_mul_ps (cB, dcB), _mm_mul_ps (sB, dsB))));
        }
#else
        for (int i = 0; i < lanes; ++i)
        {
            const float nsA = sinA[i] * stepCosA[i] + cosA[i] * stepSinA[i];
            const float ncA = cosA[i] * stepCosA[i] - sinA[i] * stepSinA[i];
            const float nsB = sinB[i] * stepCosB[i] + cosB[i] * stepSinB[i];
            const float ncB = cosB[i] * stepCosB[i] - sinB[i] * stepSinB[i];
            sinA[i] = flushNonFinite (nsA);
            cosA[i] = std::abs (ncA) <= 3.4028235e38f ? ncA : 1.0f;
            sinB[i] = flushNonFinite (nsB);
            cosB[i] = std::abs (ncB) <= 3.4028235e38f ? ncB : 1.0f;
        }
#endif

        if (--renormCountdown <= 0)
            renormalise();

        if (--untilRandom <= 0)
            newRandomTargets (fs);

#if ZEL_REVERB_MATH_SSE
        for (int i = 0; i < lanes; i += 4)
        {
            const __m128 v = _mm_load_ps (randomValue + i);
            const __m128 r = flushNonFinite4 (_mm_add_ps (
                v, _mm_mul_ps (_mm_sub_ps (_mm_load_ps (randomTarget + i), v), _mm_load_ps (smoothing + i))));
            _mm_store_ps (randomValue + i, r);
            const __m128 y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.72f), _mm_load_ps (sinA + i)),
                                                     _mm_mul_ps (_mm_set1_ps (0.2f), _mm_load_ps (sinB + i))),
                                         _mm_mul_ps (_mm_set1_ps (0.08f), r));
            _mm_storeu_ps (out + i, flushNonFinite4 (y));
        }
#else
        for (int i = 0; i < lanes; ++i)
        {
            randomValue[i] = flushNonFinite (randomValue[i] + (randomTarget[i] - randomValue[i]) * smoothing[i]);
            out[i] = flushNonFinite (0.72f * sinA[i] + 0.2f * sinB[i] + 0.08f * randomValue[i]);
        }
#endif
    }

private:
    void updateSteps (float rate, double fs) noexcept;
    void renormalise() noexcept;
    /** New targets for the lanes whose countdown has run out. */
    void newRandomTargets (double fs) noexcept;

    alignas (16) float sinA[lanes] {}, cosA[lanes] {}, sinB[lanes] {}, cosB[lanes] {};
    alignas (16) float stepSinA[lanes] {}, stepCosA[lanes] {}, stepSinB[lanes] {}, stepCosB[lanes] {};
    alignas (16) float randomValue[lanes] {}, randomTarget[lanes] {}, smoothing[lanes] {};
    float ratioA[lanes] {}, ratioB[lanes] {};
    /** Samples until each lane's next random target, as of when untilRandom was untilRandomFrom:
        the lanes count down together, so they are brought up to date only when one is due. */
    alignas (16) int randomCount[lanes] {};
    std::uint32_t generator[lanes] {};
    float lastRate = -1.0f;
    double lastFs = 0.0;
    int rateCountdown = 0, renormCountdown = 2048, untilRandom = 1, untilRandomFrom = 1;
};

/** x below |y| = 1 of y = (2.5 drive + 1) x bent by y - y^3 / 3, mixed in by 4 drive. */
inline float cubicSoftClip (float x, float drive) noexcept
{
    if (! (drive > 0.0f))
        return x;

    const float k = 2.5f * drive + 1.0f;
    const float y = k * x;
    const float c = y > 1.0f ? 2.0f / 3.0f : (y < -1.0f ? -2.0f / 3.0f : y - y * y * y / 3.0f);
    return x + (c / k - x) * std::min (4.0f * drive, 1.0f);
}

#if ZEL_REVERB_MATH_SSE
/** cubicSoftClip on four lanes, each in its order of operations, so every lane gives its bits. */
[[gnu::always_inline]] inline __m128 cubicSoftClip4 (__m128 x, float drive) noexcept
{
    if (! (drive > 0.0f))
        return x;

    const __m128 k = _mm_set1_ps (2.5f * drive + 1.0f), mix = _mm_set1_ps (std::min (4.0f * drive, 1.0f));
    const __m128 y = _mm_mul_ps (k, x);
    const __m128 cubic = _mm_sub_ps (y, _mm_div_ps (_mm_mul_ps (_mm_mul_ps (y, y), y), _mm_set1_ps (3.0f)));
    const __m128 above = _mm_cmpgt_ps (y, _mm_set1_ps (1.0f)), below = _mm_cmplt_ps (y, _mm_set1_ps (-1.0f));
    __m128 c = _mm_or_ps (_mm_and_ps (below, _mm_set1_ps (-2.0f / 3.0f)), _mm_andnot_ps (below, cubic));
    c = _mm_or_ps (_mm_and_ps (above, _mm_set1_ps (2.0f / 3.0f)), _mm_andnot_ps (above, c));
    return _mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (_mm_div_ps (c, k), x), mix));
}
#endif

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
