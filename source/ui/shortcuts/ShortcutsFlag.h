#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

/** The keyboard-shortcut setting shared through a per-user flag file, and the broadcast that keeps
    every open editor of one product and plug-in format in step with it.

    A processor's flag word holds bit 0 (shortcuts enabled) and bit 1 (the value is pinned by the
    file, so a restored plug-in state leaves it alone). This code only ever stores the whole values
    2 (disabled, pinned) and 3 (enabled, pinned). Message thread only. */
namespace qunUiShortcuts
{
/** Rescale-<product>-Shortcuts.pref in the per-user Quenor folder; empty without a usable folder. */
juce::File shortcutsFlagFile (const juce::String& productName);

/** Loads the product's flag file into the word when it holds exactly "0\n" or "1\n". Any other
    content, or no readable file, returns false and leaves the word as it was. */
bool readShortcutsFlag (std::atomic<int>& word, const juce::String& productName);

/** Stores the new value (pinned) into the word, whatever happens next, then writes the two bytes
    through a temporary file that replaces the target. False when the file could not be written. */
bool writeShortcutsFlag (std::atomic<int>& word, const juce::File& file, bool enabled);

/** One open editor's entry in the process-wide registry. Not copyable; unsubscribes when destroyed. */
class Subscription
{
public:
    Subscription() = default;
    ~Subscription();

    /** Registers the word under a product name and wrapper type. A Standalone instance (type 6) has
        no other editors to hear from: it stays unregistered and the callback is dropped. */
    void subscribe (std::atomic<int>* word, const juce::String& productName, int type, std::function<void()> callback);
    void unsubscribe();
    bool isSubscribed() const noexcept { return flagWord != nullptr; }

    std::atomic<int>* flagWord = nullptr;
    juce::String name;
    int wrapperType = 0;
    /** Run when another editor changed the setting. */
    std::function<void()> onChange;

    JUCE_DECLARE_NON_COPYABLE (Subscription)
};

/** The registry of this loaded module; only the message thread touches it. */
juce::ListenerList<Subscription>& shortcutsRegistry();

/** What an editor does when it opens: reads the flag file into its processor's word (without a valid
    file the word keeps what the constructor or a restored state put there), then subscribes. */
void subscribeShortcutsFlag (std::atomic<int>& word, const juce::String& productName, int wrapperType,
                             Subscription& subscription, std::function<void()> callback);

/** Sets every other subscribed word of the same product and wrapper type and runs its callback once;
    the sender's own word is skipped. */
void broadcastShortcutsFlag (const std::atomic<int>* senderWord, const juce::String& productName, int wrapperType,
                             bool enabled);

/** The SHORTCUTS button's action: flips the setting, writes the file and tells the other editors.
    Returns the new setting; the caller refreshes its own button. */
bool toggleShortcutsFlag (std::atomic<int>& word, const juce::String& productName, int wrapperType);
} // namespace qunUiShortcuts
