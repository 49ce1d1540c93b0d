#pragma once

#include "ui/dialogs/ModalMessageLabel.h"
#include "ui/dialogs/QunModalContent.h"
#include "ui/widgets/BarButton.h"

namespace QunDialog
{
/** A message with an OK and an optional CANCEL button, for confirmations and notices. An empty
    cancel text makes a one-button notice. 480 px wide and as high as the message needs, between 180
    and 360 px; a longer message scrolls. The caller connects the buttons. Message thread only. */
class ConfirmContent : public QunModalContent
{
public:
    static constexpr int contentWidth = 480;
    static constexpr int minimumHeight = 180;
    static constexpr int maximumHeight = 360;

    ConfirmContent (juce::String title, juce::String message, juce::String okText, juce::String cancelText);

    void resized() override;

    juce::Label brandLabel;
    juce::Label titleLabel;
    Quenor::ui::ModalMessageLabel messageLabel;
    zel::BarButton okButton;
    zel::BarButton cancelButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConfirmContent)
};
} // namespace QunDialog
