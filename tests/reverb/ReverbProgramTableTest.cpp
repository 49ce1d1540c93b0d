/*
 * Checks the reverb program tables in the zel namespace against fixed expectations. Base ids
 * 0..108 map to algorithm types and crossfade times, bank ids 109..492 are derived programs that
 * pick a base id and an adjustment mask, and bank ids 493..748 index the 256 named records. A
 * helper copies a ProgramVariation into a vector of its 22 floats, so two variations compare as a
 * whole and failures can name the field. The tests cover exact rows, the category layout,
 * parameter ranges, reference variations within a relative tolerance, what each adjustment bit
 * moves, repeatable results over -20..780, and weighted checksums that pin the table contents.
 */
#include "reverb/ReverbProgramTable.h"
#include "reverb/ReverbProgramTableData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
using zel::ProgramVariation;

// The static_assert ties fields() and indexOf to a layout of exactly 22 floats. Adding a member to
// ProgramVariation breaks the build here until numFields, fieldNames and finalRanges grow with it.
constexpr int numFields = 22;
static_assert (sizeof (ProgramVariation) == numFields * sizeof (float));

// The names are in the order the floats lie in ProgramVariation, so fieldNames[i] labels element i
// of fields(). They appear only in failure messages.
const char* const fieldNames[numFields] = {
    "sizeScale",       "diffusionOffset",   "modRateScale",   "modDepthScale",      "dampingScale",
    "crossoverScale",  "shapeScale",        "inputWidth",     "earlyScale",         "lateScale",
    "outputWidth",     "outputLevel",       "enhancerAmount", "enhancerFeedback",   "enhancerCrossMix",
    "enhancerDelayMs", "enhancerDampingHz", "enhancerDrive",  "enhancerModDepthMs", "enhancerModRate",
    "motionAmount",    "motionRate"
};

// Copies the raw bytes of v into a vector, so EXPECT_EQ can compare two variations as a whole and
// loops can index fields by position. The size of the copy relies on the static_assert above.
std::vector<float> fields (const ProgramVariation& v)
{
    std::vector<float> f (numFields);
    std::memcpy (f.data(), &v, sizeof (v));
    return f;
}

bool isStrong (int k)
{
    return (k >= 232 && k <= 255) || (k >= 352 && k <= 383);
}

/** The final range of every variation field of derived program k. */
std::vector<std::pair<float, float>> finalRanges (int k)
{
    // Only the upper bounds of enhancerAmount and enhancerFeedback depend on k. For k = 100 they
    // are 0.4 and 0.62, for k = 300 they are 0.58 and 0.72, and for a strong k such as 240 they
    // are 0.72 and 0.8, the widest of the three.
    const bool strong = isStrong (k);
    return { { 0.58f, 1.62f },
             { -0.48f, 0.48f },
             { 0.12f, 3.2f },
             { 0.05f, 4.2f },
             { 0.25f, 2.1f },
             { 0.42f, 1.85f },
             { 0.2f, 2.8f },
             { 0.22f, 1.9f },
             { 0.42f, 1.08f },
             { 1.0f, 2.3f },
             { 0.35f, 1.95f },
             { 0.86f, 1.18f },
             { 0.0f, strong ? 0.72f : (k < 256 ? 0.4f : 0.58f) },
             { 0.0f, strong ? 0.8f : (k >= 256 ? 0.72f : 0.62f) },
             { 0.0f, 0.95f },
             { 7.0f, 720.0f },
             { 650.0f, 20000.0f },
             { 0.0f, 0.72f },
             { 0.0f, 12.0f },
             { 0.06f, 0.7f }, // step 6 only: r x 0.64 + 0.06
             { 0.0f, 0.68f },
             { 0.035f, 0.455f } }; // step 6 only: r x 0.42 + 0.035
}

// Base ids index the type rows directly, and each base's crossfade time is its type's time, so
// both lookups must agree for all 109 ids.
TEST (ReverbProgramTable, BaseProgramsFollowTheirTypeRows)
{
    // Type of base ids 0..108, one character per id, in the ranges of the table.
    const std::string types = std::string (12, '0') + std::string (10, '1') + std::string (22, '2')
        + std::string (6, '3') + std::string (23, '4') + std::string (3, '5') + std::string (13, '6')
        + std::string (10, '7') + std::string (5, '3') + std::string (3, '5') + "0" + "6";
    // The run lengths 12+10+22+6+23+3+13+10+5+3+1+1 must sum to 109, or the per-id lookup below
    // would read past the string.
    ASSERT_EQ (types.size(), 109u);
    // Indexed by the type digit 0..7. The type string holds no digit above 7, so base ids never
    // reach types 8..10.
    const float crossfadeByType[8] = { 55.0f, 50.0f, 75.0f, 55.0f, 90.0f, 100.0f, 40.0f, 110.0f };

    for (int id = 0; id < 109; ++id)
    {
        const auto info = zel::getBaseProgramInfo (id);
        // Subtracting '0' turns the character into the type number; for example, '4' gives type 4
        // and a crossfade of 90 ms.
        const int type = types[(size_t) id] - '0';
        EXPECT_EQ (info.algorithmType, type) << id;
        EXPECT_EQ (info.crossfadeMs, crossfadeByType[type]) << id;
    }

    // Out-of-range ids, including both int extremes, fall back to type 0 with 50 ms. That differs
    // from type 0's own 55 ms, so a fallback cannot pass as base 0.
    for (const int id : { -1, 109, 500, INT_MIN, INT_MAX })
    {
        EXPECT_EQ (zel::getBaseProgramInfo (id).algorithmType, 0) << id;
        EXPECT_EQ (zel::getBaseProgramInfo (id).crossfadeMs, 50.0f) << id;
    }
}

// Bank ids below 109, and 749 and 750, resolve to themselves. Named ids resolve to the base their
// record holds. Ids past 750 or below 0 keep their own id but get the fallback type and crossfade.
TEST (ReverbProgramTable, GivenIdsResolveExactly)
{
    struct Row
    {
        int bankId;
        int baseId;
        int type;
        float crossfadeMs;
    };

    // For kinds 0 and 1, the crossfade is params[0] × 1.4 + 30; 13.94 gives 49.516 ms for 493 and
    // 38.54 gives 83.956 ms for 557. For kind 2, it is the larger of the base type's time and
    // params[17] + 20, so 621's 17 ms leaves 55 while 748's 53 ms gives 73.
    const Row rows[] = {
        { 6, 6, 0, 55.0f }, // SMOOTH
        { 18, 18, 1, 50.0f }, // DENSE
        { 34, 34, 2, 75.0f }, // LARGE
        { 35, 35, 2, 75.0f }, // STUDIO
        { 30, 30, 2, 75.0f },
        { 749, 749, 10, 110.0f },
        { 750, 750, 10, 110.0f },
        { 751, 751, 0, 50.0f },
        { -1, -1, 0, 50.0f },
        { 493, 0, 8, 13.94f * 1.4f + 30.0f }, // Room - Booth Close: 49.516
        { 557, 0, 9, 38.54f * 1.4f + 30.0f }, // Tank - Vocal Silk Close
        { 520, 0, 8, 0.0f }, // crossfade checked below
        { 621, 0, 0, 55.0f }, // max (55, 17 + 20)
        { 745, 107, 0, 58.0f }, // max (55, 38 + 20)
        { 748, 107, 0, 73.0f }, // max (55, 53 + 20)
    };

    for (const auto& row : rows)
    {
        EXPECT_EQ (zel::getBaseProgramId (row.bankId), row.baseId) << row.bankId;
        const auto info = zel::getBankProgramInfo (row.bankId);
        EXPECT_EQ (info.algorithmType, row.type) << row.bankId;

        // A zero crossfade marks rows such as 520 whose time this loop does not pin.
        if (row.crossfadeMs > 0.0f)
        {
            EXPECT_FLOAT_EQ (info.crossfadeMs, row.crossfadeMs) << row.bankId;
        }
    }

    // The row for 493 builds its expectation with the same float arithmetic. This check also pins
    // the decimal value 49.516 within 1e-4 ms.
    EXPECT_NEAR (zel::getBankProgramInfo (493).crossfadeMs, 49.516f, 1.0e-4f);

    // Derived programs whose base id and adjustment mask the bank's design fixes.
    struct DerivedRow
    {
        int bankId;
        int baseId;
        // Bit i of the mask stands for row i of derivedAdjustments, as the adjustment test below
        // relies on.
        std::uint16_t flags;
    };

    // A zero flags entry means the mask is not checked for that row; banks 112..117 must still map
    // to their listed bases.
    const DerivedRow derived[] = { { 109, 9, 0x0408 },  { 110, 2, 0x0404 },   { 111, 6, 0x0004 },  { 112, 3, 0 },
                                   { 113, 1, 0 },       { 114, 4, 0 },        { 115, 8, 0 },       { 116, 7, 0 },
                                   { 117, 0, 0 },       { 264, 86, 0x0252 },  { 265, 50, 0x0801 }, { 340, 95, 0x1042 },
                                   { 341, 92, 0x1052 }, { 364, 108, 0x1246 }, { 365, 34, 0xE050 }, { 460, 53, 0xE058 },
                                   { 461, 89, 0xE050 }, { 492, 89, 0xE052 } };

    for (const auto& row : derived)
    {
        EXPECT_EQ (zel::getBaseProgramId (row.bankId), row.baseId) << row.bankId;

        if (row.flags != 0)
        {
            EXPECT_EQ (zel::getDerivedProgramFlags (row.bankId), row.flags) << row.bankId;
        }

        // A derived program keeps its base's algorithm type in every row.
        EXPECT_EQ (zel::getBankProgramInfo (row.bankId).algorithmType,
                   zel::getBaseProgramInfo (row.baseId).algorithmType);
    }
}

TEST (ReverbProgramTable, GivenNamedRecordsHoldExactly)
{
    struct Row
    {
        int bankId;
        const char* name;
        int kind;
        int baseId;
        // Eighteen values per record, compared with exact float equality. Integer literals such as
        // 8820 convert to float exactly, so the table must hold these values bit for bit.
        float params[18];
    };

    const Row rows[] = {
        { 493,
          "Room - Booth Close",
          0,
          0,
          { 13.94f, 0.21f, 8820, 0.3f, 0.039f, 0.78f, 0.936f, 1.32f, 1.1f, 0.928f, 1, 1.3f, 0, 0.86f, 1, 0, 0, 0 } },
        { 494,
          "Room - Booth Open",
          0,
          0,
          { 18.19f, 0.3136f, 10290, 0.3f, 0.06f, 1.07f, 0.988f, 1.32f, 1.1f, 0.954f, 1, 1.3f, 0, 1, 1, 0, 0, 0 } },
        { 557,
          "Tank - Vocal Silk Close",
          1,
          0,
          { 38.54f, 0.555f, 10440, 0.59f, 0.065f, 0.78f, 0.936f, 1.1f, 1.1f, 0.928f, 1, 1.3f, 0, 0.86f, 1, 0, 0, 0 } },
        { 621,
          "Classic - Vocal Linen Close",
          2,
          0,
          { 0.7462f, 0.51f, 6660, 0.6f, 0.13f, 0.78f, 0.6084f, 1.12f, 0.9f, 0.8f, 1, 2, 0.003f, 0.55f, 0.3f, 0.015f,
            0.03f, 17 } },
        { 622,
          "Classic - Vocal Linen Open",
          2,
          0,
          { 0.9737f, 0.7616f, 7770, 0.6f, 0.26f, 1.07f, 0.8112f, 1.12f, 0.9f, 0.8f, 1, 2, 0.003f, 0.64f, 0.41f, 0.027f,
            0.055f, 22 } },
        { 745,
          "Character - Magnetic Silk Close",
          2,
          107,
          { 0.8815f, 0.5775f, 7335, 0.6f, 0.35f, 0.78f, 0.6084f, 1.12f, 1.035f, 0.87f, 1, 2, 0.015f, 0.55f, 0.72f,
            0.09f, 0.12f, 38 } },
        { 748,
          "Character - Magnetic Silk Soft",
          2,
          107,
          { 1.236f, 0.9086f, 5868, 0.6f, 1.4f, 0.95f, 0.8814f, 1.12f, 1.035f, 0.87f, 1, 2, 0.015f, 0.82f, 1.17f, 0.195f,
            0.255f, 53 } },
    };

    for (const auto& row : rows)
    {
        // Named records start at bank 493, so bank 493 + i is record i.
        const auto& record = zel::namedReverbPrograms[(size_t) (row.bankId - 493)];
        EXPECT_STREQ (record.name, row.name);
        EXPECT_EQ (record.kind, row.kind) << row.name;
        EXPECT_EQ (record.baseId, row.baseId) << row.name;

        for (int p = 0; p < 18; ++p)
            EXPECT_EQ (record.params[p], row.params[p]) << row.name << " p" << p;
    }
}

TEST (ReverbProgramTable, NamedRecordsFollowTheirCategories)
{
    // Every base name gets all four variants in this order, so a category of n bases fills 4n
    // consecutive records.
    const char* const variants[] = { "Close", "Open", "Wide", "Soft" };
    const std::vector<std::string> room = { "Booth",         "Dry Studio",    "Vocal Room",         "Drum Room",
                                            "Wood Room",     "Stone Room",    "Live Room",          "Piano Room",
                                            "Small Chamber", "Vocal Chamber", "Percussion Chamber", "Wood Chamber",
                                            "Scoring Room",  "Gallery",       "Soft Chamber",       "Open Studio" };
    const std::vector<std::string> tank = { "Vocal Silk",  "Snare Satin",  "Brushed Plate", "Clear Foil",
                                            "Piano Plate", "Drum Tank",    "Soft Steel",    "Air Plate",
                                            "Vocal Hall",  "Chamber Tank", "Short Hall",    "Wood Hall",
                                            "Open Hall",   "String Hall",  "Soft Hall",     "Clear Hall" };
    // Classic and Character entries carry the base id their records must hold; Room and Tank
    // records hold base 0.
    const std::vector<std::pair<std::string, int>> classic = {
        { "Vocal Linen", 0 },      { "Snare Paper", 1 },      { "Silver Thread", 9 },   { "Soft Ribbon", 6 },
        { "Compact Concert", 12 }, { "Amber Chamber", 13 },   { "Studio Corner", 16 },  { "Evening Hall", 18 },
        { "Small Ensemble", 24 },  { "Percussion Veil", 26 }, { "Vocal Distance", 27 }, { "Quiet Concert", 29 },
        { "Still Horizon", 33 },   { "Rich Linen", 41 },      { "Wood Stage", 43 },     { "Evening Stage", 40 },
        { "Dialogue Space", 50 },  { "Scoring Depth", 51 },   { "Orchestra Air", 53 },  { "Stone Envelope", 68 },
        { "Vocal Envelope", 70 },  { "Scoring Canvas", 66 },  { "Piano Veil", 59 },     { "Natural Distance", 72 }
    };
    const std::vector<std::pair<std::string, int>> character = { { "Distant Arches", 89 }, { "Obsidian Hall", 90 },
                                                                 { "Glass Canopy", 91 },   { "Suspended Room", 92 },
                                                                 { "Slow Breathing", 95 }, { "Liquid Linen", 97 },
                                                                 { "Gentle Orbit", 94 },   { "Magnetic Silk", 107 } };

    struct Expected
    {
        std::string name;
        int kind;
        int baseId;
    };

    std::vector<Expected> expected;

    for (const auto& base : room)
        for (const char* v : variants)
            expected.push_back ({ "Room - " + base + " " + v, 0, 0 });

    for (const auto& base : tank)
        for (const char* v : variants)
            expected.push_back ({ "Tank - " + base + " " + v, 1, 0 });

    for (const auto& [base, id] : classic)
        for (const char* v : variants)
            expected.push_back ({ "Classic - " + base + " " + v, 2, id });

    for (const auto& [base, id] : character)
        for (const char* v : variants)
            expected.push_back ({ "Character - " + base + " " + v, 2, id });

    // 16 room and 16 tank bases give 64 records each, 24 classic bases give 96, and 8 character
    // bases give 32. So records 0..63 are banks 493..556, 64..127 are banks 557..620, and the
    // kind-2 records are banks 621..748.
    ASSERT_EQ (expected.size(), 256u);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& record = zel::namedReverbPrograms[i];
        EXPECT_EQ (std::string (record.name), expected[i].name) << i;
        EXPECT_EQ (record.kind, expected[i].kind) << i;
        EXPECT_EQ (record.baseId, expected[i].baseId) << i;
    }

    // Ranges of what the table-driven types read, over the 64 records of each kind; each range is
    // met at both ends.
    struct ParamRange
    {
        int index;
        int kind; // -1: kinds 0 and 1 together
        float lo, hi;
    };

    // EXPECT_EQ compares the found minimum and maximum exactly, so some record must reach each
    // bound, not merely stay inside it. Where lo equals hi, as for index 7, every record of that
    // kind holds that one value.
    const ParamRange ranges[] = { { 0, 0, 13.94f, 147.2f },  { 0, 1, 27.06f, 166.75f }, { 3, 0, 0.3f, 0.66f },
                                  { 3, 1, 0.55f, 0.72f },    { 4, -1, 0.039f, 0.19f },  { 5, -1, 0.78f, 1.3f },
                                  { 6, -1, 0.936f, 1.006f }, { 7, 0, 1.32f, 1.32f },    { 7, 1, 1.1f, 1.1f },
                                  { 10, -1, 1.0f, 1.6f },    { 11, -1, 1.3f, 2.5f },    { 12, -1, 0.0f, 0.006f } };

    for (const auto& range : ranges)
    {
        // These start values lie outside any real parameter, so a range whose kind matches no
        // record fails both checks instead of passing unnoticed.
        float lo = 1.0e9f, hi = -1.0e9f;

        for (const auto& record : zel::namedReverbPrograms)
            if (record.kind == range.kind || (range.kind == -1 && record.kind != 2))
            {
                lo = std::min (lo, record.params[range.index]);
                hi = std::max (hi, record.params[range.index]);
            }

        EXPECT_EQ (lo, range.lo) << "p" << range.index << " kind " << range.kind;
        EXPECT_EQ (hi, range.hi) << "p" << range.index << " kind " << range.kind;
    }

    // Beyond its range, params[12] of a Room or Tank record takes only the two end values.
    for (const auto& record : zel::namedReverbPrograms)
        if (record.kind != 2)
        {
            EXPECT_TRUE (record.params[12] == 0.0f || record.params[12] == 0.006f) << record.name;
        }

    // A kind-2 record's variation lies within the ranges a derived variation may take.
    const auto limits = finalRanges (232);

    // finalRanges(232) uses a strong index, so it gives the widest enhancerAmount and
    // enhancerFeedback bounds. The kind-2 named variations are held to those.
    for (int bankId = 621; bankId <= 748; ++bankId)
    {
        const auto f = fields (zel::makeProgramVariation (bankId));

        for (int i = 0; i < numFields; ++i)
        {
            EXPECT_GE (f[(size_t) i], limits[(size_t) i].first) << bankId << " " << fieldNames[i];
            EXPECT_LE (f[(size_t) i], limits[(size_t) i].second) << bankId << " " << fieldNames[i];
        }

        EXPECT_GT (f[12], 0.0f) << bankId; // the enhancer runs
    }
}

TEST (ReverbProgramTable, VariationsOfNamedAndPlainIds)
{
    const auto defaults = fields (ProgramVariation {});
    // Kind 0 and 1 records, ids outside the table and plain base ids all produce a variation equal
    // bit for bit to a default-constructed one.
    EXPECT_EQ (fields (zel::makeProgramVariation (6)), defaults);
    EXPECT_EQ (fields (zel::makeProgramVariation (520)), defaults); // kind 0
    EXPECT_EQ (fields (zel::makeProgramVariation (600)), defaults); // kind 1
    EXPECT_EQ (fields (zel::makeProgramVariation (749)), defaults);
    EXPECT_EQ (fields (zel::makeProgramVariation (-7)), defaults);
    EXPECT_EQ (fields (zel::makeProgramVariation (INT_MAX)), defaults);

    // Bank 621's record fills fields by parameter position. params[0] goes to sizeScale, params[2]
    // (6660) to both enhancerDampingHz and dampingScale, params[4] (0.13) to enhancerModDepthMs
    // and motionAmount, and params[17] (17) to enhancerDelayMs.
    const auto v = zel::makeProgramVariation (621);
    EXPECT_EQ (v.sizeScale, 0.7462f);
    EXPECT_EQ (v.shapeScale, 0.35f);
    EXPECT_EQ (v.inputWidth, 0.9f);
    EXPECT_EQ (v.enhancerDelayMs, 17.0f);
    EXPECT_EQ (v.enhancerDampingHz, 6660.0f);
    // 6660 / 11000 is about 0.6055. Repeating the division in float lets the comparison stay
    // exact.
    EXPECT_EQ (v.dampingScale, 6660.0f / 11000.0f);
    EXPECT_EQ (v.enhancerModDepthMs, 0.13f);
    // 0.13 × 0.08 gives 0.0104, taken from the same params[4] as enhancerModDepthMs.
    EXPECT_EQ (v.motionAmount, 0.13f * 0.08f);
    EXPECT_EQ (v.outputWidth, 0.78f);
    EXPECT_EQ (v.earlyScale, 0.6084f);
    EXPECT_EQ (v.lateScale, 1.12f);
    EXPECT_EQ (v.enhancerDrive, 0.003f);
    EXPECT_EQ (v.modRateScale, 0.55f);
    EXPECT_EQ (v.modDepthScale, 0.3f);
    EXPECT_EQ (v.enhancerAmount, 0.015f);
    EXPECT_EQ (v.enhancerFeedback, 0.03f);
    // Fields a named record does not carry keep their defaults.
    EXPECT_EQ (v.diffusionOffset, 0.0f);
    EXPECT_EQ (v.crossoverScale, 1.0f);
    EXPECT_EQ (v.outputLevel, 1.0f);
    EXPECT_EQ (v.enhancerCrossMix, 0.0f);
    EXPECT_EQ (v.enhancerModRate, 0.2f);
    EXPECT_EQ (v.motionRate, 0.1f);
}

TEST (ReverbProgramTable, DerivedVariationsMatchReferenceValues)
{
    // Computed independently from the hash, the class amounts, the type rows and the adjustment
    // bits, in single precision.
    struct Reference
    {
        int bankId;
        float values[numFields];
    };

    // One derived program from each mask class: 109 (k 0, early), 341 (k 232, strong), 365 (k 256,
    // late) and 461 (k 352, late and strong).
    const Reference references[] = {
        { 109, { 0.996963024f, -0.108008109f, 0.935189724f,  1.44846725f, 1.22795379f, 1.13014913f,
                 0.918698728f, 1.1452179f,    0.866085947f,  1.18272436f, 1.19775403f, 1.0287894f,
                 0.16129151f,  0.156681001f,  0.770157993f,  27.7928562f, 18537.2305f, 0.0511257127f,
                 0.225476384f, 0.334054172f,  0.0236923993f, 0.127009034f } },
        { 341, { 1.15578985f,  -0.230728939f, 0.561141491f, 2.84468794f, 0.802664876f, 0.654815793f,
                 1.6543982f,   1.44659281f,   0.77624011f,  1.33417737f, 0.982643843f, 1.08498871f,
                 0.482762188f, 0.687223136f,  0.158523127f, 376.233582f, 2439.96582f,  0.167000741f,
                 4.18058538f,  0.425286978f,  0.444362253f, 0.344250232f } },
        { 365,
          { 0.923435628f, 0.11601878f,  1.42161381f, 2.8657074f,  1.04982638f,  0.813138366f, 1.48052239f,  1.37335825f,
            0.57132417f,  2.04007578f,  1.28259623f, 1.08202171f, 0.398793876f, 0.332543343f, 0.490721881f, 137.424957f,
            9889.66797f,  0.205031112f, 4.6111269f,  0.17982845f, 0.211591288f, 0.139108434f } },
        { 461, { 1.15604067f,  -0.0221504904f, 0.908829987f, 1.97375619f, 1.01330519f, 1.02015829f,
                 0.57691896f,  1.19424844f,    0.496433914f, 2.05708432f, 1.54631972f, 1.01233208f,
                 0.500051379f, 0.683739781f,   0.20303005f,  317.133057f, 6816.04248f, 0.267867327f,
                 9.49849224f,  0.508444607f,   0.387557179f, 0.255084544f } },
    };

    for (const auto& reference : references)
    {
        const auto f = fields (zel::makeProgramVariation (reference.bankId));

        // The tolerance is one part per million plus 1e-7, so near-zero fields such as 461's
        // diffusionOffset still allow a rounding step. For 109's enhancerDampingHz it comes to
        // about 0.0185 Hz.
        for (int i = 0; i < numFields; ++i)
            EXPECT_NEAR (f[(size_t) i], reference.values[i], std::abs (reference.values[i]) * 1.0e-6f + 1.0e-7f)
                << reference.bankId << " " << fieldNames[i];
    }

    // The crossfade time waits for the enhancer delay: 109 (base 9, 55 ms) keeps 55; 341 (base 92,
    // type 7, 110 ms) waits 376.2 + 20 ms.
    EXPECT_EQ (zel::getBankProgramInfo (109).crossfadeMs, 55.0f);
    // The 1e-3 ms tolerance covers float rounding of the delay plus 20.
    EXPECT_NEAR (zel::getBankProgramInfo (341).crossfadeMs, 396.233582f, 1.0e-3f);
}

TEST (ReverbProgramTable, EachAdjustmentDoesWhatItsNameSays)
{
    using V = ProgramVariation;

    // What each name promises, written from the name: the fields it must move and which way.
    struct Move
    {
        // A pointer to member selects which float a promise reads, so the same table can be
        // applied to both start and the adjusted copy.
        float V::*field;
        // +1 means the field must grow and -1 that it must shrink; an unchanged field yields 0 and
        // fails either.
        int direction;
    };
    struct Promise
    {
        const char* name;
        std::vector<Move> moves;
    };

    // clang-format off
    const Promise promises[16] {
        { "shorter",           { { &V::sizeScale, -1 }, { &V::enhancerDelayMs, -1 } } },
        { "longer",            { { &V::sizeScale, 1 }, { &V::lateScale, 1 }, { &V::enhancerDelayMs, 1 } } },
        { "darker",            { { &V::dampingScale, -1 }, { &V::enhancerDampingHz, -1 } } },
        { "brighter",          { { &V::dampingScale, 1 }, { &V::enhancerDampingHz, 1 } } },
        { "wider",             { { &V::inputWidth, 1 }, { &V::outputWidth, 1 } } },
        { "narrower",          { { &V::inputWidth, -1 }, { &V::outputWidth, -1 } } },
        { "more motion",       { { &V::modDepthScale, 1 }, { &V::modRateScale, 1 }, { &V::motionAmount, 1 } } },
        { "sparser",           { { &V::diffusionOffset, -1 } } },
        { "denser",            { { &V::diffusionOffset, 1 } } },
        { "driven",            { { &V::shapeScale, 1 }, { &V::enhancerDrive, 1 } } },
        { "stronger enhancer", { { &V::enhancerAmount, 1 }, { &V::enhancerFeedback, 1 } } },
        { "cleaner",           { { &V::shapeScale, -1 }, { &V::enhancerDrive, -1 } } },
        { "livelier",          { { &V::modDepthScale, 1 }, { &V::motionAmount, 1 } } },
        { "lush",              { { &V::modDepthScale, 1 }, { &V::lateScale, 1 }, { &V::earlyScale, -1 }, { &V::outputWidth, 1 } } },
        { "fuller tail",       { { &V::sizeScale, 1 }, { &V::lateScale, 1 } } },
        { "tail forward",      { { &V::lateScale, 1 }, { &V::earlyScale, -1 } } },
    };
    // clang-format on

    // A start on which every step of every adjustment changes its field.
    ProgramVariation start;
    // These enhancer values give scaling steps something to move. A field sitting at zero would
    // stay zero under scaling and fail the change check below.
    start.enhancerAmount = 0.2f;
    start.enhancerFeedback = 0.3f;
    start.enhancerCrossMix = 0.4f;
    start.enhancerDrive = 0.1f;
    start.enhancerModDepthMs = 2.0f;

    // Gives a field's position by subtracting the address of the first float from the field's
    // address. This is valid because the static_assert fixes the struct as 22 contiguous floats.
    const auto indexOf = [&start] (float V::*field)
    { return (size_t) (&(start.*field) - reinterpret_cast<const float*> (&start)); };

    for (int bit = 0; bit < 16; ++bit)
    {
        // Row i of derivedAdjustments is bit i of a mask, so its name must match promise i.
        const auto& row = zel::reverbtables::derivedAdjustments[(size_t) bit];
        EXPECT_STREQ (row.name, promises[bit].name) << bit;

        auto v = start;
        // Each adjustment is applied once to a fresh copy of start, so a direction reflects only
        // that bit.
        zel::applyAdjustment (v, bit);

        for (const auto& move : promises[bit].moves)
        {
            const float before = start.*move.field, after = v.*move.field;
            EXPECT_EQ (after > before ? 1 : (after < before ? -1 : 0), move.direction)
                << row.name << " " << fieldNames[indexOf (move.field)];
        }

        // Its own fields change, once each; every other field keeps its value.
        std::vector<bool> stepped (numFields, false);

        for (const auto& step : row.steps)
        {
            // Steps with a null field name no field and are not counted.
            if (step.field != nullptr)
            {
                EXPECT_FALSE (stepped[indexOf (step.field)]) << row.name;
                stepped[indexOf (step.field)] = true;
            }
        }

        const auto before = fields (start), after = fields (v);

        // A field must change exactly when some step names it. Both a step that leaves its field
        // unchanged and a change to an unnamed field fail here.
        for (size_t i = 0; i < (size_t) numFields; ++i)
            EXPECT_EQ (after[i] != before[i], stepped[i]) << row.name << " " << fieldNames[i];
    }

    // applyAdjustment ignores bits outside 0..15, leaving every field as it was.
    for (const int bit : { -1, 16, 31 })
    {
        auto v = start;
        zel::applyAdjustment (v, bit);
        EXPECT_EQ (fields (v), fields (start)) << bit;
    }

    // Adjustments that undo each other never share a derived program's mask.
    for (int bankId = 109; bankId <= 492; ++bankId)
    {
        const auto flags = zel::getDerivedProgramFlags (bankId);

        // Pair values 0, 2 and 4 test bits 0|1 (shorter, longer), 2|3 (darker, brighter) and 4|5
        // (wider, narrower). For pair 2, the mask 3 << 2 = 0x000C must never be fully set.
        for (const int pair : { 0, 2, 4 })
            EXPECT_NE (flags & (3u << pair), 3u << pair) << bankId;
    }
}

TEST (ReverbProgramTable, EveryIdResolvesDeterministicallyWithinRange)
{
    std::set<int> derivedBases;

    for (int bankId = -20; bankId <= 780; ++bankId)
    {
        const auto info = zel::getBankProgramInfo (bankId);
        // Each lookup runs twice and the results are compared, so any hidden state or dependence
        // on call order shows as a mismatch.
        const auto again = zel::getBankProgramInfo (bankId);
        const auto variation = fields (zel::makeProgramVariation (bankId));
        const int baseId = zel::getBaseProgramId (bankId);

        ASSERT_EQ (info.algorithmType, again.algorithmType) << bankId;
        ASSERT_EQ (info.crossfadeMs, again.crossfadeMs) << bankId;
        ASSERT_EQ (variation, fields (zel::makeProgramVariation (bankId))) << bankId;
        ASSERT_EQ (baseId, zel::getBaseProgramId (bankId)) << bankId;

        EXPECT_LE (info.algorithmType, 10) << bankId;
        EXPECT_GE (info.crossfadeMs, 40.0f) << bankId;
        // 740 is the largest allowed enhancerDelayMs, 720, plus the 20 ms wait.
        EXPECT_LE (info.crossfadeMs, 740.0f) << bankId;

        if (bankId >= 109 && bankId <= 492)
        {
            // k runs 0..383 over the derived ids, the same index that isStrong and finalRanges
            // take.
            const int k = bankId - 109;
            derivedBases.insert (baseId);
            EXPECT_GE (baseId, 0) << bankId;
            EXPECT_LE (baseId, 108) << bankId;
            EXPECT_EQ (info.algorithmType, zel::getBaseProgramInfo (baseId).algorithmType) << bankId;
            // variation[15] is enhancerDelayMs; for 341 this gives max(110, 376.23 + 20) = 396.23.
            EXPECT_EQ (info.crossfadeMs,
                       std::max (zel::getBaseProgramInfo (baseId).crossfadeMs, variation[15] + 20.0f));

            const auto limits = finalRanges (k);

            for (int i = 0; i < numFields; ++i)
            {
                EXPECT_GE (variation[(size_t) i], limits[(size_t) i].first) << bankId << " " << fieldNames[i];
                EXPECT_LE (variation[(size_t) i], limits[(size_t) i].second) << bankId << " " << fieldNames[i];
            }

            EXPECT_GT (variation[12], 0.0f) << bankId; // the enhancer runs

            // Masks by class: the late derived programs carry the three late bits, the strong
            // ones of the middle range bit 12, the early ones only the twelve tone bits.
            const auto flags = zel::getDerivedProgramFlags (bankId);
            EXPECT_NE (flags, 0) << bankId;

            // k >= 256 covers banks 365..492, k 232..255 covers banks 341..364, and k < 156 covers
            // banks 109..264. Banks 265..340 get no mask check by class.
            if (k >= 256)
            {
                EXPECT_EQ (flags & 0xE000, 0xE000) << bankId;
            }
            else if (k >= 232)
            {
                EXPECT_EQ (flags & 0xF000, 0x1000) << bankId;
            }
            else if (k < 156)
            {
                EXPECT_EQ (flags & 0xF000, 0) << bankId;
            }
        }
        else
        {
            // Ids outside 109..492, including named and fallback ids, report an empty mask.
            EXPECT_EQ (zel::getDerivedProgramFlags (bankId), 0) << bankId;
        }

        if (bankId >= 493 && bankId <= 620)
        {
            // Room records (493..556) use type 8 and Tank records (557..620) use type 9, since
            // their records hold base 0.
            EXPECT_EQ (info.algorithmType, bankId <= 556 ? 8 : 9) << bankId;
        }

        if (bankId >= 621 && bankId <= 748)
        {
            EXPECT_EQ (info.algorithmType, zel::getBaseProgramInfo (baseId).algorithmType) << bankId;
        }

        if (bankId < 109 || bankId > 748)
        {
            // Ids outside the table keep themselves as base id and get a default variation.
            EXPECT_EQ (baseId, bankId);
            EXPECT_EQ (variation, fields (ProgramVariation {})) << bankId;
        }
    }

    // The 384 derived ids use 99 of the 109 base ids.
    EXPECT_EQ (derivedBases.size(), 99u);
}

TEST (ReverbProgramTable, GeneratedTablesMatchTheirChecksums)
{
    // The derived and named tables are generated (tools/generate-reverb-programs.py); these sums
    // catch an edit by hand or a generator change that was not meant to move any value.
    std::uint64_t baseSum = 0, flagSum = 0;

    for (int k = 0; k < 384; ++k)
    {
        // Each derived entry is weighted by its position k + 1, so swapping two entries moves the
        // sum even though the set of values stays the same.
        baseSum += (std::uint64_t) (k + 1) * (std::uint64_t) zel::getBaseProgramId (109 + k);
        flagSum += (std::uint64_t) (k + 1) * zel::getDerivedProgramFlags (109 + k);
    }

    double paramSum = 0.0;
    std::uint64_t nameSum = 0;

    for (size_t i = 0; i < zel::namedReverbPrograms.size(); ++i)
    {
        const auto& record = zel::namedReverbPrograms[i];

        // Weights cycle through 1..97 by the flat parameter position i × 18 + p, so moving a value
        // between records or parameters changes the sum.
        for (int p = 0; p < 18; ++p)
            paramSum += (double) record.params[p] * (double) ((i * 18 + (size_t) p) % 97 + 1);

        for (const char* c = record.name; *c != 0; ++c)
            nameSum = nameSum * 31 + (unsigned char) *c;
    }

    EXPECT_EQ (baseSum, 4187376u);
    EXPECT_EQ (flagSum, 2453502859u);
    // The double sum of 4608 weighted products is compared within 1e-3 rather than exactly.
    EXPECT_NEAR (paramSum, 112132918.51567264, 1.0e-3);
    EXPECT_EQ (nameSum, 12075914759107016454u);
}
} // namespace
