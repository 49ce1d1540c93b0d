#include "ui/dialogs/QunDialogTextEditor.h"

namespace QunDialog
{
void QunDialogTextEditor::returnPressed()
{
    if (returnHook == nullptr)
    {
        juce::TextEditor::returnPressed();
        return;
    }

    // The hook may close the dialog that owns this field.
    const auto hook = returnHook;
    hook();
}
} // namespace QunDialog
