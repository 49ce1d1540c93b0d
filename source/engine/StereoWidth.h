#pragma once

namespace zel
{
/** The wet signal's stereo width, 0..200 %: above 100 % the side grows (by up to 7 % more at
    200 %), below it the side shrinks and the mid gains up to +3 dB at 0 % so that narrowing keeps
    the loudness. The gains are worked out again only when the width moves.

    Audio thread; nothing allocates. */
class StereoWidth
{
public:
    /** The next sample works the gains out afresh. */
    void reset() noexcept { widthCache = -1.0f; }

    /** Applies the per-sample widths (percent) to n stereo samples in place. */
    void process (const float* widthPercent, float* left, float* right, int n) noexcept;

private:
    float widthCache = -1.0f, midGain = 1.0f, sideGain = 1.0f;
};
} // namespace zel
