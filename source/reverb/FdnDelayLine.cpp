#include "reverb/FdnDelayLine.h"

#include "dsp/DspMath.h"

#include <algorithm>

namespace zel
{
void FdnDelayLine::setSize (int numSamples)
{
    const auto wanted = (size_t) std::max (2, numSamples);

    if (buffer.size() != wanted)
        std::vector<float> (wanted, 0.0f).swap (buffer); // never keep a larger block from an earlier rate

    delay = 1;
    previousDelay = 1;
    clear();
}

void FdnDelayLine::clear() noexcept
{
    clearMemory (0, getSize());
    restart();
}

void FdnDelayLine::clearMemory (int first, int last) noexcept
{
    const int begin = std::clamp (first, 0, getSize()), end = std::clamp (last, begin, getSize());
    std::fill (buffer.begin() + begin, buffer.begin() + end, 0.0f);
}

void FdnDelayLine::restart() noexcept
{
    writePosition = 0;
    countdown = 0;
}

int FdnDelayLine::clampDelay (int samples) const noexcept
{
    if (buffer.empty())
        return 1;

    return std::clamp (samples, 0, (int) buffer.size() - 1);
}

void FdnDelayLine::setDelay (int samples) noexcept
{
    delay = clampDelay (samples);
    previousDelay = delay;
    countdown = 0;
}

void FdnDelayLine::glideToDelay (int samples, int crossfadeSamples) noexcept
{
    const int target = clampDelay (samples);

    if (target == delay)
        return;

    previousDelay = delay;
    delay = target;
    length = std::max (1, crossfadeSamples);
    countdown = length;
}

} // namespace zel
