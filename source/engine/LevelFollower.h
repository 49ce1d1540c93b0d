#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace zel
{
/** Follows an engine's output level (instant attack, slow release) and counts the quiet samples
    below -90 dBFS: the engine sounds until a tail length of them has passed.

    Audio thread; nothing allocates. */
class LevelFollower
{
public:
    void reset() noexcept
    {
        envelope = 0.0f;
        quietCount = 0;
        sounding = false;
    }

    /** How many quiet samples end the sound. */
    void setTailLength (int samples) noexcept { tailLength = juce::jmax (1, samples); }

    /** Follows n samples (the right channel only when stereo). */
    void process (const float* left, const float* right, bool stereo, int n) noexcept
    {
        // The quiet count restarts after the last loud sample; without one it just grows.
        float followed = envelope;
        int lastLoud = -1;

        for (int j = 0; j < n; ++j)
        {
            const float level = stereo ? (std::abs (left[j]) + std::abs (right[j])) * 0.5f : std::abs (left[j]);
            followed = level > followed ? level : followed * 0.9995f;
            lastLoud = followed <= silenceThreshold ? lastLoud : j;
        }

        envelope = followed;
        quietCount = juce::jmin (lastLoud >= 0 ? n - 1 - lastLoud : quietCount + juce::jmax (n, 0), tailLength);
        sounding = quietCount < tailLength;
    }

    /** As of the last processed sub-block. */
    bool isSounding() const noexcept { return sounding; }

    /** A whole tail length of quiet samples has passed. */
    bool hasGoneQuiet() const noexcept { return quietCount >= tailLength; }

private:
    // -90 dBFS: below this the engine counts as quiet.
    static inline const float silenceThreshold = std::pow (10.0f, -4.5f);

    float envelope = 0.0f;
    int quietCount = 0;
    int tailLength = 1;
    bool sounding = false;
};
} // namespace zel
