#pragma once

#include <array>

namespace zel::ensemble
{
/** Stored constants of one of the ten short chorus voices. */
struct ChorusVoiceConstants
{
    float fadeInThreshold; // amount from which the voice starts to fade in (fully in 0.1 later)
    float panOffset;       // centre of the voice's moving pan position
    float shortDelayMs;    // delay at the smallest amount
    float wideDelayMs;     // delay once the first two stages have unfolded
};

/** Stored constants of one of the six longer voices that share the saturated feedback. */
struct LateVoiceConstants
{
    float panOffset;
    float shortDelayMs;
    float wideDelayMs;
    float weight;
};

/** One of the two short chorus pairs that carry their own feedback. */
struct FeedbackPairConstants
{
    float rateHz;
    float depthMs;
    float centreMs;
    float feedback;
};

extern const std::array<ChorusVoiceConstants, 10> chorusVoiceTable;
extern const std::array<LateVoiceConstants, 6> lateVoiceTable;
extern const std::array<FeedbackPairConstants, 2> feedbackPairTable;
} // namespace zel::ensemble
