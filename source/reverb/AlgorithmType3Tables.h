#pragma once

#include <cstdint>

namespace zel::type3
{
inline constexpr int numLines = 6;
inline constexpr int numTaps = 12;
inline constexpr int numVoicings = 11;
/** The base id of the last row, which every id without a row of its own plays. */
inline constexpr int defaultVoicingId = -1;

/** What a voicing does with the network's sound. */
enum class Variant : std::int32_t
{
    plain = 0,
    /** The late pair passes two modulated delays. */
    modulated = 1,
    /** The sound is recorded in slices that play backwards. */
    reverse = 2,
    /** An onset opens a gate whose envelope follows the diffusion control (3 and 4 alike). */
    gated = 3,
    gatedAlt = 4
};

/** One voicing; lengths in ms at size factor 1. The reverse settings act only in the reverse
    variant, the modulation settings only in the modulated one. */
struct Voicing
{
    int baseId;
    Variant variant;
    float lineMs[numLines];
    float tapSpreadMs;
    float earlyDampHz;
    float earlyGain;
    float lateGain;
    std::int32_t quantiserBits;
    float reverseFeedback;
    float reverseFadeMs;
    float modDepthMs;
    float modDelayMs;
};

/** Base ids 44, 45, 46, 48, 49, 99..103, then the default row. */
extern const Voicing voicings[numVoicings];

/** Early taps: position as a fraction of the tap spread, and gain. */
extern const float tapPositions[numTaps];
extern const float tapGains[numTaps];

/** Per line: the sign with which each input channel enters it. */
extern const float leftInputSigns[numLines];
extern const float rightInputSigns[numLines];

/** The row of baseId, or the default row. */
const Voicing& findVoicing (int baseId) noexcept;

/** True for the programs heard backwards: their sound only starts once a whole slice is recorded. */
bool playsBackwards (int baseId) noexcept;

inline bool isGated (Variant v) noexcept
{
    return v == Variant::gated || v == Variant::gatedAlt;
}
} // namespace zel::type3
