#pragma once

#include "reverb/ReverbProgramTable.h"

#include <array>
#include <cstdint>

namespace zel::reverbtables
{
/** An inclusive range of base ids; first > last marks an unused slot. */
struct BaseIdRange
{
    int first;
    int last;
};

/** One row of the base-program table: the ids of up to two ranges play on one algorithm type with
    one hold time. */
struct BaseProgramRow
{
    BaseIdRange ranges[2];
    std::uint8_t algorithmType;
    float crossfadeMs;
};

extern const std::array<BaseProgramRow, 8> baseProgramRows;
extern const std::array<std::int32_t, ReverbProgramRange::numDerived> derivedProgramBaseIds;
extern const std::array<std::uint16_t, ReverbProgramRange::numDerived> derivedProgramFlags;
} // namespace zel::reverbtables
