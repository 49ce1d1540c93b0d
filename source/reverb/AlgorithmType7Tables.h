#pragma once

#include <cstdint>

namespace zel::type7
{
inline constexpr int numLines = 8;
inline constexpr int numVoicings = 10;
/** Base ids from here to lastOwnBaseId have a voicing of their own; every other id plays the last row. */
inline constexpr int firstOwnBaseId = 90;
inline constexpr int lastOwnBaseId = 98;

/** One voicing: the late-pair treatment, lengths in ms per line at size factor 1, and the gains,
    depths and amounts of the network. */
struct Voicing
{
    /** The base id the row belongs to; -1 for the default row. */
    int baseId;
    /** Treatment of the late pair, 0..6. */
    std::uint8_t lateMode;
    float lineMs[numLines];
    float allpassAMs[numLines];
    float allpassBMs[numLines];
    float allpassAGain;
    float allpassBGain;
    float modDepthA;
    float modDepthB;
    float earlyGain;
    float lateGain;
    float drive;
    float modeAmount;
    float slowLfoRate;
    float rotationDepth;
    float sideInput;
    float lateWidth;
};

/** Rows for base ids 90 to 98 in order, then the default row. */
extern const Voicing voicings[numVoicings];

/** Per line: the sign of the side signal in the line's input (also the gain sign of the first
    input allpass), and the gain sign of the second input allpass. */
extern const float sideSigns[numLines];
extern const float allpassBSigns[numLines];

/** Per line: the offset that seeds the line's oscillator; and the slow oscillator's. */
extern const std::uint32_t lfoSeedOffsets[numLines];
inline constexpr std::uint32_t slowLfoSeedOffset = 71317u;

/** The row a base id plays: its own for 90 to 98, the default row for any other id. */
const Voicing& voicingFor (int baseId) noexcept;
} // namespace zel::type7
