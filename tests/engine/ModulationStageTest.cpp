#include "engine/ModulationStage.h"

#include "engine/EngineBlock.h"
#include "support/SampleBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using zel::test::bitsOf;

struct Stereo
{
    std::vector<float> left, right;
};

Stereo noise (size_t n, float level, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> distribution (-level, level);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };

    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = distribution (random);
        s.right[i] = distribution (random);
    }

    return s;
}

/** The stage at Mod 100, Rich Mod, the fastest rate and full detune: its deepest, fastest sweep. */
void setDeepAndFast (zel::ModulationStage& stage, bool vibrato)
{
    stage.select (vibrato);
    stage.updateSettings (0.0f, false, 100.0f, 1.0f, true, 5.0f, 100.0f);
}

Stereo render (zel::ModulationStage& stage, const Stereo& input, int blockSize, bool vibrato)
{
    Stereo out { std::vector<float> (input.left.size()), std::vector<float> (input.left.size()) };

    for (size_t start = 0; start < input.left.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, input.left.size() - start);
        setDeepAndFast (stage, vibrato);
        stage.process (input.left.data() + start, input.right.data() + start, out.left.data() + start,
                       out.right.data() + start, n);
    }

    return out;
}

//==============================================================================
// A reset forgets the units' lines instead of clearing them. A stage that ran loud noise under its
// deepest, fastest sweep and was reset must sound, to the bit, as one that ran silence for as long
// and was reset: through an impulse and noise, the
// chorus or the vibrato heard, at both ends of the rates, in the engine's block sizes.
TEST (ModulationStage, AfterAResetTheStageSoundsAsOneWithClearedLines)
{
    struct Case
    {
        bool vibrato;
        double rate;
        int blockSize;
    };

    for (const auto c : { Case { false, 44100.0, 64 }, Case { true, 44100.0, 128 }, Case { false, 192000.0, 128 },
                          Case { true, 192000.0, 37 } })
    {
        ASSERT_LE (c.blockSize, zel::WetChainBlock::capacity);
        zel::ModulationStage used, silent;
        const auto loud = noise ((size_t) (0.2 * c.rate), 2.0f, 1);
        const Stereo quiet { std::vector<float> (loud.left.size()), std::vector<float> (loud.left.size()) };

        for (auto* stage : { &used, &silent })
        {
            stage->prepare (c.rate);
            render (*stage, stage == &silent ? quiet : loud, c.blockSize, c.vibrato);
        }

        used.reset();
        silent.reset();

        auto input = noise ((size_t) (0.25 * c.rate), 0.5f, 2);
        std::fill (input.left.begin(), input.left.begin() + (long) (0.06 * c.rate), 0.0f);
        std::fill (input.right.begin(), input.right.begin() + (long) (0.06 * c.rate), 0.0f);
        input.left[0] = input.right[0] = 1.0f;

        const auto expected = render (silent, input, c.blockSize, c.vibrato);

        const auto heard = render (used, input, c.blockSize, c.vibrato);
        EXPECT_EQ (bitsOf (heard.left), bitsOf (expected.left)) << c.vibrato << ", " << c.rate;
        EXPECT_EQ (bitsOf (heard.right), bitsOf (expected.right)) << c.vibrato << ", " << c.rate;
        EXPECT_TRUE (std::all_of (heard.left.begin(), heard.left.end(), [] (float x) { return std::isfinite (x); }));
    }
}
} // namespace
