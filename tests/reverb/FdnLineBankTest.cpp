#include "reverb/FdnLineBank.h"
#include "reverb/FdnDelayLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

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
// others hold, and clears. A clear zeroes nothing: the bank and the cleared lines must read exactly
// as lines made afresh (whose memory really is zero) do, also in glides that start right after a
// clear, whose old tap lies within what was written since and whose new one beyond it.
TEST (FdnLineBank, EveryLineMatchesADelayLineOfItsOwnSize)
{
    const std::array<int, numLines> sizes { 2, 3, 17, 64, 5, 9, 33, 100 };
    zel::FdnLineBank bank;
    std::array<zel::FdnDelayLine, numLines> lines, fresh;
    bank.setSizes (sizes);

    for (int i = 0; i < numLines; ++i)
    {
        lines[(size_t) i].setSize (sizes[(size_t) i]);
        fresh[(size_t) i].setSize (sizes[(size_t) i]);
    }

    const auto clearAll = [&]
    {
        bank.clear();

        for (int i = 0; i < numLines; ++i)
        {
            lines[(size_t) i].clear();
            fresh[(size_t) i] = zel::FdnDelayLine();
            fresh[(size_t) i].setSize (sizes[(size_t) i]);
            fresh[(size_t) i].setDelay (bank.getDelay (i));
        }
    };

    Sequence random;
    constexpr int numSamples = 12000;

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

            switch (random.next() % 6u)
            {
                case 0:
                    bank.setDelay (line, delay);
                    lines[(size_t) line].setDelay (delay);
                    fresh[(size_t) line].setDelay (delay);
                    break;
                case 1:
                case 2:
                    bank.glideToDelay (line, delay, glide);
                    lines[(size_t) line].glideToDelay (delay, glide);
                    fresh[(size_t) line].glideToDelay (delay, glide);
                    break;
                case 3:
                    clearAll();
                    break;
                case 4:
                    // From a short delay to the longest, starting with the clear.
                    clearAll();

                    for (int i = 0; i < numLines; ++i)
                    {
                        const int longest = sizes[(size_t) i] - 1;
                        bank.setDelay (i, 1);
                        bank.glideToDelay (i, longest, glide + 8);

                        for (auto* l : { &lines[(size_t) i], &fresh[(size_t) i] })
                        {
                            l->setDelay (1);
                            l->glideToDelay (longest, glide + 8);
                        }
                    }
                    break;
                default:
                    break;
            }

            for (int i = 0; i < numLines; ++i)
            {
                ASSERT_EQ (bank.getDelay (i), lines[(size_t) i].getDelay()) << "sample " << n << " line " << i;
                ASSERT_EQ (bank.getDelay (i), fresh[(size_t) i].getDelay()) << "sample " << n << " line " << i;
            }
        }

        std::array<float, numLines> in {}, out {}, expected {};

        for (auto& x : in)
            x = random.sample();

        // The stages' read-and-write, or the feedback network's read first and write later.
        std::array<float, numLines> cleared {};

        if (n % 2 == 0)
        {
            bank.process (in.data(), out.data());

            for (int i = 0; i < numLines; ++i)
            {
                expected[(size_t) i] = fresh[(size_t) i].process (in[(size_t) i]);
                cleared[(size_t) i] = lines[(size_t) i].process (in[(size_t) i]);
            }
        }
        else
        {
            constexpr std::array<float, numLines> silence {};
            bank.read (silence.data(), out.data());
            bank.write (in.data());

            for (int i = 0; i < numLines; ++i)
            {
                expected[(size_t) i] = fresh[(size_t) i].read (0.0f);
                fresh[(size_t) i].write (in[(size_t) i]);
                cleared[(size_t) i] = lines[(size_t) i].read (0.0f);
                lines[(size_t) i].write (in[(size_t) i]);
            }
        }

        for (int i = 0; i < numLines; ++i)
        {
            ASSERT_EQ (out[(size_t) i], expected[(size_t) i]) << "sample " << n << " line " << i;
            ASSERT_EQ (cleared[(size_t) i], expected[(size_t) i]) << "sample " << n << " line " << i;
        }
    }
}

// A clear zeroes nothing, yet what comes out afterwards is the input delayed and nothing from before:
// each line gives sample n - delay of what was written since the clear, and 0 where that is older,
// with lines still at work when cleared (full of noise), fresh ones cleared, and fresh ones that
// were not (whose zeroed memory the steady reads take at once), at every delay from 1 to the line's
// longest.
TEST (FdnLineBank, AClearedLineGivesOnlyWhatWasWrittenSince)
{
    const std::array<int, numLines> sizes { 2, 3, 17, 64, 5, 9, 33, 100 };

    for (const auto [used, cleared] :
         { std::pair { true, true }, std::pair { false, true }, std::pair { false, false } })
        for (int delay = 1; delay < 100; ++delay)
        {
            zel::FdnLineBank bank;
            bank.setSizes (sizes);
            Sequence random;
            std::array<float, numLines> in {}, out {};

            for (int n = 0; used && n < 500; ++n)
            {
                for (auto& x : in)
                    x = 0.5f + 0.25f * (float) (random.next() % 2u);

                bank.process (in.data(), out.data());
            }

            std::array<int, numLines> delays {};

            for (int i = 0; i < numLines; ++i)
            {
                delays[(size_t) i] = std::min (delay, sizes[(size_t) i] - 1);
                bank.setDelay (i, delays[(size_t) i]);
            }

            if (cleared)
                bank.clear();

            for (int n = 0; n < 150; ++n)
            {
                // Sample n of line i is n + 1 + i / 8: never 0, so a stale or lost sample shows.
                for (int i = 0; i < numLines; ++i)
                    in[(size_t) i] = (float) (n + 1) + (float) i / 8.0f;

                bank.process (in.data(), out.data());

                for (int i = 0; i < numLines; ++i)
                {
                    const int d = delays[(size_t) i];
                    const float expected = n >= d ? (float) (n - d + 1) + (float) i / 8.0f : 0.0f;
                    ASSERT_EQ (out[(size_t) i], expected) << (used ? "used" : "fresh") << (cleared ? ", cleared" : "")
                                                          << ", delay " << d << ", sample " << n << ", line " << i;
                }
            }
        }
}
} // namespace
