#pragma once

#include "reverb/ForgettingAllpass.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zel
{
/** The reverb engine's input diffuser: 24 taps over the last 0.45 s of the input, whose active
    extent grows with the diffusion amount (from 18 ms to 447 ms, limited by a time that follows the
    decay), cross-mixed a little between the channels, then six allpasses per channel.

    prepare allocates; everything else is real-time safe. Audio thread of the engine. */
class InputDiffuser
{
public:
    static constexpr int numTaps = 24;
    static constexpr int numAllpasses = 6;

    struct Output
    {
        float left, right;
        /** The shaped diffusion amount of this sample, 0..1. */
        float amount;
    };

    /** Sizes the lines and allpasses for the rate and clears them. With widestLanes false the taps
        keep to what every x86-64 runs (SSE2) rather than the widest registers the CPU has; both
        give the same bits. Allocates. */
    void prepare (double newSampleRate, bool widestLanes = true);

    /** Empties the lines and allpasses and jumps both smoothers to their targets. */
    void clear() noexcept;

    /** Diffusion amount 0..1 and time limit in ms; both ramp. */
    void setTargets (float amount, float timeMs) noexcept;

    /** Jumps both smoothers to their targets. */
    void snapToTargets() noexcept;

    Output processSample (float inLeft, float inRight) noexcept;

    /** processSample for count samples: outLeft[i], outRight[i] and amounts[i] are what
        processSample (inLeft[i], inRight[i]) gives, exactly. While the smoothers hold still,
        stretches of samples that all read from before the stretch run tap by tap. */
    void processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight, float* amounts,
                       int count) noexcept;

    float getNorm() const noexcept { return norm; }
    float getTapWeight (int tap) const noexcept { return tapWeights[(size_t) tap]; }
    float getTimeTarget() const noexcept { return timeSmoother.getTargetValue(); }
    float getAmountTarget() const noexcept { return amountSmoother.getTargetValue(); }

private:
    /** A read position: whole samples back, and the fraction of the way to the next older one. */
    struct TapPosition
    {
        int whole = 1;
        float fraction = 0.0f;
    };

    /** A ring of size samples stored twice over (buffer holds 2 x size): every sample is written at
        its position and size further on, so a read never wraps. */
    struct Line
    {
        std::vector<float> buffer;
        int size = 0;
        int writePosition = 0;
        int filled = 0;

        /** Where a delay in samples reads, limited to the line. */
        TapPosition position (float delay) const noexcept;
        /** Linear read at a position; 0 beyond what was written. */
        [[gnu::always_inline]] float read (TapPosition tap) const noexcept
        {
            float a, b;

            if (tap.whole >= 1 && tap.whole + 1 <= filled)
            {
                // Both samples written: read them from the copy that does not wrap.
                const int p = writePosition + size - tap.whole;
                a = buffer[(size_t) p];
                b = buffer[(size_t) p - 1];
            }
            else
            {
                a = sampleAt (tap.whole);
                b = sampleAt (tap.whole + 1);
            }

            const float y = a + (b - a) * tap.fraction;
            return std::isfinite (y) ? y : 0.0f;
        }

        /** The sample k back (1 the newest), 0 beyond what was written (also for an empty line). */
        float sampleAt (int k) const noexcept
        {
            if (k < 1 || k > filled)
                return 0.0f;

            int p = writePosition - k;

            if (p < 0)
                p += size;

            return buffer[(size_t) p];
        }

        void write (float x) noexcept;
        /** write for count samples that do not reach the end of the ring (writePosition + count <=
            size). */
        void writeRun (const float* x, int count) noexcept;
    };

    /** The longest stretch processBlock runs tap by tap. */
    static constexpr int maxStretch = 64;

    void computeWeights (float shaped, float timeMs) noexcept;
    /** processBlock over count samples (at most maxStretch and the shortest tap, none crossing the
        lines' ends) with the smoothers still. */
    void processStretch (const float* inLeft, const float* inRight, float* outLeft, float* outRight, float* amounts,
                         int count) noexcept;
    /** The sums of processStretch's taps over count samples when both lines are full. */
    void sumFullTaps (const float* newestL, const float* newestR, float* sumL, float* sumR, int count) const noexcept;
    /** sumFullTaps eight samples to a register, for CPUs with the widest registers. */
    void sumFullTapsWide (const float* newestL, const float* newestR, float* sumL, float* sumR,
                          int count) const noexcept;
    /** The taps with a weight, summed into sumL and sumR; the lines read as filled or not. */
    template <bool linesFull> void sumTaps (float& sumL, float& sumR) const noexcept;

    /** The CPU has AVX and prepare was asked for the widest lanes. */
    bool wideTaps = false;
    float cachedAmount = -1.0f, cachedTime = -1.0f;
    float norm = 0.0f;
    std::array<float, numTaps> tapWeights {};
    /** The taps whose weight is not 0, and for each its weight and cross-mix share at the cached
        amount; set with the weights. */
    std::array<int, numTaps> activeTaps {};
    std::array<float, numTaps> activeWeights {}, activeCrossMix {};
    int numActiveTaps = 0;
    /** Per tap, set by prepare: the read positions of both lines and the share of the other channel
        at full diffusion. */
    std::array<TapPosition, numTaps> positionsL {}, positionsR {};
    std::array<float, numTaps> crossMix {};
    /** The fewest whole samples back any tap reads (set by prepare). */
    int shortestTap = 1;
    Line lineL, lineR;
    std::array<ForgettingAllpass, numAllpasses> allpassesA, allpassesB;
    /** Samples until no allpass reads what predates the last clear. */
    int allpassesFilling = 0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> amountSmoother { 0.5f }, timeSmoother { 447.0f };
};
} // namespace zel
