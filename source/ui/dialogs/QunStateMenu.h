#pragma once

#include "ui/widgets/BarButton.h"

#include <functional>

namespace QunDialog
{
/** The A/B slot menu: four bar-look rows (copy to the other slot, copy the state, paste a state,
    reset to default), 32 px each, the first with rounded top corners and the last with rounded
    bottom ones. A row runs its own callback and then onClose, unless its callback deleted the menu.
    The menu itself draws nothing. Message thread only. */
class QunStateMenu : public juce::Component
{
public:
    static constexpr int rowHeight = 32;

    QunStateMenu (juce::String firstRowText, bool canPaste, std::function<void()> onCopyToOther,
                  std::function<void()> onCopyState, std::function<void()> onPasteState,
                  std::function<void()> onResetToDefault, std::function<void()> onClose);

    void paint (juce::Graphics&) override {}
    void resized() override;

    zel::BarButton copyToOtherRow;
    zel::BarButton copyStateRow;
    zel::BarButton pasteStateRow;
    zel::BarButton resetRow;
    std::function<void()> onClose;

private:
    void setUpRow (zel::BarButton& row, std::function<void()> callback, bool topLeft, bool topRight, bool bottomLeft,
                   bool bottomRight);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QunStateMenu)
};
} // namespace QunDialog
