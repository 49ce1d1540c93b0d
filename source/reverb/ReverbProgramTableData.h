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

/** How an adjustment step changes its field. */
enum class AdjustmentOp : std::uint8_t
{
    scale,
    add,
    atLeast
};

/** One change to one field of a program variation. */
struct AdjustmentStep
{
    float ProgramVariation::*field;
    AdjustmentOp op;
    float amount;
};

/** What one bit of a derived program's adjustment mask does: up to eight changes to its variation,
    each to a different field; the unused steps have no field. */
struct DerivedAdjustment
{
    const char* name;
    std::array<AdjustmentStep, 8> steps;
};

extern const std::array<BaseProgramRow, 8> baseProgramRows;
/** Row n is adjustment bit n. */
extern const std::array<DerivedAdjustment, 16> derivedAdjustments;
extern const std::array<std::int32_t, ReverbProgramRange::numDerived> derivedProgramBaseIds;
extern const std::array<std::uint16_t, ReverbProgramRange::numDerived> derivedProgramFlags;
} // namespace zel::reverbtables
