#pragma once

#include <cstdint>

namespace Quenor::ui
{
/** Judges, from regular looks at who has the keyboard, whether a host keeps it from the plug-in's
    window after the plug-in has asked for it (see KeyboardClaim).

    The window counts as let in once it has had the keys at every look for settleMs, counted from
    the first look that found them there: on a busy machine the first look can come late and still
    find the keys where the request put them, before the host has had its turn to take them back,
    so one look proves nothing. The host counts as keeping them when a look, settleMs or more after
    the request, finds them in the host's own window before the window has been let in. Keys that
    have gone anywhere else mean the user has gone to another program: nothing is held against the
    host. Once judged, nothing changes until the next request. Times are millisecond counters that
    may wrap. */
class KeyboardRefusalCheck
{
public:
    static constexpr std::uint32_t settleMs = 250;

    /** The plug-in has just asked for the keys at nowMs: judging starts again. */
    void restart (std::uint32_t nowMs) noexcept;

    /** One look at who has the keys; true once, at the look that finds the host keeping them. */
    bool hostKeepsTheKeys (std::uint32_t nowMs, bool windowHasKeys, bool hostHasKeys) noexcept;

private:
    std::uint32_t askedMs = 0;
    std::uint32_t heldSinceMs = 0;
    bool held = false;
    bool judged = false;
};
} // namespace Quenor::ui
