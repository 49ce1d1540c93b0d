#pragma once

#include <array>
#include <cstdint>

namespace zel
{
/** The data of the early-late reverb's nineteen programs: which block, category, tap pattern and
    chain mode a program uses; the program blocks (generated, in EarlyLateProgramBlocksGenerated.cpp)
    and character records; the early-reflection tap patterns; the allpass-chain lengths; and the
    per-category and per-mode tables. */
namespace earlylate
{
constexpr int numPrograms = 19;
constexpr int blockLength = 98;
constexpr int recordLength = 24;
constexpr int numPatternTaps = 20;

using ProgramBlock = std::array<float, blockLength>;
using CharacterRecord = std::array<float, recordLength>;

struct ProgramMapRow
{
    std::uint8_t block, category, tapPattern, chainMode;
};

/** Tap pattern of 20 taps; times in ms. */
struct TapPattern
{
    float timeMs[numPatternTaps];
    float gain[numPatternTaps];
    float pan[numPatternTaps];
    float damping[numPatternTaps];
};

struct ModeVoicing
{
    float decayHigh, decayLow, depth, driveOffset, lowPassCeilingHz, outputTrim;
};

/** By program; chain mode 0 means no chains. */
extern const std::array<ProgramMapRow, numPrograms> programMap;
/** By block number (programMap[p].block). */
extern const std::array<ProgramBlock, numPrograms> programBlocks;
/** By program. */
extern const std::array<CharacterRecord, numPrograms> characterRecords;
/** Patterns 1, 2, 3 at index 0, 1, 2. */
extern const std::array<TapPattern, 3> tapPatterns;
/** [chain mode - 1][chain][allpass] in ms. */
extern const float chainLengthsMs[3][2][8];
/** [category][tap]: early tap times as fractions of the tap spread. */
extern const float earlyTapFractions[3][8];
/** [category][line] in ms. */
extern const float loopLineMs[3][4];
extern const std::array<ModeVoicing, 3> modeVoicings;

inline const ProgramBlock& blockOfProgram (int program) noexcept
{
    return programBlocks[programMap[(std::size_t) program].block];
}
} // namespace earlylate
} // namespace zel
