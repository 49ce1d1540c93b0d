#include "engine/StereoWidth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Width scales the side of the wet signal: 100 % passes it unchanged, 0 % leaves the mid alone
// at +3 dB (narrowing keeps the loudness), 200 % widens the side by 7.3 %, and out-of-range values
// are limited.
TEST (StereoWidth, WidthScalesTheSideAndNarrowingKeepsTheLoudness)
{
    struct Case
    {
        float widthPercent, midGain, sideGain;
    };

    const float plus3Db = std::pow (10.0f, 3.0f / 20.0f);

    for (const auto& c : { Case { 100.0f, 1.0f, 1.0f }, Case { 0.0f, plus3Db, 0.0f },
                           Case { 50.0f, std::pow (10.0f, 1.5f / 20.0f), 0.5f }, Case { 200.0f, 1.0f, 1.07324243f },
                           Case { 300.0f, 1.0f, 1.07324243f }, Case { -20.0f, plus3Db, 0.0f } })
    {
        zel::StereoWidth width;
        width.reset();

        // A mid of 0.5 and a side of 0.25, twice, so a cached gain is used once too.
        float left[2] { 0.75f, 0.75f }, right[2] { 0.25f, 0.25f };
        const float widths[2] { c.widthPercent, c.widthPercent };
        width.process (widths, left, right, 2);

        for (int j = 0; j < 2; ++j)
        {
            EXPECT_NEAR ((left[j] + right[j]) * 0.5f, 0.5f * c.midGain, 1.0e-6f) << c.widthPercent;
            EXPECT_NEAR ((left[j] - right[j]) * 0.5f, 0.25f * c.sideGain * c.midGain, 1.0e-6f) << c.widthPercent;
        }
    }
}
} // namespace
