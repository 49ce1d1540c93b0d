#pragma once

#include <vector>

namespace zel
{
/** A float ring buffer with linear, Catmull-Rom and allpass-interpolated reads at fractional
    delays. It remembers how much has been written since it was emptied, and reads beyond that give
    0, so emptying is O(1) and never touches the old samples.

    resize allocates (prepare time only); everything else is real-time safe. Audio thread. */
class ReverbDelayLine
{
public:
    /** Holds size zeros and is emptied. */
    void resize (int size);

    /** Forgets everything written: every read gives 0 until new samples arrive. */
    void clear() noexcept
    {
        writeIndex = 0;
        filled = 0;
    }

    /** Appends one sample; a non-finite sample is stored as 0. */
    void write (float x) noexcept;

    /** The sample written n samples ago (n = 1 is the newest), or 0 when n is not in 1..filled. */
    float tap (int n) const noexcept;

    /** Linear read, delay limited to 1..size - 3. */
    float readLinear (float delay) const noexcept;

    /** Catmull-Rom read, delay limited to 2..size - 4; exact at integer delays. */
    float readCubic (float delay) const noexcept;

    /** First-order allpass fractional read in double precision; state is the caller's, one per tap. */
    float readAllpassInterpolated (double& state, float delay) const noexcept;

    int getSize() const noexcept { return (int) buffer.size(); }
    int getFilled() const noexcept { return filled; }
    int getWriteIndex() const noexcept { return writeIndex; }

private:
    std::vector<float> buffer;
    int writeIndex = 0;
    int filled = 0;
};
} // namespace zel
