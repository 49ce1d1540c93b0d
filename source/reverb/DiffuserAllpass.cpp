#include "reverb/DiffuserAllpass.h"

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
} // namespace zel
