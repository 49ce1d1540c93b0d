#include "reverb/FdnDelayLine.h"

#include "dsp/DspMath.h"

#include <algorithm>

namespace zel
{
namespace
{
constexpr float flushFloor = 1.0e-30f;
}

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
    std::fill (buffer.begin(), buffer.end(), 0.0f);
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

float FdnDelayLine::tap (int samples, float input) const noexcept
{
    if (samples < 1 || buffer.empty())
        return input;

    int position = writePosition - samples;

    if (position < 0)
        position += (int) buffer.size();

    return buffer[(size_t) position];
}

float FdnDelayLine::read (float input) const noexcept
{
    const float current = tap (delay, input);

    if (countdown <= 0)
        return current;

    const float old = tap (previousDelay, input);
    const float d = 1.0f - (float) countdown / (float) length;
    return old + (current - old) * smoothstep (d);
}

void FdnDelayLine::write (float x) noexcept
{
    if (! buffer.empty())
    {
        buffer[(size_t) writePosition] = flushToZero (x, flushFloor);

        if (++writePosition >= (int) buffer.size())
            writePosition = 0;
    }

    if (countdown > 0)
        --countdown;
}

float FdnDelayLine::process (float x) noexcept
{
    x = flushToZero (x, flushFloor);
    const float y = read (x);
    write (x);
    return y;
}
} // namespace zel
