/*
 * Holds the constant data of the six-line type 6 algorithm and the lookups that pick from it: one
 * voicing row per base id, each line's left and right input weights, each line's oscillator seed
 * offset, and two base-id tests. voicingFor indexes the table by arithmetic on the id, so the row
 * order must match it: ids 77 to 88 at indices 0 to 11, 108 next to last, and the default row
 * last.
 */
#include "reverb/AlgorithmType6Tables.h"

namespace zel::type6
{
// clang-format off
const Voicing voicings[numVoicings] {
    //  id  dec bits  lineMs, lines 0..5                                  depth  early  late   angle
    {  77,  2,  12, {  71.3f,  91.7f, 117.7f, 151.1f, 193.7f, 248.3f },  0.36f, 0.48f, 1.16f, 0.72f },
    {  78,  3,  10, {  29.3f,  38.1f,  49.3f,  63.7f,  82.1f, 105.7f },  0.18f, 0.76f, 0.88f, 0.42f },
    {  79,  4,  10, {  39.7f,  51.7f,  67.1f,  86.9f, 112.1f, 144.7f },  0.22f,  0.7f,  0.9f,  0.5f },
    {  80,  3,  11, {  54.1f,  69.7f,  89.9f, 116.3f, 149.9f, 193.1f },  0.32f, 0.55f, 1.05f, 0.68f },
    {  81,  2,  12, {  79.3f, 101.9f, 131.3f, 169.1f, 217.7f, 280.1f },  0.48f, 0.42f, 1.18f, 0.82f },
    {  82,  3,  10, {  34.7f,  44.9f,  58.3f,  75.7f,  98.3f, 127.7f },  0.28f, 0.72f, 1.04f,  0.6f },
    {  83,  4,   9, {  69.7f,  89.9f, 116.3f, 149.9f, 193.1f, 248.9f },   0.4f, 0.45f, 1.15f, 0.78f },
    {  84,  4,   8, {  17.9f,  23.3f,  30.1f,  38.9f,  50.3f,  64.9f },  0.16f, 0.92f, 0.65f,  0.3f },
    {  85,  5,   9, {  29.3f,  38.1f,  49.3f,  63.7f,  82.1f, 105.7f },   0.7f, 0.75f, 0.92f, 0.52f },
    {  86,  3,  10, { 121.1f, 155.3f, 199.3f, 255.7f, 328.1f, 421.3f },  0.45f, 0.28f, 1.25f,  0.9f },
    {  87,  2,  12, { 101.3f, 130.1f, 167.3f, 215.3f, 277.1f, 356.9f },   0.2f, 0.25f,  1.3f, 0.95f },
    {  88,  2,  12, {  13.1f,  16.9f,  21.7f,  28.1f,  36.1f,  46.3f },  0.12f,  1.1f, 0.45f, 0.25f },
    { 108,  5,   8, {  33.1f,  47.3f,  67.7f,  96.7f, 138.1f, 197.3f },   1.1f, 0.65f, 1.15f,  1.0f },
    {  -1,  3,  11, {  89.3f, 113.9f, 145.1f, 184.7f, 235.1f, 299.9f },  0.44f, 0.38f, 1.22f, 0.86f },
};

const float leftWeights[numLines]  { +1.0f, -1.0f, +1.0f, +1.0f, -1.0f, -1.0f };
const float rightWeights[numLines] { +1.0f, +1.0f, -1.0f, +1.0f, -1.0f, +1.0f };

const std::uint32_t lfoSeedOffsets[numLines] { 0x11u, 0x1B979u, 0x372E1u, 0x52C49u, 0x6E5B1u, 0x89F19u };
// clang-format on

const Voicing& voicingFor (int baseId) noexcept
{
    // Id 77 maps to index 0 and id 84 to index 7, so the first twelve rows must stay in id order.
    if (baseId >= 77 && baseId <= 88)
        return voicings[baseId - 77];

    // Id 108 has the second row from the end, index 12.
    if (baseId == 108)
        return voicings[numVoicings - 2];

    // Every other id, negative or out of range, gets the default row, so the returned reference
    // always points into the table.
    return voicings[numVoicings - 1];
}

bool addsDirectEarly (int baseId) noexcept
{
    return baseId == 84 || baseId == 88;
}

bool swapsChannels (int baseId) noexcept
{
    return baseId == 79 || baseId == 81 || baseId == 85 || baseId == 108;
}
} // namespace zel::type6
