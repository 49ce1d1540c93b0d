#pragma once

namespace zel::fdn
{
inline constexpr int numLines = 8;
inline constexpr int numStages = 4;
inline constexpr int numDiffusers = 4;
inline constexpr int numLoudnessPoints = 20;

/** Stage line lengths in ms at size factor 1, one row per diffusion stage. */
extern const float stageMs[numStages][numLines];

/** Feedback line lengths in ms at size factor 1. */
extern const float feedbackMs[numLines];

// Small enough to live here, where the per-sample mixes can fold them into their code.
// clang-format off
/** Per stage, which delayed line feeds each position of the mix. */
inline constexpr int permutation[numStages][numLines] {
    { 0, 3, 6, 1, 4, 7, 2, 5 },
    { 2, 5, 0, 7, 1, 4, 6, 3 },
    { 4, 1, 7, 2, 6, 3, 5, 0 },
    { 6, 2, 5, 0, 7, 3, 1, 4 },
};

/** Per stage, the sign applied at each position of the mix. */
inline constexpr int signs[numStages][numLines] {
    { +1, -1, +1, +1, -1, +1, -1, -1 },
    { -1, +1, +1, -1, +1, -1, -1, +1 },
    { +1, +1, -1, -1, -1, +1, +1, -1 },
    { -1, -1, +1, -1, +1, +1, -1, +1 },
};
// clang-format on

/** The input allpasses: delays in ms and gains, left then right. */
extern const float diffuserMs[2][numDiffusers];
extern const float diffuserGains[2][numDiffusers];

/** Decay times (s) at which the loudness compensation is given, and its dB per mode. */
extern const float loudnessDecayAxis[numLoudnessPoints];
extern const float loudnessDb[2][numLoudnessPoints];
} // namespace zel::fdn
