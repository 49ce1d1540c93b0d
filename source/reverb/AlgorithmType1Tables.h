#pragma once

#include <cstdint>

namespace zel::type1
{
inline constexpr int numLines = 4;
inline constexpr int numStages = 4;
inline constexpr int numVoicings = 10;
/** The base id of the last row, which every id without a row of its own plays. */
inline constexpr int defaultVoicingId = -1;

/** One voicing of the four-line network; lengths in ms at size factor 1. */
struct Voicing
{
    int baseId;
    float lineMs[numLines];
    /** The diffuser stages of the left chain; the right chain's are slightly longer. */
    float allpassMs[numStages];
    float allpassGain;
    float modDepthScale;
    std::int32_t quantiserBits;
    float earlyGain;
    float lateGain;
};

/** Base ids 13 to 21, then the default row. */
extern const Voicing voicings[numVoicings];

/** The row of baseId, or the default row. */
const Voicing& findVoicing (int baseId) noexcept;
} // namespace zel::type1
