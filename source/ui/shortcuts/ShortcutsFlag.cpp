/*
 * Keeps a per-product keyboard-shortcut setting in a two-byte per-user file and mirrors it into
 * atomic flag words owned by the open editors. An editor reads the file, then subscribes to a
 * process-wide registry. Toggling writes the file and broadcasts the new value to the other
 * subscribers of the same product and wrapper type. Standalone instances never join the registry.
 */
#include "ui/shortcuts/ShortcutsFlag.h"

#include "ui/PerUserFiles.h"

namespace qunUiShortcuts
{
namespace
{
constexpr int standaloneWrapperType = 6;

int pinnedValue (bool enabled) noexcept
{
    // 3 sets both the enabled bit and the pinned bit; 2 sets only the pinned bit.
    return enabled ? 3 : 2;
}
} // namespace

juce::File shortcutsFlagFile (const juce::String& productName)
{
    // Only the path is taken from these options; the file itself holds two bytes, not properties.
    juce::PropertiesFile::Options options;
    options.applicationName = "Rescale-" + productName + "-Shortcuts";
    options.filenameSuffix = "pref";
    options.folderName = "Quenor";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return zel::perUserSettingsFile (options);
}

bool readShortcutsFlag (std::atomic<int>& word, const juce::String& productName)
{
    const auto file = shortcutsFlagFile (productName);

    if (file == juce::File() || ! file.existsAsFile())
        return false;

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return false;

    char bytes[3] = {};
    // Three bytes are requested so that a longer file is caught: "1\n" reads 2 bytes and loads 3,
    // while "1\n\n" reads 3 and is rejected.
    const auto count = stream.read (bytes, 3);

    if (count != 2 || bytes[1] != '\n' || (bytes[0] != '0' && bytes[0] != '1'))
        return false;

    word.store (pinnedValue (bytes[0] == '1'));
    return true;
}

bool writeShortcutsFlag (std::atomic<int>& word, const juce::File& file, bool enabled)
{
    word.store (pinnedValue (enabled));

    if (file == juce::File() || ! file.getParentDirectory().createDirectory())
        return false;

    // The bytes go to a temporary file that replaces the target only after a complete write, so a
    // reader never sees half of one.
    juce::TemporaryFile temporary (file);

    {
        // The stream lives in its own block so it is closed before the temporary file is moved
        // over the target.
        juce::FileOutputStream stream (temporary.getFile(), 16384);

        if (! stream.openedOk())
            return false;

        stream.write (enabled ? "1\n" : "0\n", 2);
        // Flushed before the status check so that a failed write shows up before the file is
        // committed.
        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

Subscription::~Subscription()
{
    unsubscribe();
    onChange = nullptr;
    name.clear();
}

void Subscription::subscribe (std::atomic<int>* word, const juce::String& productName, int type,
                              std::function<void()> callback)
{
    if (type == standaloneWrapperType)
        return;

    name = productName;
    wrapperType = type;
    onChange = std::move (callback);
    flagWord = word;
    shortcutsRegistry().add (this);
}

void Subscription::unsubscribe()
{
    // A second call, or a call on a Standalone subscription that never registered, does nothing.
    if (flagWord == nullptr)
        return;

    shortcutsRegistry().remove (this);
    flagWord = nullptr;
    onChange = nullptr;
}

juce::ListenerList<Subscription>& shortcutsRegistry()
{
    // Created on first use and shared by every caller in this module.
    static juce::ListenerList<Subscription> registry;
    return registry;
}

void subscribeShortcutsFlag (std::atomic<int>& word, const juce::String& productName, int wrapperType,
                             Subscription& subscription, std::function<void()> callback)
{
    readShortcutsFlag (word, productName);
    subscription.subscribe (&word, productName, wrapperType, std::move (callback));
}

void broadcastShortcutsFlag (const std::atomic<int>* senderWord, const juce::String& productName, int wrapperType,
                             bool enabled)
{
    shortcutsRegistry().call (
        [&] (Subscription& s)
        {
            // Skips cleared entries, the sender itself, and editors of another product or wrapper
            // type.
            if (s.flagWord == nullptr || s.flagWord == senderWord || s.name != productName
                || s.wrapperType != wrapperType)
                return;

            s.flagWord->store (pinnedValue (enabled));

            // The callback may close its editor and so destroy the subscription: run a copy.
            if (auto callback = s.onChange)
                callback();
        });
}

bool toggleShortcutsFlag (std::atomic<int>& word, const juce::String& productName, int wrapperType)
{
    // The new setting is the opposite of bit 0: word 3 gives false and stores 2, while word 0,
    // never pinned, gives true.
    const bool enabled = (word.load() & 1) == 0;
    // A failed file write still leaves the word changed and the other editors told.
    writeShortcutsFlag (word, shortcutsFlagFile (productName), enabled);

    if (wrapperType != standaloneWrapperType)
        broadcastShortcutsFlag (&word, productName, wrapperType, enabled);

    return enabled;
}
} // namespace qunUiShortcuts
