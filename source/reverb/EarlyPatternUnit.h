#pragma once

#include "reverb/EarlyLateBlocks.h"
#include "reverb/EarlyLateTables.h"

namespace zel
{
/** A panned early-reflection pattern of 20 damped taps on a stereo pair of lines. Each tap's read
    positions, damping coefficient and pan gains depend only on the pattern, its scale and the
    sample rate, so they are worked out when the setting (or the rate) changes, not per sample.

    prepare allocates; everything else is real-time safe. Audio thread. */
class EarlyPatternUnit
{
public:
    struct Setting
    {
        /** 1, 2 or 3; anything else counts as 1. */
        int pattern = 1;
        float scale = 1.0f;
    };

    /** Sizes both lines for the rate and works the taps out again. */
    void prepare (double sampleRate, int lineLength);

    /** Empties both lines and zeroes the tap filters. */
    void clear() noexcept;

    /** Takes a pattern and scale (scale limited to 0.72..1.28). */
    void setSetting (Setting newSetting) noexcept;

    bool hasPattern() const noexcept { return patternSet; }
    const Setting& getSetting() const noexcept { return setting; }

    /** One stereo sample; returns the pattern's pair. */
    void process (float inLeft, float inRight, float& outLeft, float& outRight) noexcept;

    /** process on each of count samples (at most 16) in turn; the lines are read for the whole run
        at once when every tap reaches back a run. */
    void processRun (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int count) noexcept;

    /** The longest tap of a pattern in ms. */
    static float longestTapMs (int pattern) noexcept;

private:
    void computeTaps() noexcept;

    /** A tap's read delays; its filter, gains and the reads split into whole samples and a fraction
        (for when both lines are full enough) live in the per-field arrays below. */
    struct Tap
    {
        float readLeft, readRight;
    };

    WholeReadLine left, right;
    float leftState[earlylate::numPatternTaps] {}, rightState[earlylate::numPatternTaps] {};
    Tap taps[earlylate::numPatternTaps] {};
    /** The taps' filter coefficients and gains again, one array each, for the per-sample loops. */
    float coefs[earlylate::numPatternTaps] {}, gainsLL[earlylate::numPatternTaps] {},
        gainsLR[earlylate::numPatternTaps] {}, gainsRL[earlylate::numPatternTaps] {},
        gainsRR[earlylate::numPatternTaps] {};
    /** The taps' reads split into whole samples and fractions, one array each. */
    alignas (16) int wholesLeft[earlylate::numPatternTaps] {}, wholesRight[earlylate::numPatternTaps] {};
    alignas (16) float fractionsLeft[earlylate::numPatternTaps] {}, fractionsRight[earlylate::numPatternTaps] {};
    float norm = 0.0f;
    /** Samples both lines must hold before every tap can be read without a check. */
    int needed = 0;

    /** The taps' reads for the next samples, read ahead in one go when every tap is at least a
        run long (the reads then only reach samples already written): row t holds sample t of the
        run, left and right. aheadPosition is the next row; a full count means none is ready. */
    static constexpr int aheadLength = 16;
    void readAhead() noexcept;
    /** The tap filters and the two sums of one sample from its reads (right u, left v). */
    void filterTaps (const float* u, const float* v, float& outLeft, float& outRight) noexcept;
    alignas (16) float aheadLeft[aheadLength][earlylate::numPatternTaps] {};
    alignas (16) float aheadRight[aheadLength][earlylate::numPatternTaps] {};
    int aheadPosition = aheadLength;
    bool canReadAhead = false;
    double sampleRate = 44100.0;
    Setting setting;
    bool patternSet = false;
};
} // namespace zel
