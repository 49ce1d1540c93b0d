#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "platform/KeyState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quenor::platform
{
bool isKeyDownNow (PhysicalKey key)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return false;

    ::Window root {}, child {};
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;

    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock xLock;

    if (! x11->xQueryPointer (display, x11->xDefaultRootWindow (display), &root, &child, &rootX, &rootY, &winX, &winY,
                              &mask))
        return false;

    switch (key)
    {
        case PhysicalKey::control:
            return (mask & ControlMask) != 0;
        case PhysicalKey::shift:
            return (mask & ShiftMask) != 0;
        case PhysicalKey::alt:
            return (mask & Mod1Mask) != 0;
        case PhysicalKey::system:
            return (mask & Mod4Mask) != 0;
    }

    return false;
}
} // namespace Quenor::platform
