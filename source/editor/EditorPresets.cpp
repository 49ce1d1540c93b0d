/*
 * Builds the preset callout menu, steps through presets, and runs the load, save and delete flows
 * through modal confirm and name dialogs. Keys that splitPresetKey divides are grouped into
 * folders: the Factory folder comes first, and the default preset comes first inside it. Keys it
 * cannot divide go under a "User" heading. Menu rows call back into the editor through
 * SafePointers, so a callback does nothing once the editor is gone. Saving runs name dialog →
 * savePresetWithOverwriteCheck → optional overwrite question → savePresetAs → list reload →
 * loadPreset. Deleting runs confirmDeletePreset → confirm → deleteCurrentPreset → list reload →
 * load of the default.
 */
#include "editor/ZELAudioProcessorEditor.h"

#include "editor/CalloutHolder.h"

#include "state/FactoryPresetInstaller.h"
#include "ui/dialogs/ConfirmContent.h"
#include "ui/dialogs/PresetCalloutContent.h"
#include "ui/dialogs/ShowModal.h"
#include "ui/dialogs/TextInputContent.h"

// The preset menu, preset stepping, and loading, saving and deleting presets with their dialogs.

namespace
{
// Fallback key: the single entry of an otherwise empty menu, the first row of the Factory folder,
// the preset loaded after a delete, and never offered as a save-name suggestion.
const juce::String defaultPresetKey { "Factory/Default" };
const juce::String tryAgainToSave { "We couldn't save your preset. Please try again." };
const juce::String invalidNameMessage { "This preset name can't be used. Please choose another name." };

// Menu height is rows × 28 + 8, capped by the panel-dependent maximum. For example, 4 rows give
// 120, while 6 rows give 176, which is capped to 148 while the lower panel is closed.
constexpr int menuRowHeight = 28;
constexpr int menuExtraHeight = 8;
constexpr int menuHeightPanelClosed = 148;
constexpr int menuHeightPanelOpen = 560;
// After the toggle closes the menu, a toggle within this many milliseconds does nothing instead of
// reopening it.
constexpr int reopenGuardMs = 220;

// Natural, number-aware comparison, so "Preset 2" sorts before "Preset 10".
bool lessNatural (const juce::String& a, const juce::String& b)
{
    return a.compareNatural (b) < 0;
}

/** Within a folder: "Factory/Default" first in the Factory folder, then by name. */
void sortFolder (const juce::String& category, std::vector<PresetListItem>& items)
{
    const bool factory = category.equalsIgnoreCase ("Factory");
    std::sort (items.begin(), items.end(),
               [factory] (const PresetListItem& a, const PresetListItem& b)
               {
                   if (factory)
                   {
                       const bool aDefault = a.key.equalsIgnoreCase (defaultPresetKey);
                       const bool bDefault = b.key.equalsIgnoreCase (defaultPresetKey);
                       // The default key only decides the order when exactly one of the pair is
                       // the default. Otherwise labels are compared lowercased, so case does not
                       // affect the order.
                       if (aDefault != bDefault)
                           return aDefault;
                   }
                   return lessNatural (a.label.toLowerCase(), b.label.toLowerCase());
               });
}

} // namespace

//==============================================================================
void showConfirmDialog (juce::Component* parent, const juce::String& title, const juce::String& message,
                        const juce::String& okText, const juce::String& cancelText, std::function<void (int)> onResult)
{
    // The three lambdas create the content, wire its buttons (OK finishes with 1, Cancel with 0),
    // and pass the code on. Informational callers pass a null onResult, so the result is simply
    // dropped.
    QunDialog::showModal<QunDialog::ConfirmContent> (
        parent,
        [title, message, okText, cancelText]
        { return new QunDialog::ConfirmContent (title, message, okText, cancelText); },
        [] (QunDialog::ConfirmContent* content, juce::Component* host, std::function<void (int)> finish)
        {
            if (content == nullptr || host == nullptr)
                return;
            content->okButton.onClick = [finish] { finish (1); };
            content->cancelButton.onClick = [finish] { finish (0); };
            // The host adopts the content's look-and-feel only when it is not already using it.
            if (&host->getLookAndFeel() != &content->lookAndFeel)
                host->setLookAndFeel (&content->lookAndFeel);
        },
        [onResult] (QunDialog::ConfirmContent*, int code)
        {
            if (onResult != nullptr)
                onResult (code);
        });
}

// Same shape as showConfirmDialog, but the result also carries the editor's text, or an empty
// string if the content is gone by then.
void showPresetNameDialog (juce::Component* parent, const juce::String& title, const juce::String& message,
                           const juce::String& initialName, std::function<void (int, const juce::String&)> onResult)
{
    QunDialog::showModal<QunDialog::PresetNameContent> (
        parent,
        [title, message, initialName] { return new QunDialog::PresetNameContent (title, message, initialName); },
        [] (QunDialog::PresetNameContent* content, juce::Component* host, std::function<void (int)> finish)
        {
            if (content == nullptr || host == nullptr)
                return;
            content->confirmButton.onClick = [finish] { finish (1); };
            content->cancelButton.onClick = [finish] { finish (0); };
            if (&host->getLookAndFeel() != &content->lookAndFeel)
                host->setLookAndFeel (&content->lookAndFeel);
            // The text is focused and fully selected, so typing replaces the suggested name at
            // once.
            content->editor.grabKeyboardFocus();
            content->editor.moveCaretToEnd();
            content->editor.selectAll();
            // Submitting from the text editor finishes with code 1, the same as pressing the
            // confirm button.
            content->onSubmit = [finish] { finish (1); };
        },
        [onResult] (QunDialog::PresetNameContent* content, int code)
        {
            if (onResult != nullptr)
                onResult (code, content != nullptr ? content->editor.getText() : juce::String());
        });
}

//==============================================================================
PresetMenuModel ZELAudioProcessorEditor::buildPresetMenuModel() const
{
    // Items whose key splits go into folders[category], labelled by the name part. Items whose key
    // does not split are kept unchanged as loose items.
    PresetMenuModel model;
    for (const auto& item : presetList)
    {
        juce::String category, name;
        if (splitPresetKey (item.key, category, name))
            model.folders[category].push_back ({ item.key, name, item.isFactory });
        else
            model.looseItems.push_back (item);
    }

    for (auto& [category, items] : model.folders)
        sortFolder (category, items);

    // Loose items are ordered by full key, and this comparison is case-sensitive.
    std::sort (model.looseItems.begin(), model.looseItems.end(),
               [] (const PresetListItem& a, const PresetListItem& b) { return lessNatural (a.key, b.key); });

    // An empty preset list still yields one Default entry, so the menu always has a preset row.
    if (model.folders.empty() && model.looseItems.empty())
        model.looseItems.push_back ({ defaultPresetKey, "Default", true });

    return model;
}

// For example, allowedAt 1000 and now 900 give +100, so reopening is blocked; at now 1100 the
// difference is −100, so reopening is allowed.
bool ZELAudioProcessorEditor::isPresetMenuReopenBlocked() const
{
    // Signed difference: the 32-bit counter wraps every 49.7 days.
    return (juce::int32) (presetMenuReopenAllowedAtMs - juce::Time::getMillisecondCounter()) > 0;
}

void ZELAudioProcessorEditor::blockPresetMenuReopen()
{
    // Unsigned addition, so the stamp wraps with the counter, as isPresetMenuReopenBlocked
    // expects.
    presetMenuReopenAllowedAtMs = juce::Time::getMillisecondCounter() + (juce::uint32) reopenGuardMs;
}

void ZELAudioProcessorEditor::togglePresetMenu()
{
    // The toggle is ignored during teardown or while an embedded dialog is up.
    if (beingDestroyed || isEmbeddedDialogOpen())
        return;

    // If the menu is open, it is closed and the reopen guard starts. If it is closed, it opens
    // only once the guard has expired.
    if (presetCallout.getComponent() != nullptr)
    {
        closePresetMenu();
        blockPresetMenuReopen();
    }
    else if (! isPresetMenuReopenBlocked())
    {
        openPresetMenu();
    }
}

void ZELAudioProcessorEditor::openPresetMenu()
{
    // The state menu is closed first. The teardown check comes after that call.
    closeStateMenu();
    if (beingDestroyed)
        return;

    if (! presetListLoaded)
        reloadPresetList();
    auto model = buildPresetMenuModel();

    std::vector<juce::String> categories;
    for (auto& [category, items] : model.folders)
    {
        sortFolder (category, items);
        categories.push_back (category);
    }
    // Folders are ordered case-insensitively. The rotate then moves only Factory to the front and
    // keeps the rest in order: [Bass, Factory, Leads] becomes [Factory, Bass, Leads].
    std::sort (categories.begin(), categories.end(),
               [] (const juce::String& a, const juce::String& b)
               { return lessNatural (a.toLowerCase(), b.toLowerCase()); });
    const auto factory = std::find_if (categories.begin(), categories.end(),
                                       [] (const juce::String& c) { return c.equalsIgnoreCase ("Factory"); });
    if (factory != categories.end())
        std::rotate (categories.begin(), factory, factory + 1);

    // The menu's copy of the loose items is re-sorted on lowercased keys, so case does not affect
    // their order in the menu.
    auto loose = model.looseItems;
    std::sort (loose.begin(), loose.end(),
               [] (const PresetListItem& a, const PresetListItem& b)
               { return lessNatural (a.key.toLowerCase(), b.key.toLowerCase()); });

    using Entry = QunDialog::PresetCalloutContent::Entry;
    // Any activeSlot value other than 1 reads slot 0's cached key.
    const auto activeKey = slotCache.presetKey[(size_t) (processor.activeSlot.load() == 1 ? 1 : 0)];
    std::vector<Entry> entries;
    entries.reserve (256);
    // A folder row's id is the category as written. folderExpansion is keyed by this id, while the
    // label is shown uppercased.
    auto appendFolder = [&entries] (const juce::String& category) {
        entries.push_back ({ QunDialog::PresetCalloutContent::folderRow, category, category.toUpperCase(), false });
    };
    auto appendPreset = [&entries, &activeKey] (const PresetListItem& item) {
        // A preset row is marked active only on an exact, case-sensitive key match.
        entries.push_back ({ QunDialog::PresetCalloutContent::presetRow, item.key, item.label, item.key == activeKey });
    };

    for (const auto& category : categories)
    {
        appendFolder (category);
        for (const auto& item : model.folders[category])
            appendPreset (item);
    }
    if (! loose.empty())
    {
        appendFolder ("User");
        for (const auto& item : loose)
            appendPreset (item);
    }
    // These three rows follow every list: a separator, Save and Delete.
    entries.push_back ({ QunDialog::PresetCalloutContent::separatorRow, {}, {}, false });
    entries.push_back ({ QunDialog::PresetCalloutContent::saveRow, {}, {}, false });
    entries.push_back ({ QunDialog::PresetCalloutContent::deleteRow, {}, {}, false });

    // Delete is disabled while the active preset is a factory preset.
    const bool canDelete = ! isFactoryPresetKey (activeKey);
    const int largestHeight = lowerPanelOpenFlag ? menuHeightPanelOpen : menuHeightPanelClosed;

    // Every folder row and every fixed row counts. A preset row counts only when its folder is
    // expanded, and folders missing from folderExpansion count as expanded. Example: Factory open
    // with 3 presets, User collapsed with 5, plus 3 fixed rows gives 1+3+1+3 = 8 rows, so 8×28+8 =
    // 232, capped to 148 with the panel closed.
    int rows = 0;
    bool folderOpen = true;
    for (const auto& entry : entries)
    {
        if (entry.kind == QunDialog::PresetCalloutContent::folderRow)
        {
            const auto found = folderExpansion.find (entry.id);
            folderOpen = found == folderExpansion.end() || found->second;
            ++rows;
        }
        else if (entry.kind != QunDialog::PresetCalloutContent::presetRow || folderOpen)
        {
            ++rows;
        }
    }
    const int height = std::min (largestHeight, rows * menuRowHeight + menuExtraHeight);

    juce::Component::SafePointer<ZELAudioProcessorEditor> safeThis (this);
    auto content = std::make_unique<QunDialog::PresetCalloutContent> (
        std::move (entries),
        [safeThis] (const juce::String& key)
        {
            if (auto* editor = safeThis.getComponent())
                editor->loadPreset (key);
        },
        [safeThis]
        {
            if (auto* editor = safeThis.getComponent())
            {
                // Save and delete close the menu, if it is still open, before showing their
                // dialog.
                if (editor->presetCallout.getComponent() != nullptr)
                    editor->closePresetMenu();
                editor->showSavePresetDialog();
            }
        },
        [safeThis]
        {
            if (auto* editor = safeThis.getComponent())
            {
                if (editor->presetCallout.getComponent() != nullptr)
                    editor->closePresetMenu();
                editor->confirmDeletePreset();
            }
        },
        canDelete, &folderExpansion,
        [safeThis]
        {
            if (auto* editor = safeThis.getComponent())
                editor->closePresetMenu();
        });
    // The content holds a pointer to the shared flag, not a copy, so it reads the flag's current
    // value.
    content->updateFailedFlag = &zel::factoryPresetsUpdateFailed;

    // The three preset-bar buttons are locked at full hover while the menu is up.
    // clearPresetBarHoverLock releases them once the callout is gone or hidden.
    for (auto* button : { &presetPrevButton, &presetDisplayButton, &presetNextButton })
        button->getProperties().set ("menuHoverLock", true);
    for (auto* button : { &presetPrevButton, &presetDisplayButton, &presetNextButton })
        button->setHoverTarget (1.0f);

    // The callout starts 80 px left of the previous button and 6 px below the display button. Its
    // width spans all three buttons plus 80 px on each side.
    const int x = presetPrevButton.getX() - 80;
    const int y = presetDisplayButton.getBottom() + 6;
    const int width = (presetNextButton.getRight() - presetPrevButton.getX()) + 160;
    content->anchorX = x;
    content->anchorY = y;
    content->fixedWidth = width;
    content->maxHeight = largestHeight;
    content->setSize (width, height);

    // The holder takes ownership of the content. It becomes the modal callback below, which JUCE's
    // modal manager deletes when the modal state ends, and the callout is deleted with it.
    auto* holder = new zel::CalloutHolder (std::move (content), { x, y, width, 1 }, this);
    auto& box = holder->callout;
    if (calloutLookAndFeel != nullptr && &box.getLookAndFeel() != calloutLookAndFeel.get())
        box.setLookAndFeel (calloutLookAndFeel.get());
    box.setArrowSize (0.0f);
    // Listening to the box lets componentVisibilityChanged and componentBeingDeleted clear
    // presetCallout and the hover lock.
    box.addComponentListener (this);
    box.setSize (width, height);
    box.setTopLeftPosition (x, y);
    box.setVisible (true);
    box.enterModalState (true, holder, false);

    juce::Component::SafePointer<juce::CallOutBox> safeBox (&box);
    // The top-left position is applied again after a 1 ms delay. safeBox skips this if the callout
    // has already closed.
    juce::Timer::callAfterDelay (1,
                                 [safeBox, x, y]
                                 {
                                     if (auto* placed = safeBox.getComponent())
                                         placed->setTopLeftPosition (x, y);
                                 });

    // The callout fades in from transparent to opaque over 250 ms.
    box.setAlpha (0.0f);
    juce::Desktop::getInstance().getAnimator().animateComponent (&box, box.getBounds(), 1.0f, 250, false, 1.0, 1.0);

    presetCallout = &box;
    restackOverlays();
}

// The step follows presetList order, not the menu's sorted folder order.
void ZELAudioProcessorEditor::stepPreset (int direction)
{
    if (beingDestroyed || isEmbeddedDialogOpen())
        return;

    if (! presetListLoaded)
        reloadPresetList();
    if (presetManager == nullptr || presetList.empty())
        return;

    auto key = slotCache.presetKey[(size_t) (processor.activeSlot.load() == 1 ? 1 : 0)].trim();
    // If the slot has no key, stepping starts from the first list entry.
    if (key.isEmpty())
        key = presetList.front().key;

    int index = -1;
    for (size_t i = 0; i < presetList.size(); ++i)
    {
        if (presetList[i].key.equalsIgnoreCase (key))
        {
            index = (int) i;
            break;
        }
    }

    const int n = (int) presetList.size();
    // An unknown key (index −1) is treated as index 0. The doubled modulo keeps the result in [0,
    // n). With n = 5: index 4 and +1 give (4+5+1)%5 = 0, and index 0 and −1 give 4.
    const int next = ((std::max (index, 0) + n + direction) % n + n) % n;
    loadPreset (presetList[(size_t) next].key);
}

//==============================================================================
void ZELAudioProcessorEditor::loadPreset (const juce::String& requestedKey)
{
    // stateLock is held for the whole load. juce::CriticalSection is re-entrant, so savePresetAs
    // can call this while already holding it.
    const juce::ScopedLock stateScope (processor.stateLock);
    if (presetManager == nullptr || beingDestroyed)
        return;

    auto key = requestedKey.trim();
    if (key.isEmpty())
    {
        if (! presetListLoaded)
            reloadPresetList();
        // An empty request loads whichever key pickDefaultPresetKey returns.
        key = pickDefaultPresetKey (presetList);
    }

    const auto file = presetManager->findPresetFile (key);
    if (presetCallout.getComponent() != nullptr)
        closePresetMenu();

    auto* bypass = tree().getParameter (zel::ids::bypassOn);
    // The bypass state is read before the load so it can be restored afterwards.
    const bool bypassWasOn = bypass != nullptr && bypass->getValue() > 0.5f;
    const int slot = processor.activeSlot.load() == 1 ? 1 : 0;

    // On failure, only the dialog is shown; the slot's key, baseline and cache stay unchanged.
    if (! presetManager->loadPresetFile (file))
    {
        showConfirmDialog (this, "Preset not loaded", "We couldn't load this preset. Please try again.", "OK", "",
                           nullptr);
        return;
    }

    const auto s = (size_t) slot;
    slotCache.presetKey[s] = key;
    processor.setSlotPresetPath (slot, key);
    // For 80 ms, parameterChanged skips dirty tracking, so the parameter changes from this load do
    // not mark the slot dirty.
    suppressParameterReactions (80);

    // The bypass survives every load; restoring it is a user change the host must see as one gesture.
    const float wanted = bypassWasOn ? 1.0f : 0.0f;
    if (bypass != nullptr && bypass->getValue() != wanted)
    {
        bypass->beginChangeGesture();
        bypass->setValueNotifyingHost (wanted);
        bypass->endChangeGesture();
    }

    presetFlashOverlay.setBounds (presetDisplayButton.getBounds());
    presetFlashOverlay.toFront (false);
    presetFlashOverlay.flash (0.4f, 50, 300, 1);
    // An embedded dialog is raised back above the flash overlay.
    if (isEmbeddedDialogOpen())
        if (auto* top = topDialog.getComponent())
            top->toFront (true);

    // The baseline is taken after the load, so the loaded state counts as unmodified. The cached
    // dirty and baseline flags are then re-read from the processor.
    processor.captureBaseline (slot);
    slotCache.dirty[s].store (processor.isSlotDirty (slot));
    slotCache.hasBaseline[s].store (processor.slotHasBaseline (slot));

    // dirtyChanged makes the next handleAsyncUpdate refresh the preset display.
    pendingUi.dirtyChanged.store (true);
    editorPoller.trigger();

    refreshClipButton();
    refreshOptionButtons();
    refreshTypeCaption();
    refreshModeColour (true);
    refreshPresetDisplay();
}

void ZELAudioProcessorEditor::showSavePresetDialog()
{
    closeStateMenu();
    if (beingDestroyed)
        return;
    if (! presetListLoaded)
        reloadPresetList();

    // The suggestion is "My Preset" when there is no key or the key is the default. Otherwise it
    // is the key's name part, or the whole key if it does not split.
    juce::String suggestion { "My Preset" };
    const auto key = slotCache.presetKey[(size_t) (processor.activeSlot.load() == 1 ? 1 : 0)].trim();
    if (key.isNotEmpty() && ! key.equalsIgnoreCase (defaultPresetKey))
    {
        juce::String category, name;
        suggestion = splitPresetKey (key, category, name) ? name : key;
    }

    juce::Component::SafePointer<ZELAudioProcessorEditor> safeThis (this);
    showPresetNameDialog (this, "Save Preset", "Enter a name for the new preset", suggestion,
                          [safeThis] (int code, const juce::String& name)
                          {
                              if (auto* editor = safeThis.getComponent())
                                  editor->savePresetWithOverwriteCheck (code, name);
                          });
}

void ZELAudioProcessorEditor::savePresetWithOverwriteCheck (int code, const juce::String& name)
{
    if (beingDestroyed)
        return;
    // Cancel, or a missing manager, only repaints.
    if (code != 1 || presetManager == nullptr)
    {
        repaint();
        return;
    }

    const auto clean = zel::PresetManager::sanitisePresetName (name);
    const auto file = presetManager->userPresetFile (clean);

    // A name the key rules refuse is refused now, not after an overwrite question; without any
    // preset folder the save itself reports why.
    const bool hasFolder = presetManager->getPresetsRoot() != juce::File();
    // A name is refused when it sanitises to empty, or when a presets root exists but
    // userPresetFile gives no path.
    if (clean.isEmpty() || (hasFolder && file.getFullPathName().isEmpty()))
    {
        showConfirmDialog (this, "Invalid Name", invalidNameMessage, "OK", "", nullptr);
        repaint();
        return;
    }

    // An existing file triggers a question. The sanitised name is captured, so the save uses
    // exactly what was checked, and either answer repaints.
    if (file.getFullPathName().isNotEmpty() && file.existsAsFile())
    {
        juce::Component::SafePointer<ZELAudioProcessorEditor> safeThis (this);
        showConfirmDialog (this, "Overwrite Preset", "\"" + clean + "\" already exists. Overwrite it?", "OVERWRITE",
                           "CANCEL",
                           [safeThis, clean] (int answer)
                           {
                               if (auto* editor = safeThis.getComponent())
                               {
                                   if (answer == 1)
                                       editor->savePresetAs (clean);
                                   editor->repaint();
                               }
                           });
        return;
    }

    savePresetAs (clean);
    repaint();
}

void ZELAudioProcessorEditor::savePresetAs (const juce::String& name)
{
    const juce::ScopedLock stateScope (processor.stateLock);
    if (presetManager == nullptr || beingDestroyed)
        return;

    juce::String newKey, newPath;
    const auto result = presetManager->saveUserPreset (name, newKey, newPath);
    // On success the list is reloaded first, so the new key is found, and then it is loaded, which
    // also captures a fresh baseline.
    if (result.code == zel::PresetResult::ok)
    {
        reloadPresetList();
        loadPreset (newKey);
    }
    else if (result.code == zel::PresetResult::invalidName)
    {
        showConfirmDialog (this, "Invalid Name", invalidNameMessage, "OK", "", nullptr);
    }
    else
    {
        // serialiseFailed gets the title "Save Failed"; every other failure gets "Preset not
        // saved". Both show the same message.
        showConfirmDialog (this, result.code == zel::PresetResult::serialiseFailed ? "Save Failed" : "Preset not saved",
                           tryAgainToSave, "OK", "", nullptr);
    }
}

void ZELAudioProcessorEditor::confirmDeletePreset()
{
    closeStateMenu();
    if (beingDestroyed)
        return;
    if (! presetListLoaded)
        reloadPresetList();

    // Unlike the save and step paths, this key is used untrimmed.
    const auto key = slotCache.presetKey[(size_t) (processor.activeSlot.load() == 1 ? 1 : 0)];
    if (key.isEmpty())
    {
        showConfirmDialog (this, "Delete Preset", "No preset selected. Select a preset to delete.", "OK", "", nullptr);
        return;
    }
    if (isFactoryPresetKey (key))
    {
        showConfirmDialog (this, "Delete Preset", "Factory presets cannot be deleted.", "OK", "", nullptr);
        return;
    }

    juce::String category, name;
    // The confirmation shows the name part, or the whole key if it does not split.
    if (! splitPresetKey (key, category, name))
        name = key;

    juce::Component::SafePointer<ZELAudioProcessorEditor> safeThis (this);
    showConfirmDialog (this, "Delete Preset", "Are you sure you want to permanently delete\n\"" + name + "\"?",
                       "Delete", "Cancel",
                       [safeThis, key] (int code)
                       {
                           if (auto* editor = safeThis.getComponent())
                               editor->deleteCurrentPreset (code, key);
                       });
}

void ZELAudioProcessorEditor::deleteCurrentPreset (int code, const juce::String& key)
{
    if (beingDestroyed)
        return;
    if (code != 1)
    {
        repaint();
        return;
    }

    // After a successful delete, the list is reloaded and the default is loaded in its place. A
    // missing manager falls through to the failure dialog.
    if (presetManager != nullptr && presetManager->deleteUserPreset (key))
    {
        reloadPresetList();
        loadPreset (defaultPresetKey);
        repaint();
        return;
    }

    showConfirmDialog (this, "Delete Preset", "We couldn't delete this preset. Please try again.", "OK", "", nullptr);
}
