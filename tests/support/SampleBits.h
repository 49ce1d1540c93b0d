#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace zel::test
{
/** The bits of a run of samples, for comparisons to the bit that tell a -0 from a +0 and show the
    samples that differ. */
inline std::vector<std::uint32_t> bitsOf (const std::vector<float>& samples)
{
    std::vector<std::uint32_t> bits (samples.size());
    std::memcpy (bits.data(), samples.data(), samples.size() * sizeof (float));
    return bits;
}
} // namespace zel::test
