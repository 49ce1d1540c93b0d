// Reports which modifier keys and mouse buttons are physically held, using one X pointer query,
// unless a test has set an override state, which is returned instead. The override lives in a
// function-local static shared by every call, and an empty value restores the live query. The
// define makes JUCE expose its X11 headers and window-system types used below.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "platform/KeyState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quenor::platform
{
namespace
{
std::optional<PhysicalInputState>& overrideState()
{
    static std::optional<PhysicalInputState> state;
    return state;
}

PhysicalInputState queryWindowSystem()
{
    // getInstanceWithoutCreating never starts a window system. With none, or with no display,
    // every key and button reads as up.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return {};

    ::Window root {}, child {};
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;

    auto* x11 = juce::X11Symbols::getInstance();
    // JUCE's X lock is held across the query because the display connection is shared with JUCE's
    // own event handling.
    const juce::XWindowSystemUtilities::ScopedXLock xLock;

    if (! x11->xQueryPointer (display, x11->xDefaultRootWindow (display), &root, &child, &rootX, &rootY, &winX, &winY,
                              &mask))
        return {};

    PhysicalInputState state;
    state.control = (mask & ControlMask) != 0;
    state.shift = (mask & ShiftMask) != 0;
    // Mod1 is read as Alt and Mod4 as the system key.
    state.alt = (mask & Mod1Mask) != 0;
    state.system = (mask & Mod4Mask) != 0;
    state.leftButton = (mask & Button1Mask) != 0;
    state.middleButton = (mask & Button2Mask) != 0;
    state.rightButton = (mask & Button3Mask) != 0;
    return state;
}
} // namespace

bool PhysicalInputState::isDown (PhysicalKey key) const noexcept
{
    switch (key)
    {
        case PhysicalKey::control:
            return control;
        case PhysicalKey::shift:
            return shift;
        case PhysicalKey::alt:
            return alt;
        case PhysicalKey::system:
            return system;
    }

    // This is reached only for a value outside the enum. Mouse buttons have no PhysicalKey and are
    // read from the state fields.
    return false;
}

PhysicalInputState physicalInputStateNow()
{
    // The override wins whenever it holds a value, even when a display exists.
    if (const auto& state = overrideState())
        return *state;

    return queryWindowSystem();
}

bool isKeyDownNow (PhysicalKey key)
{
    return physicalInputStateNow().isDown (key);
}

void setPhysicalInputStateOverride (std::optional<PhysicalInputState> state)
{
    overrideState() = state;
}
} // namespace Quenor::platform
