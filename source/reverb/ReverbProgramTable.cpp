/*
 * Turns a bank id into how it is voiced: an algorithm type and crossfade time from the
 * base-program rows, and a ProgramVariation of scales and enhancer settings. A derived id builds
 * its variation from a hash of its index k, then shapes it by k's class, by the voicing of its
 * base program's type, and by its flag bits, each applying a table of adjustment steps, before a
 * final wider clamp. A named id of kind 2 copies its variation from the record's params, and any
 * other id gets a default-constructed one. Crossfade times are raised to cover the enhancer delay
 * plus 20 ms.
 */
#include "reverb/ReverbProgramTable.h"

#include "reverb/ReverbProgramTableData.h"

#include <algorithm>

namespace zel
{
namespace
{
using namespace ReverbProgramRange;

// Used with type 0 for a base id that lies in no range of any base row.
constexpr float defaultCrossfadeMs = 50.0f;
// Both early-late ids share this crossfade and type 10.
constexpr float earlyLateCrossfadeMs = 110.0f;

// Half-open: the last derived id is firstDerived + numDerived - 1.
bool isDerived (int bankId) noexcept
{
    return bankId >= firstDerived && bankId < firstDerived + numDerived;
}
bool isNamed (int bankId) noexcept
{
    return bankId >= firstNamed && bankId < firstNamed + numNamed;
}

// Precondition: isNamed (bankId); nothing here checks the index.
const NamedReverbProgram& namedRecord (int bankId) noexcept
{
    return namedReverbPrograms[(size_t) (bankId - firstNamed)];
}

/** Enhancer delay and damping ranges and early-offset changes by the base program's type. */
struct TypeVoicing
{
    // The enhancer delay is r(17) * delayScaleMs + delayOffsetMs, so for type 0 it lies between 16
    // and 78 ms.
    float delayScaleMs, delayOffsetMs;
    float dampingScaleHz, dampingOffsetHz;
    // Applied to the class's e1 and e2 as e * scale + offset before they are added to enhancer
    // amount and feedback.
    float e1Scale, e1Offset, e2Scale, e2Offset;
};

// clang-format off
    constexpr TypeVoicing typeVoicings[8] {
        // d = r17 x scale + offset   f = r18 x scale + offset     e1 x, +        e2 x, +
        { 62.0f,  16.0f,              11200.0f, 6200.0f,            1.0f,  0.0f,    1.0f,  0.0f  },
        { 108.0f, 24.0f,              9400.0f,  4600.0f,            1.0f,  0.0f,    1.0f,  0.0f  },
        { 142.0f, 31.0f,              10800.0f, 5000.0f,            1.0f,  0.045f,  1.0f,  0.0f  },
        { 76.0f,  11.0f,              9800.0f,  4200.0f,            1.0f,  0.0f,    0.58f, 0.0f  },
        { 118.0f, 23.0f,              11200.0f, 7200.0f,            0.82f, 0.0f,    1.0f,  0.0f  },
        { 102.0f, 18.0f,              6200.0f,  2200.0f,            1.0f,  0.0f,    1.0f,  0.05f },
        { 88.0f,  10.0f,              6600.0f,  2100.0f,            1.0f,  0.04f,   1.0f,  0.0f  },
        { 590.0f, 67.0f,              11600.0f, 1400.0f,            1.0f,  0.16f,   1.0f,  0.16f },
    };
// clang-format on

/** The per-program random numbers of a derived program: fixed by its index k alone. */
class DerivedRandom
{
public:
    // Multiply and xor-shift steps spread k over all 32 bits, so the same k always yields the same
    // m and hence the same variation on every call.
    explicit DerivedRandom (std::uint32_t k) noexcept
    {
        std::uint32_t h = k * 0x85EBCA6Bu + 0x9E3779B9u;
        h ^= h >> 16;
        h *= 0x7FEB352Du;
        h ^= h >> 15;
        h *= 0x846CA68Bu;
        h ^= h >> 16;
        m = h ^ (h >> 16);
    }

    /** 0 <= r < 1. */
    float r (std::uint32_t j) const noexcept
    {
        // Each j picks an independent-looking number from m; reusing a j reuses the same number.
        std::uint32_t x = (m ^ j) * 0x7FEB352Du;
        x ^= x >> 15;
        x *= 0x846CA68Bu;
        x ^= x >> 16;
        // Keeps the low 24 bits and scales by 2^-24, giving exact multiples of 2^-24 from 0 up to
        // 1 - 2^-24.
        return (float) (x & 0xFFFFFFu) * 0x1p-24f;
    }

    /** -1 <= s < 1. */
    float s (std::uint32_t j) const noexcept { return 2.0f * r (j) - 1.0f; }

private:
    std::uint32_t m = 0;
};

ProgramVariation makeDerivedVariation (int bankId) noexcept
{
    // Index into the derived tables of base ids and flags.
    const int k = bankId - firstDerived;
    const DerivedRandom random ((std::uint32_t) k);
    const auto r = [&random] (std::uint32_t j) { return random.r (j); };
    const auto s = [&random] (std::uint32_t j) { return random.s (j); };

    // Class of k: a strong program varies more than its neighbours.
    const bool strong = (k >= 232 && k <= 255) || (k >= 352 && k <= 383);
    const bool early = k < 256;
    // Spread of the random terms: a strong k gets 0.94, otherwise k >= 256 gets 0.76, 156..255
    // gets 0.62 and below 156 gets 0.46.
    const float a = strong ? 0.94f : (k >= 256 ? 0.76f : (k >= 156 ? 0.62f : 0.46f));
    float e1 = k >= 256 ? 0.16f : (k >= 156 ? 0.075f : 0.025f);
    float e2 = k >= 256 ? 0.14f : (k >= 156 ? 0.065f : 0.025f);

    ProgramVariation v;
    // Example: s(1) = 0.5 and a = 0.46 give 0.5 * 0.46 * 0.24 + 1 = 1.0552, inside 0.72..1.34.
    v.sizeScale = std::clamp (s (1) * a * 0.24f + 1.0f, 0.72f, 1.34f);
    v.diffusionOffset = std::clamp (s (3) * a * 0.3f, -0.38f, 0.38f);
    v.modRateScale = std::clamp (s (4) * a * 0.78f + 1.0f, 0.24f, 2.25f);
    v.modDepthScale = std::clamp (s (5) * a * 1.05f + 1.0f, 0.12f, 2.65f);
    v.dampingScale = std::clamp (s (8) * a * 0.48f + 1.0f, 0.42f, 1.72f);
    v.crossoverScale = std::clamp (s (9) * a * 0.42f + 1.0f, 0.52f, 1.62f);
    v.shapeScale = std::clamp (s (10) * a * 0.72f + 1.0f, 0.35f, 2.1f);
    // Shares s(5) with modDepthScale, so both move the same way; dampingScale and lateScale
    // likewise share s(8), crossoverScale and outputWidth s(9), shapeScale and outputLevel s(10).
    v.inputWidth = std::clamp (s (5) * a * 0.34f + 1.0f, 0.52f, 1.56f);
    v.earlyScale = std::clamp (s (7) * a * 0.08f + 0.84f, 0.66f, 0.98f);
    // s(8) * 0.1 + 0.1 lies in 0..0.2, so lateScale lies from 1.16 up to 1.16 + 0.2 * a.
    v.lateScale = std::clamp ((s (8) * 0.1f + 0.1f) * a + 1.16f, 1.06f, 1.46f);
    v.outputWidth = std::clamp (s (9) * a * 0.38f + 1.08f, 0.58f, 1.72f);
    v.outputLevel = std::clamp (s (10) * a * 0.055f + 1.035f, 0.92f, 1.12f);

    // Types outside 0..7 are clamped, so they take the first or last voicing rather than indexing
    // past the array.
    const int type = getBaseProgramInfo (reverbtables::derivedProgramBaseIds[(size_t) k]).algorithmType;
    const auto& voicing = typeVoicings[std::clamp (type, 0, 7)];
    const float delayMs = r (17) * voicing.delayScaleMs + voicing.delayOffsetMs;
    v.enhancerDampingHz = r (18) * voicing.dampingScaleHz + voicing.dampingOffsetHz;
    e1 = e1 * voicing.e1Scale + voicing.e1Offset;
    e2 = e2 * voicing.e2Scale + voicing.e2Offset;

    // The cap depends on class: 0.7 when strong, 0.36 for other early k, 0.54 for the rest.
    v.enhancerAmount = std::clamp ((r (19) * 0.16f + 0.045f) * a + e1, 0.0f, strong ? 0.7f : (early ? 0.36f : 0.54f));
    v.enhancerFeedback = std::clamp ((r (20) * 0.28f + 0.035f) * a + e2, 0.0f, strong ? 0.78f : (early ? 0.6f : 0.7f));
    v.enhancerCrossMix = std::clamp (r (21) * 0.82f + 0.08f, 0.0f, 0.92f);
    v.enhancerDelayMs = delayMs;
    v.enhancerDrive = std::clamp (a * 0.28f * r (22) + (strong ? 0.08f : 0.015f), 0.0f, 0.52f);
    v.enhancerModDepthMs = (r (23) * (strong ? 8.0f : (early ? 2.8f : 4.8f)) + 0.1f) * a;
    v.enhancerModRate = r (24) * 0.64f + 0.06f;
    v.motionAmount = (r (25) * (strong ? 0.42f : 0.18f) + 0.02f) * a;
    v.motionRate = r (26) * 0.42f + 0.035f;

    // Bits are applied from lowest to highest, so a later adjustment acts on the result of earlier
    // ones.
    const std::uint16_t flags = reverbtables::derivedProgramFlags[(size_t) k];

    for (int bit = 0; bit < 16; ++bit)
        if ((flags & (1u << bit)) != 0)
            applyAdjustment (v, bit);

    // These limits are wider than the first clamps, so adjustments can move a value past its
    // random range but no further than here.
    v.sizeScale = std::clamp (v.sizeScale, 0.58f, 1.62f);
    v.diffusionOffset = std::clamp (v.diffusionOffset, -0.48f, 0.48f);
    v.modRateScale = std::clamp (v.modRateScale, 0.12f, 3.2f);
    v.modDepthScale = std::clamp (v.modDepthScale, 0.05f, 4.2f);
    v.dampingScale = std::clamp (v.dampingScale, 0.25f, 2.1f);
    v.crossoverScale = std::clamp (v.crossoverScale, 0.42f, 1.85f);
    v.shapeScale = std::clamp (v.shapeScale, 0.2f, 2.8f);
    v.inputWidth = std::clamp (v.inputWidth, 0.22f, 1.9f);
    v.earlyScale = std::clamp (v.earlyScale, 0.42f, 1.08f);
    v.lateScale = std::clamp (v.lateScale, 1.0f, 2.3f);
    v.outputWidth = std::clamp (v.outputWidth, 0.35f, 1.95f);
    v.outputLevel = std::clamp (v.outputLevel, 0.86f, 1.18f);
    v.enhancerAmount = std::clamp (v.enhancerAmount, 0.0f, strong ? 0.72f : (early ? 0.4f : 0.58f));
    // k >= 256 is the same test as not early.
    v.enhancerFeedback = std::clamp (v.enhancerFeedback, 0.0f, strong ? 0.8f : (k >= 256 ? 0.72f : 0.62f));
    v.enhancerCrossMix = std::clamp (v.enhancerCrossMix, 0.0f, 0.95f);
    v.enhancerDelayMs = std::clamp (v.enhancerDelayMs, 7.0f, 720.0f);
    v.enhancerDampingHz = std::clamp (v.enhancerDampingHz, 650.0f, 20000.0f);
    v.enhancerDrive = std::clamp (v.enhancerDrive, 0.0f, 0.72f);
    v.enhancerModDepthMs = std::clamp (v.enhancerModDepthMs, 0.0f, 12.0f);
    v.motionAmount = std::clamp (v.motionAmount, 0.0f, 0.68f);
    return v;
}

// Kinds 0 and 1 keep a default variation; getBankProgramInfo gives them types 8 and 9 instead.
ProgramVariation makeNamedVariation (const NamedReverbProgram& record) noexcept
{
    ProgramVariation v;

    if (record.kind != 2)
        return v;

    // params[2] sets both the enhancer damping and dampingScale relative to 11000 Hz (5500 Hz
    // gives 0.5); params[4] sets both the mod depth in ms and motionAmount at 0.08 per ms.
    const float* p = record.params;
    v.sizeScale = p[0];
    v.enhancerDampingHz = p[2];
    v.dampingScale = p[2] / 11000.0f;
    v.enhancerModDepthMs = p[4];
    v.motionAmount = p[4] * 0.08f;
    v.outputWidth = p[5];
    v.earlyScale = p[6];
    v.lateScale = p[7];
    v.enhancerDrive = p[12];
    v.modRateScale = p[13];
    v.modDepthScale = p[14];
    v.enhancerAmount = p[15];
    v.enhancerFeedback = p[16];
    v.enhancerDelayMs = p[17];
    // Fixed for every named program, not read from the record.
    v.shapeScale = 0.35f;
    v.inputWidth = 0.9f;
    return v;
}
} // namespace

// Linear search; ranges are inclusive at both ends and the first matching row wins.
BankProgramInfo getBaseProgramInfo (int baseId) noexcept
{
    for (const auto& row : reverbtables::baseProgramRows)
        for (const auto& range : row.ranges)
            if (baseId >= range.first && baseId <= range.last)
                return { row.algorithmType, row.crossfadeMs };

    return { 0, defaultCrossfadeMs };
}

// An id that is neither derived nor named is taken as its own base id.
int getBaseProgramId (int bankId) noexcept
{
    if (isDerived (bankId))
        return reverbtables::derivedProgramBaseIds[(size_t) (bankId - firstDerived)];

    if (isNamed (bankId))
        return namedRecord (bankId).baseId;

    return bankId;
}

BankProgramInfo getBankProgramInfo (int bankId) noexcept
{
    // Checked before the named and derived ranges, so these two ids always get type 10.
    if (bankId == earlyLateLarge || bankId == earlyLateSmall)
        return { 10, earlyLateCrossfadeMs };

    if (isNamed (bankId))
    {
        const auto& record = namedRecord (bankId);

        // Example: params[0] = 100 gives 100 * 1.4 + 30 = 170 ms; the crossfade never exceeds 350
        // ms.
        if (record.kind == 0 || record.kind == 1)
            return { (std::uint8_t) (record.kind == 0 ? 8 : 9), std::min (record.params[0] * 1.4f + 30.0f, 350.0f) };

        auto info = getBaseProgramInfo (record.baseId);
        // params[17] is the enhancer delay makeNamedVariation uses, so the crossfade outlasts that
        // delay by at least 20 ms.
        info.crossfadeMs = std::max (info.crossfadeMs, record.params[17] + 20.0f);
        return info;
    }

    if (isDerived (bankId))
    {
        auto info = getBaseProgramInfo (getBaseProgramId (bankId));
        // Builds the whole variation only to read its enhancer delay, which includes any flag
        // adjustments and the final clamp to 7..720 ms.
        info.crossfadeMs = std::max (info.crossfadeMs, makeDerivedVariation (bankId).enhancerDelayMs + 20.0f);
        return info;
    }

    return getBaseProgramInfo (bankId);
}

void applyAdjustment (ProgramVariation& v, int bit) noexcept
{
    // A bit with no entry in the adjustment table changes nothing.
    if (bit < 0 || bit >= (int) reverbtables::derivedAdjustments.size())
        return;

    for (const auto& step : reverbtables::derivedAdjustments[(size_t) bit].steps)
    {
        // A null field ends the step list; no later step in that entry is applied.
        if (step.field == nullptr)
            break;

        // Pointer to member: step.field names which float of v the step changes.
        float& value = v.*step.field;

        switch (step.op)
        {
            case reverbtables::AdjustmentOp::scale:
                value *= step.amount;
                break;
            case reverbtables::AdjustmentOp::add:
                value += step.amount;
                break;
            case reverbtables::AdjustmentOp::atLeast:
                value = std::max (value, step.amount);
                break;
        }
    }
}

// The derived range is tested before the named one.
ProgramVariation makeProgramVariation (int bankId) noexcept
{
    if (isDerived (bankId))
        return makeDerivedVariation (bankId);

    if (isNamed (bankId))
        return makeNamedVariation (namedRecord (bankId));

    return {};
}

std::uint16_t getDerivedProgramFlags (int bankId) noexcept
{
    // Non-derived ids report no flags.
    return isDerived (bankId) ? reverbtables::derivedProgramFlags[(size_t) (bankId - firstDerived)] : 0;
}
} // namespace zel
