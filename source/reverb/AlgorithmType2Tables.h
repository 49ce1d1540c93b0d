#pragma once

#include <cstdint>

namespace zel::type2
{
inline constexpr int numLines = 8;
inline constexpr int numVoicings = 22;
/** Base ids from here to lastOwnBaseId have a voicing of their own; every other id plays the last row. */
inline constexpr int firstOwnBaseId = 23;
inline constexpr int lastOwnBaseId = 43;
/** A quantiser word length from here up leaves the loop unquantised. */
inline constexpr int quantiserOffBits = 20;

/** One voicing: lengths in ms per line at size factor 1, the allpass gain magnitudes, the depths of
    the two oscillators of each line, the output gains and the loop quantiser's word length. */
struct Voicing
{
    /** The base id the row belongs to; -1 for the default row. */
    int baseId;
    float lineMs[numLines];
    float allpassAMs[numLines];
    float allpassBMs[numLines];
    float loopAllpassMs[numLines];
    float gainA;
    float gainB;
    float loopGain;
    float modDepthMain;
    float modDepthSecond;
    float earlyGain;
    float lateGain;
    std::int32_t quantiserBits;
};

/** Rows for base ids 23 to 43 in order, then the default row. */
extern const Voicing voicings[numVoicings];

/** Per line: the sign of the side signal in the line's input, the gain sign of the first input
    allpass (also that of the loop allpass) and of the second input allpass. */
extern const float sideSigns[numLines];
extern const float allpassASigns[numLines];
extern const float allpassBSigns[numLines];

/** Per line: the offset that seeds the line's oscillator. */
extern const std::uint32_t lfoSeedOffsets[numLines];

/** The row a base id plays: its own for 23 to 43, the default row for any other id. */
const Voicing& voicingFor (int baseId) noexcept;
} // namespace zel::type2
