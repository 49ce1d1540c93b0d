/*
 * Checks QunStateMenu's four rows: where they sit, which corners are rounded, and that a click
 * runs the row's callback and then the close callback. A disabled paste row runs nothing, and a
 * callback that deletes the menu stops the close. The constructor arguments as used here are: the
 * first row's text, canPaste, then the copy-to-other, copy-state, paste, reset and close
 * callbacks; a null callback is allowed.
 */
#include "ui/dialogs/QunStateMenu.h"

#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using QunDialog::QunStateMenu;

struct Log
{
    juce::StringArray calls;
};

std::unique_ptr<QunStateMenu> makeMenu (Log& log, bool canPaste)
{
    auto menu = std::make_unique<QunStateMenu> (
        "Copy A to B", canPaste, [&log] { log.calls.add ("copyToOther"); }, [&log] { log.calls.add ("copyState"); },
        [&log] { log.calls.add ("paste"); }, nullptr, [&log] { log.calls.add ("close"); });
    menu->setSize (220, 128);
    return menu;
}

// Runs the message loop for 30 ms so any calls posted to it have run before the log is checked.
void runMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}

TEST (QunStateMenu, FourRowsOf32FromTheTop)
{
    Log log;
    auto menu = makeMenu (log, true);
    const zel::BarButton* rows[] = { &menu->copyToOtherRow, &menu->copyStateRow, &menu->pasteStateRow,
                                     &menu->resetRow };
    const char* texts[] = { "Copy A to B", "Copy state", "Paste state", "Reset to default" };

    for (int i = 0; i < 4; ++i)
    {
        // Rows are 32 high and stacked from the top: 4 x 32 fills the 128 px menu.
        EXPECT_EQ (rows[i]->getBounds(), juce::Rectangle<int> (0, 32 * i, 220, 32));
        EXPECT_EQ (rows[i]->getButtonText(), texts[i]);
        EXPECT_EQ (rows[i]->textIndent, 16);
    }

    bool tl, tr, bl, br;
    menu->copyToOtherRow.getRoundedCorners (tl, tr, bl, br);
    // Only the first row's top corners are rounded, the middle rows are not rounded at all, and
    // only the last row's bottom corners are rounded.
    EXPECT_TRUE (tl && tr && ! bl && ! br);
    menu->copyStateRow.getRoundedCorners (tl, tr, bl, br);
    EXPECT_FALSE (menu->copyStateRow.usesRoundedShape());
    menu->resetRow.getRoundedCorners (tl, tr, bl, br);
    EXPECT_TRUE (! tl && ! tr && bl && br);

    // A shorter menu squeezes the last rows.
    menu->setSize (220, 80);
    // At a height of 80 the third row keeps 80 - 64 = 16 px and the fourth row gets none.
    EXPECT_EQ (menu->pasteStateRow.getBounds(), juce::Rectangle<int> (0, 64, 220, 16));
    EXPECT_EQ (menu->resetRow.getHeight(), 0);

    menu->setSize (220, 128);
    for (auto scale : { 1.0f, 2.0f })
        zel::test::writeSnapshotPng (zel::test::snapshot (*menu, scale), "QunStateMenu", scale);
}

TEST (QunStateMenu, RowsRunTheirCallbackThenCloseAndPasteNeedsSomethingToPaste)
{
    Log log;
    auto menu = makeMenu (log, false);
    EXPECT_FALSE (menu->pasteStateRow.isEnabled());

    // Paste was built disabled, so its click logs nothing.
    menu->pasteStateRow.triggerClick();
    menu->copyStateRow.triggerClick();
    runMessages();
    EXPECT_EQ (log.calls.joinIntoString (","), "copyState,close");

    // An empty callback still closes.
    menu->resetRow.triggerClick();
    runMessages();
    EXPECT_EQ (log.calls.joinIntoString (","), "copyState,close,close");
}

TEST (QunStateMenu, ACallbackThatDeletesTheMenuSkipsTheClose)
{
    std::unique_ptr<QunStateMenu> menu;
    int closes = 0;
    menu = std::make_unique<QunStateMenu> (
        "Copy B to A", true, [&] { menu.reset(); }, nullptr, nullptr, nullptr, [&] { ++closes; });
    menu->setSize (220, 128);

    menu->copyToOtherRow.triggerClick();
    runMessages();
    EXPECT_EQ (menu, nullptr);
    EXPECT_EQ (closes, 0);
}
} // namespace
