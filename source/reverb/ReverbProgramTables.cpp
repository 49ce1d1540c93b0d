#include "reverb/ReverbProgramTableData.h"

namespace zel::reverbtables
{
namespace
{
    constexpr BaseIdRange none { 1, 0 };
}

// clang-format off
// Base ids, algorithm type, hold time of a program change in ms. Ids in no row play type 0 at 50 ms.
const std::array<BaseProgramRow, 8> baseProgramRows { {
    { { { 0, 11 },  { 107, 107 } }, 0,  55.0f },
    { { { 12, 21 }, none },          1,  50.0f },
    { { { 22, 43 }, none },          2,  75.0f },
    { { { 44, 49 }, { 99, 103 } },  3,  55.0f },
    { { { 50, 72 }, none },          4,  90.0f },
    { { { 73, 75 }, { 104, 106 } }, 5, 100.0f },
    { { { 76, 88 }, { 108, 108 } }, 6,  40.0f },
    { { { 89, 98 }, none },          7, 110.0f },
} };
// clang-format on
} // namespace zel::reverbtables
