/*
 * Holds the constant tables of the delay types and the lookups over them. Voicing records,
 * delay-type constants and tone-compensation rows are all indexed by the same type number, in the
 * order of their trailing comments. A new type therefore needs a row at the same position in every
 * table. Each lookup clamps the type first; toneCompensation interpolates a row in dB before
 * converting to gain, and quantise rounds a value to a grid set by a bit count, such as the
 * records' bits column.
 */
#include "processor/DelayTypes.h"

#include "dsp/DspMath.h"

#include <juce_core/juce_core.h>

namespace zel
{
namespace
{
// clang-format off
    constexpr VoicingRecord records[numDelayTypes] {
        //  HP    LP bright  LP dark  bellHz  bellDb  bellQ  shelfHz  shelfDb  shelfQ  satBase  satMix  bits  hold  phasey
        {   18,   20000,     15000,   0,      0,      0.707f, 0,      0,       0.707f, 0,       0,      24,   1,    false }, // Clean
        {   30,   13500,     5200,    1800,  -0.6f,   0.9f,   9500,  -0.8f,    0.707f, 0.03f,   0.08f,  13,   1,    false }, // Digital
        {   95,   8200,      2800,    1500,   1.4f,   0.85f,  6500,  -1.0f,    0.707f, 0.06f,   0.12f,  24,   1,    false }, // Slap
        {   65,   6200,      1400,    420,    0.8f,   0.85f,  4600,  -2.2f,    0.707f, 0.01f,   0.02f,  18,   1,    false }, // Analog
        {   45,   5600,      950,     230,    2.4f,   0.7f,   5200,  -2.2f,    0.707f, 0.072f,  0.136f, 24,   1,    false }, // Tape
        {   55,   3600,      650,     190,    2.8f,   0.72f,  3400,  -4.8f,    0.707f, 0.1f,    0.18f,  24,   1,    false }, // Old Tape
        {   60,   12000,     3500,    0,      0,      0.707f, 0,      0,       0.707f, 0.06f,   0.16f,  24,   1,    false }, // Rich Mod
        {   80,   9000,      2500,    0,      0,      0.707f, 0,      0,       0.707f, 0.06f,   0.18f,  24,   1,    true  }, // Phasey
        {   115,  2800,      420,     650,    0.8f,   1.0f,   2600,  -3.0f,    0.707f, 0.144f,  0.252f, 13,   1,    false }, // BBD
        {   150,  3300,      500,     950,    2.2f,   0.95f,  2800,  -4.5f,    0.707f, 0.35f,   0.58f,  7,    7,    false }, // Lo-Fi
        {   80,   7000,      1800,    0,      0,      0.707f, 0,      0,       0.707f, 0.08f,   0.18f,  24,   1,    false }, // Diffused
        {   50,   14000,     4000,    0,      0,      0.707f, 0,      0,       0.707f, 0,       0,      24,   1,    false }, // Quartz
    };

    // Values are given by position, so they fill the fields of DelayTypeConstants in declaration
    // order; reordering those fields would shift every column without any error.
    constexpr DelayTypeConstants constants[numDelayTypes] {
        // character lfoCh  lfoVib boost  tape   darkOd darkLvl darkDly satLvl  drvOd warmOd bellOd bellHz compand bias   makeupMax    trim
        {  0.14f,    0.11f, 0.3f,  0.04f, false, 0.08f, 0,      0,      0,      0.18f, 0.18f, 0.16f, 1800,  0,      0,     1.4621772f, 1     }, // Clean
        {  0.3f,     0.12f, 0.34f, 0.08f, false, 0.18f, 0.08f,  0,      0.08f,  0.42f, 0.18f, 0.4f,  2200,  0,      0,     1.4621772f, 1     }, // Digital
        {  0.2f,     0.12f, 0.34f, 0.06f, false, 0.16f, 0.08f,  0,      0.08f,  0.28f, 0.18f, 0.22f, 1000,  0,      0,     1.4621772f, 1     }, // Slap
        {  0.5f,     0.1f,  0.32f, 0.1f,  true,  0.54f, 0.32f,  0.32f,  0.018f, 0.58f, 0.5f,  0.56f, 420,   0.2f,   0,     1.4621772f, 0.84f }, // Analog
        {  0.76f,    0.09f, 0.28f, 0.12f, true,  0.66f, 0.136f, 0.1f,   0.34f,  0.86f, 0.54f, 0.7f,  260,   0,      0.4f,  1.6405897f, 1     }, // Tape
        {  0.82f,    0.09f, 0.28f, 0.12f, true,  0.82f, 0.42f,  0.34f,  0.18f,  0.9f,  0.62f, 0.76f, 210,   0,      0.65f, 1.6405897f, 1     }, // Old Tape
        {  0.68f,    0.11f, 0.34f, 0.08f, false, 0.28f, 0,      0,      0,      0.58f, 0.18f, 0.54f, 1500,  0,      0,     1.4621772f, 1     }, // Rich Mod
        {  0.72f,    0.14f, 0.45f, 0.08f, false, 0.34f, 0.14f,  0,      0,      0.62f, 0.18f, 1.0f,  1250,  0,      0,     1.4621772f, 1     }, // Phasey
        {  0.84f,    0.12f, 0.4f,  0.12f, true,  0.78f, 0.52f,  0.62f,  0.228f, 0.92f, 0.72f, 0.86f, 680,   0.6f,   0,     1.4621772f, 1     }, // BBD
        {  1.0f,     0.14f, 0.48f, 0.1f,  true,  0.72f, 0.46f,  0.55f,  0.46f,  1.0f,  0.42f, 0.78f, 900,   0,      0,     1.6405897f, 1     }, // Lo-Fi
        {  0.42f,    0.12f, 0.34f, 0.08f, false, 0.26f, 0.2f,   0,      0.12f,  0.48f, 0.18f, 0.38f, 1000,  0,      0,     1.4621772f, 1     }, // Diffused
        {  0.14f,    0.08f, 0.25f, 0.04f, false, 0.08f, 0,      0,      0,      0.18f, 0.18f, 0.16f, 2400,  0,      0,     1.3803842f, 1     }, // Quartz
    };

    // dB at Tone 0, 10, 20, 25, 30, 40, 45, 50, 55, 60, 65, 70, 75, 80, 90, 100
    constexpr std::array<float, 16> toneRows[numDelayTypes] {
        { -22.609f, -17.811f, -13.017f, -10.626f, -8.246f, -3.622f, -1.559f, 0, 0.594f, -0.037f, -1.618f, -3.692f, -5.968f, -8.320f, -13.093f, -17.887f }, // Clean
        { -22.713f, -17.909f, -13.111f, -10.718f, -8.335f, -3.697f, -1.609f, 0, 0.673f,  0.120f, -1.418f, -3.475f, -5.746f, -8.099f, -12.873f, -17.670f }, // Digital
        { -22.103f, -17.303f, -12.507f, -10.117f, -7.743f, -3.192f, -1.265f, 0, 0.152f, -0.882f, -2.699f, -4.882f, -7.207f, -9.585f, -14.385f, -19.197f }, // Slap
        { -22.721f, -17.956f, -13.169f, -10.775f, -8.390f, -3.738f, -1.634f, 0, 0.692f,  0.130f, -1.441f, -3.540f, -5.852f, -8.241f, -13.077f, -17.922f }, // Analog
        { -23.015f, -18.261f, -13.471f, -11.074f, -8.684f, -3.989f, -1.809f, 0, 1.000f,  0.774f, -0.582f, -2.588f, -4.869f, -7.249f, -12.087f, -16.936f }, // Tape
        { -23.178f, -18.478f, -13.719f, -11.331f, -8.945f, -4.223f, -1.976f, 0, 1.321f,  1.487f,  0.397f, -1.512f, -3.784f, -6.187f, -11.082f, -15.982f }, // Old Tape
        { -22.592f, -17.785f, -12.983f, -10.589f, -8.207f, -3.585f, -1.532f, 0, 0.546f, -0.136f, -1.753f, -3.846f, -6.133f, -8.492f, -13.272f, -18.070f }, // Rich Mod
        { -23.231f, -18.423f, -13.617f, -11.217f, -8.824f, -4.111f, -1.897f, 0, 1.178f,  1.186f,  0.014f, -1.891f, -4.120f, -6.470f, -11.267f, -16.086f }, // Phasey
        { -20.694f, -16.730f, -12.356f, -10.114f, -7.854f, -3.404f, -1.420f, 0, 0.326f, -0.664f, -2.575f, -4.906f, -7.384f, -9.902f, -14.939f, -19.940f }, // BBD
        { -21.204f, -17.005f, -12.412f, -10.069f, -7.723f, -3.205f, -1.264f, 0, 0.107f, -1.030f, -2.963f, -5.276f, -7.687f, -10.136f, -15.010f, -19.903f }, // Lo-Fi
        { -22.732f, -17.938f, -13.140f, -10.744f, -8.358f, -3.709f, -1.614f, 0, 0.662f,  0.073f, -1.510f, -3.511f, -5.820f, -8.205f, -13.033f, -17.870f }, // Diffused
        { -21.994f, -17.189f, -12.394f, -10.005f, -7.635f, -3.106f, -1.211f, 0, 0.089f, -0.783f, -2.359f, -4.535f, -6.849f, -9.215f, -13.994f, -18.790f }, // Quartz
    };
// clang-format on

int limitType (int type) noexcept
{
    // Out-of-range types are pinned to the ends rather than rejected: -1 reads the first row and
    // any type past the end reads the last, so no lookup indexes outside its table.
    return juce::jlimit (0, numDelayTypes - 1, type);
}
} // namespace

const VoicingRecord& voicingRecord (int type) noexcept
{
    // Returns a reference into a static table, valid for the whole run.
    return records[limitType (type)];
}

const DelayTypeConstants& delayTypeConstants (int type) noexcept
{
    return constants[limitType (type)];
}

const std::array<float, 16>& toneCompensationRow (int type) noexcept
{
    return toneRows[limitType (type)];
}

float toneCompensation (float tone, int type) noexcept
{
    // The tone first goes through finiteOr with 50 and is then clamped to 0..100, so the search
    // below always lands inside a segment.
    const float t = juce::jlimit (0.0f, 100.0f, finiteOr (tone, 50.0f));
    const auto& row = toneCompensationRow (type);
    const auto& x = toneCompensationBreakpoints;

    // Stops at the first breakpoint at or above t, starting from index 1 and going no further than
    // the last, so segment - 1 and segment bracket t. If the breakpoints run from 0 to 100, as the
    // row comment lists, tone 0 gives position 0 and the row's first value, and tone 100 gives
    // position 1 on the last segment.
    size_t segment = 1;

    while (segment < x.size() - 1 && x[segment] < t)
        ++segment;

    const float position = (t - x[segment - 1]) / (x[segment] - x[segment - 1]);
    // Interpolation is linear in dB, not in gain. With the breakpoints the row comment lists, tone
    // 52.5 falls in the 50..55 segment at position 0.5, giving Clean 0 + 0.594 * 0.5 = 0.297 dB
    // before gainFromDb.
    return gainFromDb (row[segment - 1] + (row[segment] - row[segment - 1]) * position);
}

float quantise (float x, float bits) noexcept
{
    // A bit count of 24, which most voicing records carry, passes the value through unchanged.
    if (bits >= 23.5f)
        return x;

    // nearbyint uses the current rounding mode, whose default sends halves to the even neighbour:
    // 12.5 becomes 12 and 13.5 becomes 14. The clamp keeps the shift between 4 and 24.
    const int p = juce::jlimit (4, 24, (int) std::nearbyint (bits)); // ties to even
    const float q = (float) (1 << p);
    // Snaps the value to the nearest multiple of 1 / 2^p, with halves going away from zero.
    // Example: bits 13 gives q = 8192, so 0.3 becomes round (2457.6) / 8192 = 2458 / 8192 ≈
    // 0.30005; bits 7 turns 0.3 into 38 / 128 = 0.296875.
    return std::round (x * q) / q;
}
} // namespace zel
