#include "ui/widgets/KeyboardRefusalCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Quenor::ui::KeyboardRefusalCheck;

/** One look at who has the keys, ms after the start of a case, and the answer it must get. A look
    marked asks is a new request for the keys instead. */
struct Look
{
    std::uint32_t atMs;
    bool windowHasKeys = false;
    bool hostHasKeys = false;
    bool hostKeepsTheKeys = false;
    bool asks = false;
};

constexpr Look ask (std::uint32_t atMs)
{
    return { atMs, false, false, false, true };
}

struct Case
{
    std::string name;
    std::vector<Look> looks;
};

const std::vector<Case> cases {
    { "a host that takes the keys back at once",
      { ask (0), { 40, false, true }, { 200, false, true }, { 280, false, true, true }, { 320, false, true } } },
    // On a busy machine the first look comes late and still finds the keys where the request put
    // them; the host takes them back in its own next turn.
    { "a late first look that finds the keys, then the host taking them back",
      { ask (0), { 388, true, false }, { 449, false, true, true } } },
    { "keys kept from the first look on",
      { ask (0), { 40, true }, { 160, true }, { 290, true }, { 600, false, true }, { 900, false, true } } },
    { "a late first look and the keys kept after it",
      { ask (0), { 388, true }, { 449, true }, { 640, true }, { 700, false, true } } },
    { "keys held for less than the settling time after a late first look",
      { ask (0), { 388, true }, { 600, true }, { 630, false, true, true } } },
    { "a loss early on is not judged",
      { ask (0),
        { 40, true },
        { 120, false, true },
        { 160, true },
        { 300, true },
        { 410, true },
        { 500, false, true } } },
    { "keys gone to another program: the user has gone there",
      { ask (0), { 300, false, false }, { 400, false, true } } },
    { "a new request judges again",
      { ask (0), { 300, false, true, true }, ask (1000), { 1100, false, true }, { 1260, false, true, true } } },
};

TEST (KeyboardRefusalCheck, JudgesFromLooksAtTheKeysOverTheSettlingTime)
{
    // Every case also across the wrap of the millisecond counter.
    for (const std::uint32_t start : { 1000u, 0xffffff00u })
    {
        for (const auto& c : cases)
        {
            KeyboardRefusalCheck check;

            for (const auto& look : c.looks)
            {
                const auto now = start + look.atMs;

                if (look.asks)
                {
                    check.restart (now);
                    continue;
                }

                EXPECT_EQ (check.hostKeepsTheKeys (now, look.windowHasKeys, look.hostHasKeys), look.hostKeepsTheKeys)
                    << c.name << ", look at " << look.atMs << " ms, counter from " << start;
            }
        }
    }
}
} // namespace
