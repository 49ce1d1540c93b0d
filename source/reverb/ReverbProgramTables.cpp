/*
 * Holds the constant tables behind the reverb bank. The first set of rows maps ranges of base ids
 * to an algorithm type and a program-change hold time. The second set lists the sixteen
 * adjustments that a derived program's mask can switch on. Each adjustment is a short list of
 * steps, and each step names one float field of ProgramVariation through a pointer to member,
 * together with an operation and an amount. The small helpers below build those steps so every
 * table row stays on one line. Steps left out of a row are value-initialised, so their field
 * pointer is null and their amount is 0.
 */
#include "reverb/ReverbProgramTableData.h"

namespace zel::reverbtables
{
namespace
{
// An empty inclusive range: with first above last, no id can satisfy first <= id <= last. It fills
// the second slot of rows that cover a single block of ids.
constexpr BaseIdRange none { 1, 0 };

using V = ProgramVariation;

// Builds a step tagged scale for the given field. The operation is fixed by which helper is
// called, so a table entry cannot pair one helper's name with a different operation.
constexpr AdjustmentStep scale (float V::*field, float amount) noexcept
{
    return { field, AdjustmentOp::scale, amount };
}
// Builds a step tagged add. Amounts may be negative, as bit 7 uses to lower diffusionOffset by
// 0.14.
constexpr AdjustmentStep add (float V::*field, float amount) noexcept
{
    return { field, AdjustmentOp::add, amount };
}
// Builds a step tagged atLeast; the table uses it once, in bit 5, on enhancerCrossMix with 0.7.
constexpr AdjustmentStep atLeast (float V::*field, float amount) noexcept
{
    return { field, AdjustmentOp::atLeast, amount };
}
} // namespace

// clang-format off
// Base ids, algorithm type, hold time of a program change in ms. Ids in no row play type 0 at 50 ms.
const std::array<BaseProgramRow, 8> baseProgramRows { {
    { { { 0, 11 },  { 107, 107 } }, 0,  55.0f },
    { { { 12, 21 }, none },          1,  50.0f },
    { { { 22, 43 }, none },          2,  75.0f },
    { { { 44, 49 }, { 99, 103 } },  3,  55.0f },
    { { { 50, 72 }, none },          4,  90.0f },
    { { { 73, 75 }, { 104, 106 } }, 5, 100.0f },
    { { { 76, 88 }, { 108, 108 } }, 6,  40.0f },
    { { { 89, 98 }, none },          7, 110.0f },
} };

// What each bit of a derived program's mask does. Bits 0..11 are tone adjustments, where 0 and 1,
// 2 and 3, 4 and 5 undo each other and never share a mask; 12 marks the livelier middle programs,
// 13..15 the late ones.
const std::array<DerivedAdjustment, 16> derivedAdjustments { {
    /*  0 */ { "shorter",           { scale (&V::enhancerDelayMs, 0.62f), scale (&V::enhancerFeedback, 0.62f), scale (&V::sizeScale, 0.84f), scale (&V::earlyScale, 1.03f), scale (&V::lateScale, 1.02f) } },
    /*  1 */ { "longer",            { scale (&V::sizeScale, 1.14f), scale (&V::lateScale, 1.1f), scale (&V::enhancerDelayMs, 1.28f), add (&V::enhancerFeedback, 0.12f) } },
    /*  2 */ { "darker",            { scale (&V::dampingScale, 0.7f), scale (&V::enhancerDampingHz, 0.58f) } },
    /*  3 */ { "brighter",          { scale (&V::dampingScale, 1.28f), scale (&V::enhancerDampingHz, 1.22f) } },
    /*  4 */ { "wider",             { scale (&V::inputWidth, 1.18f), scale (&V::enhancerCrossMix, 0.76f), scale (&V::outputWidth, 1.28f) } },
    /*  5 */ { "narrower",          { atLeast (&V::enhancerCrossMix, 0.7f), scale (&V::inputWidth, 0.58f), scale (&V::outputWidth, 0.62f) } },
    /*  6 */ { "more motion",       { scale (&V::modDepthScale, 1.42f), scale (&V::enhancerModDepthMs, 1.85f), add (&V::motionAmount, 0.12f), scale (&V::modRateScale, 1.12f) } },
    /*  7 */ { "sparser",           { scale (&V::lateScale, 1.04f), add (&V::diffusionOffset, -0.14f), scale (&V::earlyScale, 1.04f), scale (&V::enhancerFeedback, 0.58f) } },
    /*  8 */ { "denser",            { add (&V::diffusionOffset, 0.18f), scale (&V::enhancerAmount, 0.72f), scale (&V::enhancerFeedback, 0.72f) } },
    /*  9 */ { "driven",            { scale (&V::shapeScale, 1.58f), scale (&V::enhancerDampingHz, 0.64f), add (&V::enhancerDrive, 0.12f), scale (&V::dampingScale, 0.72f) } },
    /* 10 */ { "stronger enhancer", { add (&V::enhancerAmount, 0.08f), add (&V::enhancerFeedback, 0.06f), scale (&V::enhancerModDepthMs, 0.72f), scale (&V::dampingScale, 1.08f) } },
    /* 11 */ { "cleaner",           { scale (&V::shapeScale, 0.56f), scale (&V::enhancerAmount, 0.76f), scale (&V::enhancerDrive, 0.42f), scale (&V::outputLevel, 0.98f) } },
    /* 12 */ { "livelier",          { add (&V::enhancerAmount, 0.1f), add (&V::enhancerFeedback, 0.07f), add (&V::motionAmount, 0.09f), scale (&V::modDepthScale, 1.18f) } },
    /* 13 */ { "lush",              { scale (&V::modRateScale, 0.82f), scale (&V::modDepthScale, 1.34f), scale (&V::earlyScale, 0.84f), scale (&V::lateScale, 1.2f), scale (&V::outputWidth, 1.1f), add (&V::enhancerAmount, 0.075f), add (&V::enhancerFeedback, 0.055f), scale (&V::enhancerModDepthMs, 1.18f) } },
    /* 14 */ { "fuller tail",       { scale (&V::sizeScale, 1.04f), scale (&V::lateScale, 1.1f), add (&V::enhancerAmount, 0.045f), add (&V::enhancerFeedback, 0.065f), scale (&V::outputLevel, 0.985f) } },
    /* 15 */ { "tail forward",      { scale (&V::lateScale, 1.24f), scale (&V::earlyScale, 0.76f), scale (&V::outputLevel, 1.025f) } },
} };
// clang-format on
} // namespace zel::reverbtables
