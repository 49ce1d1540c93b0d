#pragma once

#include <cstdint>

namespace zel::type5
{
inline constexpr int numLines = 8;
inline constexpr int numStages = 12;
inline constexpr int numVoicings = 6;
/** The base id of the last row, which every id without a row of its own plays. */
inline constexpr int defaultVoicingId = -1;

/** One voicing; lengths in ms at size factor 1 (before the spread between the two halves). */
struct Voicing
{
    int baseId;
    float lineMs[numLines];
    float chainGain;
    float drive;
    float crossCoupling;
    /** Sets the resonators, their mix and the input filter. */
    float resonance;
    float earlyGain;
    float lateGain;
    float lateCross;
    /** Lines 0..3 are shortened and 4..7 lengthened by this share. */
    float spread;
};

/** Base ids 74, 75, 104, 105 and 106, then the default row. */
extern const Voicing voicings[numVoicings];

/** Per line: the weights of the right and left input channels. */
extern const float rightInjection[numLines];
extern const float leftInjection[numLines];

/** Per line: the offset that seeds the line's oscillator. */
extern const std::uint32_t lfoSeedOffsets[numLines];

/** The row of baseId, or the default row. */
const Voicing& findVoicing (int baseId) noexcept;
} // namespace zel::type5
