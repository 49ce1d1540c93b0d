/*
 * Judges one request at a time: restart opens it, and each later look either times the window's
 * unbroken hold on the keys or, once settleMs has passed since the request, decides.
 */
#include "ui/widgets/KeyboardRefusalCheck.h"

namespace Quenor::ui
{
void KeyboardRefusalCheck::restart (std::uint32_t nowMs) noexcept
{
    askedMs = nowMs;
    held = false;
    judged = false;
}

bool KeyboardRefusalCheck::hostKeepsTheKeys (std::uint32_t nowMs, bool windowHasKeys, bool hostHasKeys) noexcept
{
    if (judged)
        return false;

    if (windowHasKeys)
    {
        if (! held)
        {
            held = true;
            heldSinceMs = nowMs;
        }
        else if (nowMs - heldSinceMs >= settleMs)
        {
            judged = true;
        }

        return false;
    }

    // A gap in the hold makes the next look that finds the keys start its settleMs count again
    // from that look.
    held = false;

    if (nowMs - askedMs < settleMs)
        return false;

    judged = true;
    return hostHasKeys;
}
} // namespace Quenor::ui
