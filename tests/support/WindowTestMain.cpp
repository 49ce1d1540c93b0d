#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>

namespace
{
/** Without a window manager, window creation raises errors (BadAtom) that Xlib's default handler
    answers by ending the process. */
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

/** The main of the tests that need real windows; run under Xvfb on a 1280 x 680 screen. */
int main (int argc, char** argv)
{
    zel::test::isolateUserFolders();
    XSetErrorHandler (ignoreXErrors);
    ::testing::InitGoogleTest (&argc, argv);

    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
