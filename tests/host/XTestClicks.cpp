#include "host/XTestClicks.h"

// Kept apart from the tests because Xlib's macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace zel::test
{
bool xTestClick (int screenX, int screenY)
{
    static Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
        return false;

    XTestFakeMotionEvent (display, -1, screenX, screenY, 0);
    XSync (display, False);
    XTestFakeButtonEvent (display, 1, True, 0);
    XSync (display, False);
    XTestFakeButtonEvent (display, 1, False, 0);
    XSync (display, False);
    return true;
}

std::vector<unsigned int> grabScreen (int& width, int& height)
{
    static Display* display = XOpenDisplay (nullptr);
    width = height = 0;
    if (display == nullptr)
        return {};

    const auto root = DefaultRootWindow (display);
    XWindowAttributes attributes;
    XGetWindowAttributes (display, root, &attributes);
    auto* image =
        XGetImage (display, root, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};

    width = attributes.width;
    height = attributes.height;
    std::vector<unsigned int> pixels ((size_t) (width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[(size_t) (y * width + x)] = 0xff000000u | (unsigned int) (XGetPixel (image, x, y) & 0xffffffu);
    XDestroyImage (image);
    return pixels;
}
} // namespace zel::test
