#include "ui/widgets/KeyboardClaim.h"

#include "support/MessageLoop.h"
#include "support/WindowTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::patientMs;
using zel::test::runMessageLoopUntil;
using zel::test::TestWindow;

bool windowHasTheKeys (juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr && Quenor::platform::hasKeyboardInput (peer->getNativeHandle());
}

TEST (KeyboardClaimWindow, AFieldWhoseWindowIsNotShownYetGetsTheKeysOnceItIs)
{
    // Another window of the program has the keys.
    juce::Component other;
    other.setSize (200, 80);
    TestWindow otherWindow (other);
    other.grabKeyboardFocus();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return windowHasTheKeys (other); }, patientMs));

    // A field claims the keys while its window exists but is not mapped yet, as a window a window
    // manager has still to map; the window system cannot give it the keys then.
    juce::Component holder;
    juce::TextEditor field;
    holder.setSize (240, 60);
    holder.addAndMakeVisible (field);
    field.setBounds (10, 10, 220, 36);
    holder.setVisible (false);
    holder.setTopLeftPosition (300, 200);
    holder.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    Quenor::ui::KeyboardClaim claim (field, field);
    TestWindow::pump (200);
    EXPECT_FALSE (windowHasTheKeys (holder));

    holder.setVisible (true);
    EXPECT_TRUE (
        runMessageLoopUntil ([&] { return windowHasTheKeys (holder) && field.hasKeyboardFocus (false); }, patientMs));

    holder.removeFromDesktop();
}
} // namespace
