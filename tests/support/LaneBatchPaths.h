#pragma once

#include "dsp/LaneBatch.h"

#include <vector>

namespace zel::test
{
/** A lane width's batch functions and its name. */
struct LaneBatchPath
{
    const char* name;
    laneBatch::Functions functions;
};

/** Every lane width the CPU runs, the two-lane form first. */
inline std::vector<LaneBatchPath> laneBatchPaths()
{
    std::vector<LaneBatchPath> result { { "two lanes", laneBatch::narrow() } };

    if (laneBatch::hasFourLanes())
        result.push_back ({ "four lanes", laneBatch::avx() });

    if (laneBatch::hasEightLanes())
        result.push_back ({ "eight lanes", laneBatch::avx512() });

    return result;
}
} // namespace zel::test
