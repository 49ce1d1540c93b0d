#pragma once

#include "ui/dialogs/ModalMessageLabel.h"
#include "ui/dialogs/QunDialogTextEditor.h"
#include "ui/dialogs/QunModalContent.h"
#include "ui/widgets/BarButton.h"

#include <functional>

namespace QunDialog
{
/** The base of the text-input dialogs: header, message, a one-line centred text field and a
    confirm and a CANCEL button; Return in the field runs onSubmit instead of breaking the line.
    The derived dialog sets the size, the confirm text and the layout. Message thread only. */
class TextInputContent : public QunModalContent
{
public:
    TextInputContent (juce::String title, juce::String message, juce::String initialText);

    bool acceptsReturnKey() const override { return true; }

    std::function<void()> onSubmit;

    juce::Label brandLabel;
    juce::Label titleLabel;
    Quenor::ui::ModalMessageLabel messageLabel;
    QunDialogTextEditor editor;
    zel::BarButton confirmButton;
    zel::BarButton cancelButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextInputContent)
};

/** Asks for a preset name: 640 x 224 with SAVE and CANCEL. Message thread only. */
class PresetNameContent : public TextInputContent
{
public:
    static constexpr int contentWidth = 640;
    static constexpr int contentHeight = 224;

    PresetNameContent (juce::String title, juce::String message, juce::String initialName);

    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetNameContent)
};
} // namespace QunDialog
