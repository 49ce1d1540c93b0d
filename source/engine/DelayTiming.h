#pragma once

#include <array>
#include <utility>

namespace zel
{
/** Quarter notes per repeat for each note value, in the order of the Note choices:
    1 Bar, 1/2D, 1/2, 1/2T, 1/4D, 1/4, 1/4T, 1/8D, 1/8, 1/8T, 1/16D, 1/16, 1/16T, 1/32, 2 Bars.
    The triplets are stored with six decimals, as the saved timing has always used. */
inline constexpr std::array<double, 15> noteBeats { 4.0, 3.0,      2.0,   1.333333, 1.5,      1.0,   0.666667, 0.75,
                                                    0.5, 0.333333, 0.375, 0.25,     0.166667, 0.125, 8.0 };

/** Note index from a plain Note value: rounded, limited to 0..14. */
int noteIndexFromValue (float noteValue) noexcept;

/** The synced delay period in ms for a tempo and note index, limited to 1..8000 ms. */
float syncedDelayMs (double bpm, int noteIndex) noexcept;

/** Feedback percent (0..150) to loop gain: linear to 0.5 at 50 %, a 1.55 power curve to 0.95 at
    95 %, then linear to 1.5 at 150 %. */
float feedbackGainCurve (float percent) noexcept;

/** Gains of the two crossings of a ping-pong round trip for loop gain g and side s (0 left,
    1 right): their product is the round-trip gain min(g^2, 2.56). */
std::pair<float, float> pingPongWeights (float g, float side) noexcept;

/** The tone tilt's {high, low} shelf gains while the Tone control ramps: the high gain is
    10^(dB/20) for a tilt of -24 dB (Tone 0) to +24 dB (Tone 100), and the low gain its
    reciprocal, within 2 units in the last place of 10^(-dB/20) at one power per sample. */
std::pair<float, float> toneTiltRampGains (float tone) noexcept;

/** Wet filter Off rules and cut-off limits; the values are those of the HPF and LPF parameters. */
bool wetHighPassOn (float value) noexcept;
/** The high-pass cut-off, kept below Nyquist like every other filter: a TPT filter tuned above
    it diverges (a 20 kHz setting at 22.05 or 32 kHz). */
float wetHighPassCutoff (float value, float sampleRate) noexcept;
bool wetLowPassOn (float value) noexcept;
float wetLowPassCutoff (float value, float sampleRate) noexcept;
} // namespace zel
