#pragma once

#include "ui/dialogs/ModalTransitionHost.h"
#include "ui/dialogs/QunModalContent.h"
#include "ui/widgets/KeyboardClaim.h"

#include <functional>

namespace QunDialog
{
/** The host of every embedded dialog: centres its content (a content without a size is shown at
    640 x 384) and turns Escape into result 0 and Return into result 1 (plain Return only for a
    content that accepts it, Ctrl+Return always). Keys are swallowed while it fades out. Once open
    it keeps the keyboard (see Quenor::ui::KeyboardClaim) until it is deleted. Message thread only. */
class EmbeddedDialogHost : public Quenor::ui::ModalTransitionHost
{
public:
    static constexpr int defaultWidth = 640;
    static constexpr int defaultHeight = 384;

    EmbeddedDialogHost (QunModalContent* content, std::function<void (int)> resultCallback);

    void setResultCallback (std::function<void (int)> callback);

    /** Keeps the keyboard on the component inside this host that has the focus now (the name
        dialog's field), or on this host, until the host is deleted. */
    void keepKeyboard();

    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

private:
    void report (int code);

    QunModalContent* content = nullptr;
    std::function<void (int)> resultCallback;
    std::unique_ptr<Quenor::ui::KeyboardClaim> keyboardClaim;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmbeddedDialogHost)
};
} // namespace QunDialog
