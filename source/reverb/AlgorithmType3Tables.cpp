/*
 * Constant tables of algorithm type 3: eleven voicing rows (ten with their own base id, then the
 * default row with id -1), the twelve early taps' positions and gains, and the per-line input
 * signs. findVoicing scans the own rows and falls back to the last row; playsBackwards checks that
 * row's variant. AlgorithmType3 reads these in setSize, process and setProgram.
 */
#include "reverb/AlgorithmType3Tables.h"

namespace zel::type3
{
namespace
{
// One-letter aliases keep the variant column of the rows narrow and aligned.
constexpr Variant P = Variant::plain, M = Variant::modulated, R = Variant::reverse, G = Variant::gated,
                  G4 = Variant::gatedAlt;
} // namespace

// clang-format off
const Voicing voicings[numVoicings] {
    // id  variant lineMs, lines 0..5                                spread  damp Hz  early  late   bits rev fb  fade  depth  delay
    {  44, M,  {  31.1f,  39.7f,  50.3f,  63.7f,  80.9f, 102.1f },  72.0f, 11500.0f, 0.62f, 0.92f, 14, 0.78f,  5.0f, 4.8f, 17.0f },
    {  45, R,  {  23.9f,  31.1f,  40.7f,  52.9f,  68.3f,  88.1f }, 110.0f, 10500.0f, 0.72f, 1.02f, 13, 0.56f,  3.0f, 0.0f, 16.0f },
    {  46, P,  {  18.7f,  24.1f,  31.3f,  40.3f,  51.7f,  66.1f },  48.0f, 11200.0f, 0.88f, 0.72f, 13, 0.66f,  5.0f, 0.0f, 16.0f },
    {  48, R,  {  27.1f,  35.3f,  45.7f,  58.9f,  75.7f,  97.3f }, 160.0f, 12800.0f, 0.64f, 1.08f, 14, 0.62f,  7.0f, 0.0f, 16.0f },
    {  49, G4, {  14.9f,  19.3f,  25.1f,  32.3f,  41.3f,  52.7f },  38.0f, 13600.0f, 1.02f, 0.58f, 14, 0.48f,  5.0f, 0.0f, 16.0f },
    {  99, G,  {  47.3f,  61.7f,  80.3f, 104.9f, 136.7f, 177.7f }, 148.0f,  9000.0f, 0.5f,  1.2f,  15, 0.68f,  5.0f, 0.0f, 16.0f },
    { 100, R,  {  39.1f,  51.7f,  67.9f,  89.3f, 117.7f, 154.9f }, 210.0f, 11800.0f, 0.45f, 1.25f, 16, 0.72f, 11.0f, 0.0f, 16.0f },
    { 101, G,  {  43.1f,  56.9f,  74.9f,  98.3f, 128.9f, 169.1f }, 132.0f, 10400.0f, 0.38f, 1.18f, 15, 0.58f,  5.0f, 0.0f, 16.0f },
    { 102, G,  {  15.7f,  20.9f,  27.7f,  36.7f,  48.7f,  64.1f },  86.0f,  7200.0f, 0.92f, 1.2f,  10, 0.34f,  5.0f, 0.0f, 16.0f },
    { 103, M,  {  21.7f,  28.1f,  36.7f,  47.9f,  62.3f,  80.9f },  58.0f, 12600.0f, 0.86f, 0.92f, 16, 0.74f,  5.0f, 9.0f, 14.0f },
    {  -1, G,  {  21.1f,  27.7f,  36.1f,  46.9f,  60.7f,  78.7f },  92.0f, 13200.0f, 0.7f,  1.12f, 14, 0.4f,   5.0f, 0.0f, 16.0f },
};

// Fractions of a voicing's spread. setSize multiplies each by the square root of size, the spread
// and samples per ms: spread 72 ms at size 1 and 48 kHz puts the last tap at 3456 samples.
const float tapPositions[numTaps] { 0.035f, 0.072f, 0.118f, 0.173f, 0.237f, 0.309f, 0.392f, 0.486f, 0.591f, 0.711f, 0.846f, 1.0f };
// process also negates the odd-numbered taps on the right channel only.
const float tapGains[numTaps]     { 0.82f, -0.65f,  0.57f,  0.49f, -0.43f,  0.38f,  0.34f, -0.30f,  0.27f,  0.23f, -0.20f, 0.17f };

// Signs with which each input channel enters each of the six lines; process scales that sum by
// 0.25.
const float leftInputSigns[numLines]  { +1.0f, +1.0f, -1.0f, -1.0f, +1.0f, -1.0f };
const float rightInputSigns[numLines] { +1.0f, -1.0f, +1.0f, -1.0f, -1.0f, +1.0f };
// clang-format on

const Voicing& findVoicing (int baseId) noexcept
{
    // Stops before the last row, so the default row is never matched by its id; any unlisted id,
    // -1 included, falls through.
    for (int row = 0; row < numVoicings - 1; ++row)
        if (voicings[row].baseId == baseId)
            return voicings[row];

    return voicings[numVoicings - 1];
}

// True only for ids whose row is reverse (45, 48, 100); unknown ids get the gated default, so
// false.
bool playsBackwards (int baseId) noexcept
{
    return findVoicing (baseId).variant == Variant::reverse;
}
} // namespace zel::type3
