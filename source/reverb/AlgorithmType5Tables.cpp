/*
 * Holds the six voicing rows of algorithm type 5, each line's left and right injection weights and
 * the offsets that seed each line's oscillator, and finds a voicing by base id. The search matches
 * every row but the last, and any id it does not find gets the last row, so the default row needs
 * no id of its own to be reached.
 */
#include "reverb/AlgorithmType5Tables.h"

namespace zel::type5
{
// clang-format off
const Voicing voicings[numVoicings] {
    // id  lineMs, lines 0..7                                                  chain  drive  cross  reson  early  late   lcross spread
    {  74, {  73.1f,  91.7f, 116.3f, 147.1f,  79.7f, 101.3f, 128.9f, 163.7f }, 0.8f,  0.07f, 0.18f, 0.34f, 0.44f, 1.05f, 0.36f, 0.045f },
    {  75, {  61.3f,  78.7f, 100.9f, 129.7f,  67.9f,  86.9f, 111.7f, 143.9f }, 0.87f, 0.32f, 0.24f, 0.46f, 0.62f, 1.12f, 0.42f, 0.035f },
    { 104, { 121.1f, 154.3f, 196.7f, 250.3f, 132.7f, 169.9f, 216.7f, 276.1f }, 0.92f, 0.38f, 0.28f, 0.58f, 0.24f, 1.25f, 0.55f, 0.06f  },
    { 105, {  42.1f,  53.9f,  68.9f,  88.1f,  46.7f,  59.9f,  76.7f,  98.3f }, 0.78f, 0.18f, 0.33f, 0.52f, 0.72f, 1.08f, 0.48f, 0.02f  },
    { 106, {  52.7f,  67.1f,  85.7f, 109.3f,  58.3f,  74.3f,  94.9f, 121.1f }, 0.83f, 0.24f, 0.21f, 0.48f, 0.66f, 1.1f,  0.44f, 0.04f  },
    {  -1, {  89.3f, 113.9f, 145.1f, 184.7f,  97.1f, 124.7f, 159.7f, 203.9f }, 0.84f, 0.04f, 0.12f, 0.42f, 0.34f, 1.14f, 0.3f,  0.03f  },
};

// Signs vary from line to line and differ between the two channels, so left and right enter the
// lines with different polarity patterns; no weight exceeds 1 in magnitude.
const float rightInjection[numLines] { -0.31f, 0.58f, 0.76f, -0.43f, 1.0f, -0.69f, 0.51f, 0.37f };
const float leftInjection[numLines]  { 1.0f, 0.72f, -0.54f, 0.39f, -0.28f, 0.61f, -0.47f, 0.33f };

const std::uint32_t lfoSeedOffsets[numLines] {
    0x11u, 0x134A9u, 0x26941u, 0x39DD9u, 0x4D271u, 0x60709u, 0x73BA1u, 0x87039u
};
// clang-format on

const Voicing& findVoicing (int baseId) noexcept
{
    // The last row is left out of the match because the fall-through below returns it anyway.
    for (int row = 0; row < numVoicings - 1; ++row)
        if (voicings[row].baseId == baseId)
            return voicings[row];

    return voicings[numVoicings - 1];
}
} // namespace zel::type5
