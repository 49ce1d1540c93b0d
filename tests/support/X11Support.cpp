/*
 * Keeps Xlib away from the tests. One function makes X errors harmless by ignoring them, and the
 * other warps the server pointer through a display connection opened on first use.
 */
#include "support/X11Support.h"

#include <X11/Xlib.h>

namespace zel::test
{
namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

Display* pointerDisplay()
{
    // Opened once and kept for the process; if it is null, warping does nothing.
    static Display* display = XOpenDisplay (nullptr);
    return display;
}
} // namespace

void installXErrorHandler()
{
    XSetErrorHandler (ignoreXError);
}

void warpXPointer (int screenX, int screenY)
{
    if (auto* display = pointerDisplay())
    {
        XWarpPointer (display, 0, DefaultRootWindow (display), 0, 0, 0, 0, screenX, screenY);
        // Waits for the server to apply the warp, so a pointer query straight afterwards sees the
        // new position.
        XSync (display, False);
    }
}
} // namespace zel::test
