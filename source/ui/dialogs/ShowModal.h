#pragma once

#include "ui/dialogs/DialogParent.h"
#include "ui/dialogs/EmbeddedDialogHost.h"

#include <atomic>
#include <functional>
#include <memory>

namespace QunDialog
{
/** Opens a dialog content over parent inside a fading host and reports one result.

    make creates the content (null shows nothing); configure connects the content's buttons and
    fields to the finishDialog function it is given, installs the content's look on the host and
    focuses the field that should take the keys, which the host then keeps them on;
    onResult gets the content and the code of the first finishDialog call, at once, while the host
    fades out (the content is then already disabled). Every later call of finishDialog, from any
    copy, does nothing. The host deletes itself, and the content with it, when its fade has ended.
    A parent that is a DialogParent hears of the host being pushed and popped. Message thread. */
template <typename Content>
void showModal (juce::Component* parent, std::function<Content*()> make,
                std::function<void (Content*, juce::Component*, std::function<void (int)>)> configure,
                std::function<void (Content*, int)> onResult)
{
    if (parent == nullptr || make == nullptr)
        return;

    auto* content = make();
    if (content == nullptr)
        return;

    juce::Component::SafePointer<juce::Component> safeParent (parent);
    juce::Component::SafePointer<juce::Component> safeContent (content);
    auto finished = std::make_shared<std::atomic<bool>> (false);

    auto* host = new EmbeddedDialogHost (content, {});
    juce::Component::SafePointer<juce::Component> safeHost (host);

    std::function<void (int)> finishDialog = [safeParent, safeContent, safeHost, onResult, finished] (int code)
    {
        if (finished->exchange (true))
            return;

        if (safeHost == nullptr || safeParent == nullptr)
            return;

        auto* closingHost = dynamic_cast<Quenor::ui::ModalTransitionHost*> (safeHost.getComponent());

        closingHost->close (
            [safeParent, safeHost]
            {
                auto* hostToRemove = safeHost.getComponent();
                if (hostToRemove == nullptr)
                    return;

                // The look installed by configure belongs to the content, which the host deletes.
                hostToRemove->setLookAndFeel (nullptr);

                if (auto* parentNow = safeParent.getComponent())
                {
                    if (auto* dialogParent = dynamic_cast<DialogParent*> (parentNow))
                        dialogParent->popEmbeddedDialog (hostToRemove);

                    parentNow->removeChildComponent (hostToRemove);
                }

                delete hostToRemove;
            });

        if (onResult != nullptr && safeContent != nullptr)
            onResult (static_cast<Content*> (safeContent.getComponent()), code);
    };

    host->setResultCallback (finishDialog);

    host->setVisible (true);
    parent->addChildComponent (host, -1);
    host->setBounds (parent->getLocalBounds());
    host->toFront (true);
    host->grabKeyboardFocus();

    if (auto* dialogParent = dynamic_cast<DialogParent*> (parent))
        dialogParent->pushEmbeddedDialog (host);

    host->open();

    if (configure != nullptr)
        configure (content, host, finishDialog);

    if (safeHost != nullptr)
        host->keepKeyboard();
}
} // namespace QunDialog
