#include "reverb/DiffuserAllpass.h"

#include <algorithm>

namespace zel
{
void DiffuserAllpass::setSize (int numSamples)
{
    const auto wanted = (size_t) std::max (2, numSamples);

    if (buffer.size() != wanted)
        std::vector<float> (wanted, 0.0f).swap (buffer);
    else
        std::fill (buffer.begin(), buffer.end(), 0.0f);

    index = 0;
    coldSamples = 0;
}

void DiffuserAllpass::clear() noexcept
{
    index = 0;
    coldSamples = std::max (0, getSize() - 1);
}

float DiffuserAllpass::processCold (float x) noexcept
{
    // process with the delayed sample at 0, as the memory held before anything was written.
    const int next = index + 1 < getSize() ? index + 1 : 0;
    const float y = 0.0f - gain * x;
    buffer[(size_t) index] = flushToZero (gain * y + x, 1.0e-30f);
    index = next;
    --coldSamples;
    return y;
}
} // namespace zel
