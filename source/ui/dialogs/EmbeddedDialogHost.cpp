/*
 * Wraps a dialog content in a transition host, centres it, and routes Escape and Return to a
 * result callback. The content pointer is kept here for layout and key checks, while the base
 * class owns and deletes it.
 */
#include "ui/dialogs/EmbeddedDialogHost.h"

namespace QunDialog
{
EmbeddedDialogHost::EmbeddedDialogHost (QunModalContent* contentToOwn, std::function<void (int)> callback)
    : Quenor::ui::ModalTransitionHost (contentToOwn)
    , content (contentToOwn)
    , resultCallback (std::move (callback))
{
}

void EmbeddedDialogHost::setResultCallback (std::function<void (int)> callback)
{
    resultCallback = std::move (callback);
}

void EmbeddedDialogHost::keepKeyboard()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Focus outside this host is ignored, so the claim never anchors on a component the dialog
    // does not contain.
    auto& target = focused != nullptr && isParentOf (focused) ? *focused : static_cast<juce::Component&> (*this);
    keyboardClaim = std::make_unique<Quenor::ui::KeyboardClaim> (target, *this);
}

void EmbeddedDialogHost::report (int code)
{
    if (resultCallback == nullptr)
        return;

    // Calls a copy, so a callback that replaces or clears resultCallback does not destroy the
    // function while it runs.
    const auto callback = resultCallback;
    callback (code);
}

bool EmbeddedDialogHost::keyPressed (const juce::KeyPress& key)
{
    // Once closing, every key is swallowed, so a second Escape or Return cannot report again.
    if (isClosing())
        return true;

    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        report (0);
        return true;
    }

    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        if (content != nullptr && (content->acceptsReturnKey() || key.getModifiers().isCtrlDown()))
        {
            report (1);
            return true;
        }

        return false;
    }

    return false;
}

void EmbeddedDialogHost::resized()
{
    if (content == nullptr)
        return;

    const auto w = content->getWidth() <= 0 ? defaultWidth : content->getWidth();
    const auto h = content->getHeight() <= 0 ? defaultHeight : content->getHeight();
    content->setBounds ((getWidth() - w) / 2, (getHeight() - h) / 2, w, h);
}
} // namespace QunDialog
