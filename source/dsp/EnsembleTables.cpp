#include "dsp/EnsembleTables.h"

namespace zel::ensemble
{
// One row per voice: fade-in threshold, pan offset, short delay (ms), wide delay (ms).
const std::array<ChorusVoiceConstants, 10> chorusVoiceTable { {
    { 0.02f, -0.86f, 1.7f, 7.0f },
    { 0.05f, 0.74f, 2.4f, 10.5f },
    { 0.1f, -0.57f, 3.2f, 14.0f },
    { 0.16f, 0.48f, 4.1f, 19.0f },
    { 0.23f, -0.31f, 5.3f, 25.0f },
    { 0.31f, 0.24f, 6.7f, 32.0f },
    { 0.42f, -0.12f, 8.2f, 39.0f },
    { 0.55f, 0.08f, 10.5f, 46.0f },
    { 0.7f, 0.62f, 12.8f, 52.0f },
    { 0.84f, -0.71f, 15.4f, 56.0f },
} };

// One row per voice: pan offset, short delay (ms), wide delay (ms), weight.
const std::array<LateVoiceConstants, 6> lateVoiceTable { {
    { -0.72f, 8.0f, 32.0f, 0.24f },
    { 0.66f, 11.5f, 46.0f, 0.19f },
    { -0.38f, 15.5f, 62.0f, 0.15f },
    { 0.32f, 20.0f, 82.0f, 0.12f },
    { -0.15f, 25.5f, 104.0f, 0.095f },
    { 0.12f, 31.0f, 126.0f, 0.075f },
} };

// One row per pair: LFO rate (Hz), depth (ms), centre (ms), feedback.
const std::array<FeedbackPairConstants, 2> feedbackPairTable { {
    { 0.14f, 2.8f, 14.5f, 0.22f },
    { 0.22f, 4.2f, 23.0f, 0.31f },
} };
} // namespace zel::ensemble
