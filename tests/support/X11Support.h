#pragma once

namespace zel::test
{
/** Installs an Xlib error handler that ignores errors. Without a window manager some of JUCE's
    window set-up raises X errors (BadAtom, BadMatch), which Xlib's default handler would answer by
    ending the process. */
void installXErrorHandler();

/** Moves the X server's pointer to a screen position. JUCE asks the server where the pointer is
    (to tell whether a drag is still over a button), so synthesised mouse events keep it in step. */
void warpXPointer (int screenX, int screenY);
} // namespace zel::test

// Kept apart from the tests because Xlib's macros (None, Bool, Status) clash with other headers.
