/*
 * Builds a four-row state menu of bar buttons: copy to the other side, copy state, paste state and
 * reset. Each row runs its callback and then onClose, unless the callback deleted the menu first.
 * Only the outer corners of the first and last rows are rounded, so the stack reads as one card.
 */
#include "ui/dialogs/QunStateMenu.h"

#include "ui/lookandfeel/EmbeddedTypefaces.h"

namespace QunDialog
{
QunStateMenu::QunStateMenu (juce::String firstRowText, bool canPaste, std::function<void()> onCopyToOther,
                            std::function<void()> onCopyState, std::function<void()> onPasteState,
                            std::function<void()> onResetToDefault, std::function<void()> onCloseToUse)
    : copyToOtherRow (firstRowText, zel::uiFont (18.0f))
    , copyStateRow ("Copy state", zel::uiFont (18.0f))
    , pasteStateRow ("Paste state", zel::uiFont (18.0f))
    , resetRow ("Reset to default", zel::uiFont (18.0f))
    , onClose (std::move (onCloseToUse))
{
    setOpaque (false);
    // The first row rounds its top corners and the reset row its bottom ones; the middle rows stay
    // square.
    setUpRow (copyToOtherRow, std::move (onCopyToOther), true, true, false, false);
    setUpRow (copyStateRow, std::move (onCopyState), false, false, false, false);
    setUpRow (pasteStateRow, std::move (onPasteState), false, false, false, false);
    setUpRow (resetRow, std::move (onResetToDefault), false, false, true, true);
    // When there is nothing to paste, the paste row is disabled, so it cannot be clicked.
    pasteStateRow.setEnabled (canPaste);
}

void QunStateMenu::setUpRow (zel::BarButton& row, std::function<void()> callback, bool topLeft, bool topRight,
                             bool bottomLeft, bool bottomRight)
{
    addAndMakeVisible (row);
    row.setOutlined (false);
    row.setLightText (true);
    row.setJustification (juce::Justification::centredLeft);
    row.textIndent = 16;
    row.setBarStyle();
    row.setCornerRadius (12.0f);
    row.setRoundedCorners (topLeft, topRight, bottomLeft, bottomRight);
    row.repaint();

    juce::Component::SafePointer<QunStateMenu> menu (this);
    row.onClick = [menu, callback = std::move (callback)]
    {
        // The callback may delete the menu, and this function object with its row: work on copies.
        const auto menuNow = menu;
        const auto run = callback;

        if (run != nullptr)
            run();

        // When the callback deleted the menu, onClose is skipped.
        if (menuNow == nullptr)
            return;

        const auto close = menuNow->onClose;
        if (close != nullptr)
            close();
    };
}

void QunStateMenu::resized()
{
    auto area = getLocalBounds();

    // Each row takes up to rowHeight from the top. When the menu is short, the lower rows get less
    // height or none.
    for (auto* row : { &copyToOtherRow, &copyStateRow, &pasteStateRow, &resetRow })
        row->setBounds (area.removeFromTop (juce::jmin (rowHeight, area.getHeight())));
}
} // namespace QunDialog
