#pragma once

#include <cstdint>

namespace zel::type6
{
inline constexpr int numLines = 6;
inline constexpr int numVoicings = 14;

/** One voicing: the decimation factor (block length in samples), the word length of the input and
    output quantisers, the line lengths in ms at size factor 1, and the depth and gain settings. */
struct Voicing
{
    /** The base id the row belongs to; -1 for the default row. */
    int baseId;
    std::int32_t decimation;
    std::int32_t quantiserBits;
    float lineMs[numLines];
    float modDepthScale;
    float earlyGain;
    float lateGain;
    float angleBase;
};

/** Rows for base ids 77 to 88 and 108 in order, then the default row. */
extern const Voicing voicings[numVoicings];

/** Per line: the weights of the left and right input in the line's feed. */
extern const float leftWeights[numLines];
extern const float rightWeights[numLines];

/** Per line: the offset that seeds the line's oscillator. */
extern const std::uint32_t lfoSeedOffsets[numLines];

/** The row a base id plays: its own for 77 to 88 and 108, the default row for any other id. */
const Voicing& voicingFor (int baseId) noexcept;

/** Base ids that add more of the direct input to the early pair. */
bool addsDirectEarly (int baseId) noexcept;

/** Base ids that deliver their left results on the right outputs and the other way round. */
bool swapsChannels (int baseId) noexcept;
} // namespace zel::type6
