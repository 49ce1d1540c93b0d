#pragma once

#include <cstdint>

namespace zel::type4
{
inline constexpr int numLines = 12;
inline constexpr int numTaps = 24;
inline constexpr int numVoicings = 23;
/** The base id of the last row, which every id without a row of its own plays. */
inline constexpr int defaultVoicingId = -1;

/** One voicing; lengths in ms at size factor 1. */
struct Voicing
{
    int baseId;
    float lineMs[numLines];
    float earlySpreadMs;
    /** Exponential decay of the early taps over the pattern. */
    float earlyDecay;
    /** Base lengths of the first and second input allpass of each line (the third is 2.31 x the
        second). */
    float stage1Ms;
    float stage2Ms;
    float stage1Gain;
    float stage2Gain;
    float modDepthScale;
    float earlyGain;
    float lateGain;
    /** Sets the loop's rotation angle (x 0.08 rad) and its saturation. */
    float rotationAmount;
    float diffuserBlend;
    float earlyWidth;
    float lateWidth;
    float widthModAmount;
};

/** Base ids 51 to 72 in order, then the default row. */
extern const Voicing voicings[numVoicings];

/** Early taps: position as a fraction of the pattern, and pan. */
extern const float tapPositions[numTaps];
extern const float tapPans[numTaps];

/** The row of baseId, or the default row. */
const Voicing& findVoicing (int baseId) noexcept;

/** The largest size factor the bank can hand this type (bank size at 200 % times the largest size
    scale of the programs that play it), with a little margin: the lines are sized for it. */
inline constexpr float largestSize = 2.6f;
} // namespace zel::type4
