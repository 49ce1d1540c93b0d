#pragma once

namespace zel::type0
{
inline constexpr int numLines = 8;
inline constexpr int numVoicings = 13;
/** The base id of the last row, which every id without a row of its own plays. */
inline constexpr int defaultVoicingId = -1;

/** One voicing of the eight-line network; lengths in ms at size factor 1. */
struct Voicing
{
    int baseId;
    float lineMs[numLines];
    /** The first input allpass of each line; the second is 2.73 times as long. */
    float allpassMs[numLines];
    float outputAllpassGain;
    float modDepthScale;
    float driveScale;
    float earlyGain;
    float lateGain;
};

/** Base ids 1 to 11 and 107, then the default row. */
extern const Voicing voicings[numVoicings];

/** The row of baseId, or the default row. */
const Voicing& findVoicing (int baseId) noexcept;
} // namespace zel::type0
