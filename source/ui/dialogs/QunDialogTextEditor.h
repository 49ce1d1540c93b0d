#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QunDialog
{
/** The text field of the text-input dialogs; Return goes to returnHook when one is set. */
class QunDialogTextEditor : public juce::TextEditor
{
public:
    QunDialogTextEditor() = default;

    std::function<void()> returnHook;

    void returnPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QunDialogTextEditor)
};
} // namespace QunDialog
