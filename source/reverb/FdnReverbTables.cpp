/*
 * Holds the constant tables the reverb reads: per-stage and feedback delay lengths in
 * milliseconds, left and right allpass lengths and gains, and a loudness correction in dB per mode
 * over a decay-time axis in seconds.
 */
#include "reverb/FdnReverbTables.h"

namespace zel::fdn
{
// clang-format off
const float stageMs[numStages][numLines] {
    {  5.3f,  7.1f,  9.9f, 12.4f,  14.8f,  16.3f,  18.7f,  20.9f },
    { 11.7f, 15.1f, 19.9f, 23.2f,  28.6f,  32.3f,  36.7f,  40.1f },
    { 23.9f, 31.3f, 39.7f, 48.1f,  57.2f,  66.5f,  73.1f,  81.7f },
    { 43.1f, 57.9f, 74.3f, 93.7f, 112.9f, 128.3f, 147.1f, 163.7f },
};

const float feedbackMs[numLines] {
     101.3f, 113.7f, 127.1f, 139.9f, 157.3f, 173.1f, 191.7f, 203.9f
};

const float diffuserMs[2][numDiffusers] {
    { 1.3f, 2.9f, 4.7f, 7.9f }, // left
    { 1.7f, 2.3f, 5.3f, 7.1f }, // right
};

const float diffuserGains[2][numDiffusers] {
    { +0.6f, -0.6f, +0.6f, -0.6f }, // left
    { -0.6f, +0.6f, -0.6f, +0.6f }, // right
};

// loudnessCompensationDb interpolates between these points on a log scale after clamping the decay
// to 0.1..40 s; both curves flatten at the ends.
const float loudnessDecayAxis[numLoudnessPoints] {
    0.1f, 0.13f, 0.17f, 0.22f, 0.3f, 0.4f, 0.55f, 0.75f, 1.0f, 1.4f, 2.0f, 2.8f, 4.0f, 5.6f, 8.0f, 11.0f, 16.0f, 23.0f, 32.0f, 40.0f
};

const float loudnessDb[2][numLoudnessPoints] {
    { 7.519f, 7.519f, 7.52f,  7.519f, 7.468f, 7.337f, 7.011f, 6.386f, 5.477f, 4.37f,  3.353f, 2.272f, 1.063f, -0.089f, -1.282f, -2.299f, -3.418f, -4.037f, -4.037f, -4.037f }, // mode 0
    { 7.647f, 7.647f, 7.647f, 7.647f, 7.598f, 7.482f, 7.205f, 6.658f, 5.813f, 4.764f, 3.794f, 2.702f, 1.445f,  0.229f, -1.042f, -2.133f, -3.331f, -3.989f, -3.989f, -3.989f }, // mode 1
};
// clang-format on
} // namespace zel::fdn
