#include "reverb/FdnLineBank.h"
#include "reverb/FdnDelayLine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace
{
constexpr int numLines = zel::FdnLineBank::numLines;

/** A fixed pseudo-random sequence: inputs, including the odd NaN, infinity and denormal. */
struct Sequence
{
    uint32_t state = 12345u;

    uint32_t next() noexcept { return state = state * 1664525u + 1013904223u; }

    float sample() noexcept
    {
        const uint32_t r = next();

        switch (r % 97u)
        {
            case 0:
                return std::numeric_limits<float>::quiet_NaN();
            case 1:
                return -std::numeric_limits<float>::infinity();
            case 2:
                return 1.0e-35f;
            default:
                return (float) (int32_t) r * (1.0f / 2147483648.0f);
        }
    }
};

// The bank keeps its eight lines in one block with vectorised positions and a steady path that
// skips the per-line checks; every line must still behave exactly as a delay line of its own size,
// through delays at 0, 1 and the size limit, glides starting and ending on some lines while the
// others hold, and clears whole or in shares.
TEST (FdnLineBank, EveryLineMatchesADelayLineOfItsOwnSize)
{
    const std::array<int, numLines> sizes { 2, 3, 17, 64, 5, 9, 33, 100 };
    zel::FdnLineBank bank;
    std::array<zel::FdnDelayLine, numLines> lines;
    bank.setSizes (sizes);

    for (int i = 0; i < numLines; ++i)
        lines[(size_t) i].setSize (sizes[(size_t) i]);

    Sequence random;
    constexpr int numSamples = 6000;

    for (int n = 0; n < numSamples; ++n)
    {
        // Now and then a change on one line (or all): jumps, glides, out-of-range delays, clears.
        if (random.next() % 23u == 0u)
        {
            const int line = (int) (random.next() % (uint32_t) numLines);
            const int size = sizes[(size_t) line];
            const int delays[] { 0, 1, size - 1, size + 5, -3, size / 2 };
            const int delay = delays[random.next() % 6u];
            const int glide = (int) (random.next() % 60u);

            switch (random.next() % 5u)
            {
                case 0:
                    bank.setDelay (line, delay);
                    lines[(size_t) line].setDelay (delay);
                    break;
                case 1:
                case 2:
                    bank.glideToDelay (line, delay, glide);
                    lines[(size_t) line].glideToDelay (delay, glide);
                    break;
                case 3:
                    if (n % 3 == 0)
                    {
                        bank.clear();
                    }
                    else
                    {
                        // In two shares, the restart with the first.
                        const int cut = (int) (random.next() % (uint32_t) (bank.getMemorySize() + 1));
                        bank.clearMemory (0, cut);
                        bank.restart();
                        bank.clearMemory (cut, bank.getMemorySize());
                    }

                    for (auto& l : lines)
                        l.clear();
                    break;
                default:
                    break;
            }

            for (int i = 0; i < numLines; ++i)
                ASSERT_EQ (bank.getDelay (i), lines[(size_t) i].getDelay()) << "sample " << n << " line " << i;
        }

        std::array<float, numLines> in {}, out {}, expected {};

        for (auto& x : in)
            x = random.sample();

        // The stages' read-and-write, or the feedback network's read first and write later.
        if (n % 2 == 0)
        {
            bank.process (in.data(), out.data());

            for (int i = 0; i < numLines; ++i)
                expected[(size_t) i] = lines[(size_t) i].process (in[(size_t) i]);
        }
        else
        {
            constexpr std::array<float, numLines> silence {};
            bank.read (silence.data(), out.data());
            bank.write (in.data());

            for (int i = 0; i < numLines; ++i)
            {
                expected[(size_t) i] = lines[(size_t) i].read (0.0f);
                lines[(size_t) i].write (in[(size_t) i]);
            }
        }

        for (int i = 0; i < numLines; ++i)
            ASSERT_EQ (out[(size_t) i], expected[(size_t) i]) << "sample " << n << " line " << i;
    }
}
} // namespace
