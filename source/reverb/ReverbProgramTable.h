#pragma once

#include <array>
#include <cstdint>

namespace zel
{
/** What a bank program id resolves to: the algorithm type that plays it (0..10) and how long a
    change to it holds before the crossfade (ms). */
struct BankProgramInfo
{
    std::uint8_t algorithmType = 0;
    float crossfadeMs = 50.0f;
};

/** How a program's set modifies its algorithm type's controls and outputs, and the enhancer and
    motion stages it adds. The defaults leave a program unchanged with the enhancer off. */
struct ProgramVariation
{
    float sizeScale = 1.0f;
    float diffusionOffset = 0.0f;
    float modRateScale = 1.0f;
    float modDepthScale = 1.0f;
    float dampingScale = 1.0f;
    float crossoverScale = 1.0f;
    float shapeScale = 1.0f;
    float inputWidth = 1.0f;
    float earlyScale = 1.0f;
    float lateScale = 1.0f;
    float outputWidth = 1.0f;
    float outputLevel = 1.0f;
    /** 0 switches the enhancer off. */
    float enhancerAmount = 0.0f;
    float enhancerFeedback = 0.0f;
    float enhancerCrossMix = 0.0f;
    float enhancerDelayMs = 80.0f;
    float enhancerDampingHz = 12000.0f;
    float enhancerDrive = 0.0f;
    float enhancerModDepthMs = 0.0f;
    /** Multiple of the controls' modRateHz. */
    float enhancerModRate = 0.2f;
    float motionAmount = 0.0f;
    /** Multiple of the controls' modRateHz. */
    float motionRate = 0.1f;
};

/** One named program of the bank. kind 0 ("Room") plays on algorithm type 8, kind 1 ("Tank") on
    type 9, both reading params directly; kind 2 ("Classic", "Character") plays its baseId's type
    with a variation made from params. */
struct NamedReverbProgram
{
    const char* name;
    std::int32_t kind;
    std::int32_t baseId;
    float params[18];
};

namespace ReverbProgramRange
{
constexpr int numBasePrograms = 109;
constexpr int firstDerived = 109;
constexpr int numDerived = 384;
constexpr int firstNamed = 493;
constexpr int numNamed = 256;
/** Played by the early-late algorithm (type 10) as its program 18. */
constexpr int earlyLateLarge = 749;
/** Played by the early-late algorithm (type 10) as its program 16. */
constexpr int earlyLateSmall = 750;
constexpr int numBankPrograms = 751;
} // namespace ReverbProgramRange

/** The named programs, record i for bank id 493 + i. */
extern const std::array<NamedReverbProgram, ReverbProgramRange::numNamed> namedReverbPrograms;

/** The type and crossfade time of a base program; unknown ids give type 0 and 50 ms. */
BankProgramInfo getBaseProgramInfo (int baseId) noexcept;

/** The base program a bank id loads: the id itself outside the derived and named ranges. */
int getBaseProgramId (int bankId) noexcept;

/** The type and crossfade time of any bank id; unknown ids give type 0 and 50 ms. */
BankProgramInfo getBankProgramInfo (int bankId) noexcept;

/** The variation of a derived or kind-2 named program; the defaults for every other id. Pure: the
    same id always gives the same record. */
ProgramVariation makeProgramVariation (int bankId) noexcept;

/** Applies adjustment bit (0..15) of a derived program's mask to a variation; other bits do nothing. */
void applyAdjustment (ProgramVariation& v, int bit) noexcept;

/** The adjustment mask of a derived program (bit k applies adjustment k); 0 outside 109..492. */
std::uint16_t getDerivedProgramFlags (int bankId) noexcept;
} // namespace zel
