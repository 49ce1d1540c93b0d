#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace QunUI
{
/** Deletes finished inline-entry labels on the next message-loop turn, since an entry finishes from
    inside the label's own callbacks. Whatever is still queued goes with this object. Message thread. */
class DeferredInlineEditors : public juce::AsyncUpdater
{
public:
    DeferredInlineEditors() = default;
    ~DeferredInlineEditors() override;

    /** Takes ownership of a finished label and schedules its deletion. */
    void add (std::unique_ptr<juce::Label> label);

    void handleAsyncUpdate() override;

private:
    void deleteAll();

    std::vector<std::unique_ptr<juce::Label>> labels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeferredInlineEditors)
};
} // namespace QunUI
