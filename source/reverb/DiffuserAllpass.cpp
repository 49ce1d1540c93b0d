#include "reverb/DiffuserAllpass.h"

#include "dsp/DspMath.h"

#include <algorithm>

namespace zel
{
void DiffuserAllpass::setSize (int numSamples)
{
    const auto wanted = (size_t) std::max (2, numSamples);

    if (buffer.size() != wanted)
        std::vector<float> (wanted, 0.0f).swap (buffer);

    clear();
}

void DiffuserAllpass::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    index = 0;
}

float DiffuserAllpass::process (float x) noexcept
{
    if (buffer.empty())
        return x;

    const int next = index + 1 < (int) buffer.size() ? index + 1 : 0;
    const float y = buffer[(size_t) next] - gain * x;
    buffer[(size_t) index] = flushToZero (gain * y + x, 1.0e-30f);
    index = next;
    return y;
}
} // namespace zel
