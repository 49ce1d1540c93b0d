/*
 * Holds the ten voicings of the four-line type 1 network, one row per base id with line and
 * allpass lengths in ms, gains, modulation depth and quantiser bits, and finds a row by a linear
 * scan that falls back to the last row.
 */
#include "reverb/AlgorithmType1Tables.h"

namespace zel::type1
{
// clang-format off
const Voicing voicings[numVoicings] {
    // id    lineMs 0..3                        allpassMs 0..3                gain   depth  bits  early  late
    {  13, { 39.7f,  52.1f,  67.9f,  86.3f }, { 3.1f,  5.7f,  8.9f, 13.7f }, 0.66f, 0.2f,  15,   0.82f, 0.92f },
    {  14, { 71.3f,  93.1f, 121.7f, 157.9f }, { 5.3f,  8.7f, 13.1f, 19.9f }, 0.74f, 0.42f, 15,   0.54f, 1.12f },
    {  15, { 43.1f,  56.9f,  74.9f,  98.3f }, { 2.7f,  4.7f,  7.3f, 11.3f }, 0.76f, 0.26f, 15,   0.7f,  1.02f },
    {  16, { 19.7f,  26.3f,  34.9f,  46.1f }, { 1.7f,  2.9f,  4.5f,  6.9f }, 0.58f, 0.12f, 14,   1.02f, 0.68f },
    {  17, { 83.9f, 109.7f, 143.3f, 187.1f }, { 6.1f,  9.7f, 14.9f, 22.7f }, 0.78f, 0.52f, 15,   0.38f, 1.2f  },
    {  18, { 62.3f,  81.1f, 105.7f, 137.9f }, { 4.7f,  7.7f, 11.9f, 17.9f }, 0.78f, 0.32f, 15,   0.6f,  1.1f  },
    {  19, { 35.9f,  47.3f,  62.3f,  81.7f }, { 2.9f,  4.9f,  7.7f, 11.9f }, 0.68f, 0.18f, 14,   0.86f, 0.9f  },
    {  20, { 78.7f, 102.1f, 132.7f, 172.3f }, { 5.9f,  9.3f, 14.3f, 21.7f }, 0.8f,  0.62f, 13,   0.46f, 1.16f },
    {  21, { 95.3f, 124.7f, 163.1f, 213.7f }, { 6.7f, 10.7f, 16.3f, 24.7f }, 0.84f, 0.78f, 15,   0.32f, 1.24f },
    {  -1, { 57.1f,  74.3f,  96.7f, 125.9f }, { 4.1f,  6.9f, 10.7f, 16.1f }, 0.7f,  0.28f, 15,   0.66f, 1.02f },
};
// clang-format on

const Voicing& findVoicing (int baseId) noexcept
{
    // The scan skips the last row: any id not among the first nine ends below, and a duplicated id
    // would get its first row.
    for (int row = 0; row < numVoicings - 1; ++row)
        if (voicings[row].baseId == baseId)
            return voicings[row];

    // For example, base id 7 has no row and plays this default row, with lines of 57.1 to 125.9
    // ms.
    return voicings[numVoicings - 1];
}
} // namespace zel::type1
