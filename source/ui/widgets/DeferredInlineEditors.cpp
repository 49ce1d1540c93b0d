#include "ui/widgets/DeferredInlineEditors.h"

namespace QunUI
{
DeferredInlineEditors::~DeferredInlineEditors()
{
    cancelPendingUpdate();
    deleteAll();
}

void DeferredInlineEditors::add (std::unique_ptr<juce::Label> label)
{
    if (label == nullptr)
        return;

    labels.push_back (std::move (label));
    triggerAsyncUpdate();
}

void DeferredInlineEditors::handleAsyncUpdate()
{
    deleteAll();
}

void DeferredInlineEditors::deleteAll()
{
    // Without its callbacks a label being deleted cannot reach back into its slider.
    for (auto& label : labels)
    {
        label->onEditorShow = nullptr;
        label->onEditorHide = nullptr;
    }

    labels.clear();
}
} // namespace QunUI
