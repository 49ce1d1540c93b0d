#pragma once

#include "dsp/DspMath.h"

#include <juce_core/juce_core.h>

namespace zel
{
/** The millisecond counter that the UI's timed fades read. It is the framework's millisecond
    counter unless a test has installed a clock it drives, so fades can be checked tick by tick
    without sleeping. Message thread. */
juce::uint32 fadeClockMs() noexcept;

/** The high-resolution millisecond counter for fades timed to fractions of a millisecond; follows an
    installed test clock like fadeClockMs(). Message thread. */
double fadeClockHiResMs() noexcept;

/** Installs the function fadeClockMs() returns; nullptr restores the framework's counter. */
using FadeClockSource = juce::uint32 (*)() noexcept;
void setFadeClockSource (FadeClockSource source) noexcept;

/** Elapsed milliseconds from a start stamp to now, correct across the counter's 32-bit wrap. */
inline double fadeElapsedMs (juce::uint32 startMs, juce::uint32 nowMs) noexcept
{
    return (double) (juce::int32) (nowMs - startMs);
}

/** The 250 ms smoothstep that the hover and colour fades share: the eased progress of a fade that
    started at startMs, and whether it has finished. */
struct FadeProgress
{
    float eased = 1.0f;
    bool finished = true;
};

inline FadeProgress smoothFadeProgress (juce::uint32 startMs, juce::uint32 nowMs, double durationMs) noexcept
{
    const auto p = (float) juce::jlimit (0.0, 1.0, fadeElapsedMs (startMs, nowMs) / durationMs);
    return { smoothstep (p), p >= 1.0f };
}

/** A hover amount's 250 ms smoothstep fade, restartable from wherever the amount is, so a fade that
    reverses half-way never jumps. Message thread. */
class HoverFade
{
public:
    static constexpr double durationMs = 250.0;

    /** Starts a fade from the current amount to target clamped to [0, 1]. */
    void fadeTo (float currentAmount, float target) noexcept
    {
        startAmount = currentAmount;
        targetAmount = juce::jlimit (0.0f, 1.0f, target);
        startMs = fadeClockMs();
    }

    /** The amount now; finished tells whether the fade has run its course. */
    float amountNow (bool& finished) const noexcept
    {
        const auto progress = smoothFadeProgress (startMs, fadeClockMs(), durationMs);
        finished = progress.finished;
        return startAmount + (targetAmount - startAmount) * progress.eased;
    }

private:
    float startAmount = 0.0f;
    float targetAmount = 0.0f;
    juce::uint32 startMs = 0;
};
} // namespace zel
