/*
 * Implements FdnDelayLine's sizing, clearing, delay jumps and glides, and the bookkeeping that
 * write calls while the line is unsettled. Each call recomputes settled from the crossfade
 * countdown and the written count, which is what lets write skip advanceSlowState.
 */
#include "reverb/FdnDelayLine.h"

#include "dsp/DspMath.h"

#include <algorithm>

namespace zel
{
void FdnDelayLine::setSize (int numSamples)
{
    // A request below 2 gives 2.
    const auto wanted = (size_t) std::max (2, numSamples);

    if (buffer.size() != wanted)
        std::vector<float> (wanted, 0.0f).swap (buffer); // never keep a larger block from an earlier rate
    else
        std::fill (buffer.begin(), buffer.end(), 0.0f);

    delay = 1;
    previousDelay = 1;
    clear();

    // Zeroes read as zeroes: nothing to count.
    written = getSize() - 1;
    settled = true;
}

void FdnDelayLine::clear() noexcept
{
    writePosition = 0;
    countdown = 0;
    written = 0;
    settled = getSize() <= 1;
}

void FdnDelayLine::advanceSlowState() noexcept
{
    if (countdown > 0)
        --countdown;

    const int longest = getSize() - 1;

    if (written < longest)
        ++written;

    // Size 5 settles after four writes since the clear, once any crossfade is done.
    settled = countdown == 0 && written >= longest;
}

int FdnDelayLine::clampDelay (int samples) const noexcept
{
    if (buffer.empty())
        return 1;

    // With 100 samples, delays run 0..99; -3 becomes 0.
    return std::clamp (samples, 0, (int) buffer.size() - 1);
}

void FdnDelayLine::setDelay (int samples) noexcept
{
    delay = clampDelay (samples);
    previousDelay = delay;
    countdown = 0;
    // A jump ends any crossfade, so only the fill decides settled.
    settled = written >= getSize() - 1;
}

void FdnDelayLine::glideToDelay (int samples, int crossfadeSamples) noexcept
{
    const int target = clampDelay (samples);

    // The same target returns without restarting a running crossfade.
    if (target == delay)
        return;

    previousDelay = delay;
    delay = target;
    // At least 1, so read never divides by zero.
    length = std::max (1, crossfadeSamples);
    countdown = length;
    settled = false;
}

} // namespace zel
