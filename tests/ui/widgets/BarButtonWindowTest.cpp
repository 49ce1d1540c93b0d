/*
 * Drives a BarButton through a test window to check that a right-button press and drag never
 * leaves it down, that the release reports one right click and no left click, and that an ordinary
 * click still works afterwards.
 */
#include "ui/widgets/BarButton.h"

#include "support/WindowTestSupport.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"

#include <gtest/gtest.h>

namespace
{
TEST (BarButtonWindow, ARightDragNeverLeavesTheButtonDown)
{
    juce::Component root;
    root.setSize (200, 100);
    zel::BarButton button ("B", zel::uiFont (14.0f));
    root.addAndMakeVisible (button);
    button.setBounds (10, 10, 80, 30);

    int clicks = 0, rightClicks = 0;
    button.onClick = [&] { ++clicks; };
    button.onRightClick = [&] (const juce::MouseEvent&) { ++rightClicks; };

    zel::test::TestWindow window (root);
    const juce::ModifierKeys right { juce::ModifierKeys::rightButtonModifier };
    window.press (button, { 20, 15 }, right);
    window.dragTo (button, { 30, 16 }, right);
    EXPECT_FALSE (button.isDown());
    window.release (button, { 30, 16 });
    EXPECT_FALSE (button.isDown());
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (clicks, 0);

    // A plain click after the right drag shows that no stuck state blocks the next press.
    window.click (button);
    EXPECT_EQ (clicks, 1);
    EXPECT_FALSE (button.isDown());
}
} // namespace
