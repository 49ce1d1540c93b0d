#pragma once

#include "ui/dialogs/ModalTransitionHost.h"
#include "ui/dialogs/QunModalContent.h"

#include <functional>

namespace QunDialog
{
/** The host of every embedded dialog: centres its content (a content without a size is shown at
    640 x 384) and turns Escape into result 0 and Return into result 1 (plain Return only for a
    content that accepts it, Ctrl+Return always). Keys are swallowed while it fades out. Message
    thread only. */
class EmbeddedDialogHost : public Quenor::ui::ModalTransitionHost
{
public:
    static constexpr int defaultWidth = 640;
    static constexpr int defaultHeight = 384;

    EmbeddedDialogHost (QunModalContent* content, std::function<void (int)> resultCallback);

    void setResultCallback (std::function<void (int)> callback);

    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

private:
    void report (int code);

    QunModalContent* content = nullptr;
    std::function<void (int)> resultCallback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmbeddedDialogHost)
};
} // namespace QunDialog
