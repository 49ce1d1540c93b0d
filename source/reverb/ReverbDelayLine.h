#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zel
{
/** A float ring buffer with linear, Catmull-Rom and allpass-interpolated reads at fractional
    delays. It remembers how much has been written since it was emptied, and reads beyond that give
    0, so emptying is O(1) and never touches the old samples.

    The reads and the write are defined here so that the loops of the reverb algorithms inline
    them: they run several times per line per sample.

    resize allocates (prepare time only); everything else is real-time safe. Audio thread. */
class ReverbDelayLine
{
public:
    /** Holds size zeros and is emptied. */
    void resize (int newSize);

    /** Forgets everything written: every read gives 0 until new samples arrive. */
    void clear() noexcept
    {
        writeIndex = 0;
        filled = 0;
    }

    /** Appends one sample; a non-finite sample is stored as 0. */
    [[gnu::always_inline]] void write (float x) noexcept { writeStorable (storable (x)); }

    /** What write stores for x: x itself, or 0 for a non-finite or denormal-sized value. Non-finite
        and denormal-sized values never enter the line, so a tail ends in exact zeros. */
    [[gnu::always_inline]] static float storable (float x) noexcept
    {
        const float magnitude = std::abs (x);
        return magnitude >= 1.0e-30f && magnitude <= std::numeric_limits<float>::max() ? x : 0.0f;
    }

    /** write for a value that storable has already passed: callers that work out many values
        together check them in one loop. */
    [[gnu::always_inline]] void writeStorable (float x) noexcept
    {
        if (size == 0)
            return;

        buffer[(size_t) writeIndex] = x;

        if (++writeIndex >= size)
            writeIndex = 0;

        if (filled < size)
            ++filled;
    }

    /** The sample written n samples ago (n = 1 is the newest), or 0 when n is not in 1..filled. */
    float tap (int n) const noexcept
    {
        if (n < 1 || n > filled)
            return 0.0f;

        int index = writeIndex - n;

        if (index < 0)
            index += size;

        return buffer[(size_t) index];
    }

    /** Linear read, delay limited to 1..size - 3. */
    [[gnu::always_inline]] float readLinear (float delay) const noexcept
    {
        if (size == 0)
            return 0.0f;

        const float d = std::isfinite (delay) ? std::clamp (delay, 1.0f, longestLinear) : 1.0f;
        // d >= 1, so truncation is the floor.
        const int i = (int) d;
        float a, b;
        int index = writeIndex - i;

        if (i + 1 <= filled && index >= 1)
        {
            // Both samples written and no wrap between them: the common case.
            a = buffer[(size_t) index];
            b = buffer[(size_t) index - 1];
        }
        else
        {
            a = tap (i);
            b = tap (i + 1);
        }

        const float y = a + (b - a) * (d - (float) i);
        return std::isfinite (y) ? y : 0.0f;
    }

    /** A Catmull-Rom read position: whole samples back and the fraction towards the next older. */
    struct CubicTap
    {
        int whole = 2;
        float fraction = 0.0f;
    };

    /** Where readCubic (delay) reads, for readers that keep a length for many samples. */
    [[gnu::always_inline]] CubicTap cubicTap (float delay) const noexcept
    {
        const float d = std::isfinite (delay) ? std::clamp (delay, 2.0f, longestCubic) : 2.0f;
        // d >= 2, so truncation is the floor.
        const int i = (int) d;
        return { i, d - (float) i };
    }

    /** Catmull-Rom read, delay limited to 2..size - 4; exact at integer delays. */
    [[gnu::always_inline]] float readCubic (float delay) const noexcept
    {
        if (size == 0)
            return 0.0f;

        return readCubic (cubicTap (delay));
    }

    /** Catmull-Rom read at a position from cubicTap on this line. */
    [[gnu::always_inline]] float readCubic (CubicTap at) const noexcept
    {
        if (size == 0)
            return 0.0f;

        float p0, p1, p2, p3;
        cubicPoints (at, p0, p1, p2, p3);
        const float y = catmullRom (p0, p1, p2, p3, at.fraction);
        return std::isfinite (y) ? y : 0.0f;
    }

    /** The four samples a Catmull-Rom read at a position from cubicTap interpolates between. */
    [[gnu::always_inline]] void cubicPoints (CubicTap at, float& p0, float& p1, float& p2, float& p3) const noexcept
    {
        const int i = at.whole;
        const int index = writeIndex - (i - 1);

        if (i + 2 <= filled && index >= 3)
        {
            // All four samples written and no wrap among them: the common case.
            p0 = buffer[(size_t) index];
            p1 = buffer[(size_t) index - 1];
            p2 = buffer[(size_t) index - 2];
            p3 = buffer[(size_t) index - 3];
        }
        else if (i + 2 <= filled)
        {
            // All written, but the four straddle the start of the buffer (index - 3 >= -size here).
            const auto wrapped = [this] (int k) noexcept { return buffer[(size_t) (k < 0 ? k + size : k)]; };
            p0 = wrapped (index);
            p1 = wrapped (index - 1);
            p2 = wrapped (index - 2);
            p3 = wrapped (index - 3);
        }
        else
        {
            p0 = tap (i - 1);
            p1 = tap (i);
            p2 = tap (i + 1);
            p3 = tap (i + 2);
        }
    }

    /** Whether readCubicRun (at, ..., count) may run: every sample the count reads take was written
        before the first of them, and all are still in the line. */
    [[gnu::always_inline]] bool canReadCubicRun (CubicTap at, int count) const noexcept
    {
        return size > 0 && count < at.whole && at.whole + 2 <= filled;
    }

    /** readCubic (at) for count reads in a row, read n taken after n more writes, into out; only
        where canReadCubicRun (at, count) holds. The reads come before the writes. */
    [[gnu::always_inline]] void readCubicRun (CubicTap at, float* out, int count) const noexcept
    {
        // Read n takes the four samples from start + n back; none of them is newer than the run.
        const int start = writeIndex - (at.whole - 1);
        const float t = at.fraction;

        if (start >= 3)
        {
            const float* p = buffer.data() + start;

            for (int n = 0; n < count; ++n)
            {
                const float y = catmullRom (p[n], p[n - 1], p[n - 2], p[n - 3], t);
                out[n] = std::isfinite (y) ? y : 0.0f;
            }

            return;
        }

        // Some of the four straddle the start of the buffer (start - 3 >= -size here).
        const auto wrapped = [this] (int k) noexcept { return buffer[(size_t) (k < 0 ? k + size : k)]; };

        for (int n = 0; n < count; ++n)
        {
            const int k = start + n;
            const float y = catmullRom (wrapped (k), wrapped (k - 1), wrapped (k - 2), wrapped (k - 3), t);
            out[n] = std::isfinite (y) ? y : 0.0f;
        }
    }

    /** writeStorable for count values in a row. */
    [[gnu::always_inline]] void writeStorableRun (const float* x, int count) noexcept
    {
        for (int n = 0; n < count; ++n)
            writeStorable (x[n]);
    }

    /** write (x[n]) for n in 0..count, in order: up to the line's end and from its start, each part
        as one loop the compiler vectorises. */
    void writeRun (const float* x, int count) noexcept
    {
        if (size == 0 || count <= 0)
            return;

        for (int n = 0; n < count;)
        {
            const int run = std::min (count - n, size - writeIndex);
            float* to = buffer.data() + writeIndex;

            for (int k = 0; k < run; ++k)
                to[k] = storable (x[n + k]);

            writeIndex = writeIndex + run >= size ? 0 : writeIndex + run;
            n += run;
        }

        filled = std::min (filled + count, size);
    }

    /** The Catmull-Rom curve through p1 (t = 0) and p2 (t = 1). */
    [[gnu::always_inline]] static float catmullRom (float p0, float p1, float p2, float p3, float t) noexcept
    {
        return p1
            + t
            * (0.5f * (p2 - p0)
               + t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
    }

    /** First-order allpass fractional read in double precision; state is the caller's, one per tap. */
    float readAllpassInterpolated (double& state, float delay) const noexcept;

    int getSize() const noexcept { return size; }
    int getFilled() const noexcept { return filled; }
    int getWriteIndex() const noexcept { return writeIndex; }

private:
    std::vector<float> buffer;
    /** The buffer's size, and the longest delays the two reads take; set by resize. */
    int size = 0;
    float longestLinear = 1.0f, longestCubic = 2.0f;
    int writeIndex = 0;
    int filled = 0;
};
} // namespace zel
