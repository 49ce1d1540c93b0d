/*
 * Builds a confirmation dialog whose height follows the measured message, then lays out the
 * header, message and buttons from the current size, clamping every extent so a tiny size gives
 * zero rather than negative bounds.
 */
#include "ui/dialogs/ConfirmContent.h"

#include "ui/lookandfeel/EmbeddedTypefaces.h"

namespace QunDialog
{
ConfirmContent::ConfirmContent (juce::String title, juce::String message, juce::String okText, juce::String cancelText)
    : okButton ({}, zel::uiFont (16.0f))
    , cancelButton ({}, zel::uiFont (16.0f))
{
    setUpHeaderLabel (brandLabel, brandText, zel::uiFontBold (16.0f));
    setUpHeaderLabel (titleLabel, title, zel::uiFont (16.0f));

    setUpMessageLabel (messageLabel, message);

    setUpDialogButton (okButton, okText.isEmpty() ? juce::String ("OK") : okText);
    setUpDialogButton (cancelButton, cancelText.isEmpty() ? juce::String ("CANCEL") : cancelText);

    for (auto* child :
         std::initializer_list<juce::Component*> { &brandLabel, &titleLabel, &messageLabel, &okButton, &cancelButton })
        addAndMakeVisible (child);

    cancelButton.setVisible (cancelText.isNotEmpty());

    // 452 is the 480 px width less the 14 px margin on each side, so the message is measured at
    // its laid-out width; for example, a 40 px message gives 152, which is raised to 180.
    setSize (contentWidth, juce::jlimit (minimumHeight, maximumHeight, messageLabel.measureHeight (452) + 112));
}

void ConfirmContent::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();
    const auto header = juce::jmin (height, 40);

    layOutHeader (brandLabel, titleLabel, width, juce::jmax (header - 12, 0));
    messageLabel.setBounds (14, header + 6, juce::jmax (width - 28, 0),
                            juce::jmax (juce::jmin (height - header, juce::jmax (height - 100, 0)) - 12, 0));
    layOutButtonPair (okButton, cancelButton, width, height);
}
} // namespace QunDialog
