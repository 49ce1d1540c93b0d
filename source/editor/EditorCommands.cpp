/*
 * The editor's command layer: slot and preset buttons, the options toggles, keys and posted
 * command messages all end in buttonClicked or handleCommandMessage, which switch slots, step
 * presets and write parameters inside change gestures. Preset keys are "Category/Name" strings;
 * the display shows the name and a " * " marker when the active slot is dirty. The preset and
 * state callouts are opened modal through CalloutHolder and closed only on the message thread, and
 * other threads post the close instead. A module-wide StateClipboard, guarded by its own lock,
 * carries a slot's state blob and metadata between slots and instances, and a paste is taken only
 * if the blob parses to a tree of the live state's type. Embedded dialogs sit on a stack of safe
 * pointers, the newest covering the editor, and while any is open clicks, the options key and
 * shortcut keys are ignored.
 */
#include "editor/ZELAudioProcessorEditor.h"

#include "editor/CalloutHolder.h"

#include "state/FactoryPresetInstaller.h"
#include "ui/dialogs/QunStateMenu.h"

// Clicks, keys, the preset display and list, callouts and embedded dialogs.

namespace
{
// Used when a slot has no key, when the list has no better pick, and for clipboard entries whose
// key is empty.
const juce::String defaultPresetKey { "Factory/Default" };

constexpr const char* manualAddress = "https://quenor.com/manuals";

/** The clipboard's blob, also when it is empty: the framework's copy assignment would hand memcpy
    the empty block's null pointer. */
void copyClipboardBlob (const StateClipboard& clipboard, juce::MemoryBlock& blob)
{
    blob.replaceAll (clipboard.stateBlob.getData(), clipboard.stateBlob.getSize());
}
} // namespace

//==============================================================================
bool ZELAudioProcessorEditor::isFactoryPresetKey (const juce::String& key)
{
    // Backslashes count as slashes, so any key with a separator is a factory key unless it starts
    // with "User/" in any case: "Bass/Warm" gives true, "user/Mine" false, "Mine" false.
    const auto normalised = key.replaceCharacter ('\\', '/');
    return normalised.containsChar ('/') && ! normalised.startsWithIgnoreCase ("User/");
}

bool ZELAudioProcessorEditor::splitPresetKey (const juce::String& key, juce::String& category, juce::String& name)
{
    // The first slash must be neither the first nor the last character. "Factory/Default" gives
    // first 7, category "Factory" and name "Default"; "A/B/C" gives category "A" and name "C",
    // since the name is taken after the last slash; "A/B/" passes this check but its empty name
    // returns false.
    const int first = key.indexOfChar ('/');
    if (first <= 0 || first >= key.length() - 1)
        return false;

    category = key.substring (0, first);
    name = key.substring (key.lastIndexOfChar ('/') + 1);
    return category.isNotEmpty() && name.isNotEmpty();
}

juce::String ZELAudioProcessorEditor::pickDefaultPresetKey (const std::vector<PresetListItem>& list)
{
    // A case-insensitive match returns the list's own spelling; otherwise the first sorted entry,
    // and with an empty list or an empty first key the default key itself, even though the list
    // lacks it.
    for (const auto& item : list)
        if (item.key.equalsIgnoreCase (defaultPresetKey))
            return item.key;

    if (! list.empty() && list.front().key.isNotEmpty())
        return list.front().key;

    return defaultPresetKey;
}

void ZELAudioProcessorEditor::reloadPresetList()
{
    // Without a preset manager the list and presetListLoaded stay as they are, so
    // refreshPresetDisplay tries again on its next call.
    if (presetManager == nullptr)
        return;

    presetList.clear();
    // The key fills both of the item's first two fields.
    for (const auto& key : presetManager->listPresets())
        presetList.push_back ({ key, key, isFactoryPresetKey (key) });

    // Natural comparison puts "Preset 2" before "Preset 10"; stable_sort keeps the manager's order
    // for keys that compare equal.
    std::stable_sort (presetList.begin(), presetList.end(),
                      [] (const PresetListItem& a, const PresetListItem& b)
                      { return a.key.compareNatural (b.key) < 0; });
    presetListLoaded = true;
}

void ZELAudioProcessorEditor::refreshPresetDisplay()
{
    // Any slot value other than 1 is shown as slot A.
    const auto s = (size_t) (processor.activeSlot.load() == 1 ? 1 : 0);
    auto key = slotCache.presetKey[s].trim();

    // An empty key is replaced by the default pick and cached in the slot, so later refreshes show
    // the same preset without reloading the list.
    if (key.isEmpty())
    {
        if (! presetListLoaded)
            reloadPresetList();
        key = pickDefaultPresetKey (presetList);
        slotCache.presetKey[s] = key;
    }

    juce::String category, name;
    // A key that does not split into category and name is shown whole.
    const auto text = splitPresetKey (key, category, name) ? name : key;
    const juce::String end (slotCache.dirty[s].load() ? " * " : " ");

    // A name too long for the display is shortened, never the changed marker after it.
    presetDisplayButton.setKeptTextEnd (end);
    presetDisplayButton.setButtonText (" " + text + end);
}

//==============================================================================
bool ZELAudioProcessorEditor::isMessageThreadElsePost (void (ZELAudioProcessorEditor::*close)())
{
    // True only on the message thread; on false the caller must do nothing, and with no message
    // manager nothing is posted either.
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();

    if (manager == nullptr)
        return false;

    if (manager->isThisTheMessageThread())
        return true;

    // Callouts are components, which only the message thread may touch: another thread leaves a
    // message that closes the callout there, and that does nothing once this editor has gone.
    if (! beingDestroyed.load())
        juce::MessageManager::callAsync (
            [editor = selfForPostedCloses, close]
            {
                if (auto* e = editor.getComponent())
                    (e->*close)();
            });

    return false;
}

void ZELAudioProcessorEditor::closePresetMenu()
{
    // Called on another thread, this posts itself and returns, so the body below only runs on the
    // message thread.
    if (! isMessageThreadElsePost (&ZELAudioProcessorEditor::closePresetMenu))
        return;

    if (auto* box = presetCallout.getComponent())
    {
        // The animation is cancelled with its end state applied, and the listener and
        // look-and-feel are detached before dismiss, so the box stops reporting to this editor and
        // no longer borrows calloutLookAndFeel.
        juce::Desktop::getInstance().getAnimator().cancelAnimation (box, true);
        box->removeComponentListener (this);
        box->setLookAndFeel (nullptr);
        box->dismiss();
    }
    presetCallout = nullptr;

    // The hover locks held while the menu was open are released on all three preset bar buttons.
    for (auto* button : { &presetPrevButton, &presetDisplayButton, &presetNextButton })
        button->getProperties().set ("menuHoverLock", false);

    // During destruction the buttons are only repainted; refreshPresetBarHover is left to a live
    // editor.
    if (beingDestroyed)
    {
        for (auto* button : { &presetPrevButton, &presetDisplayButton, &presetNextButton })
            button->repaint();
    }
    else
    {
        refreshPresetBarHover();
    }
}

void ZELAudioProcessorEditor::closeStateMenu()
{
    if (! isMessageThreadElsePost (&ZELAudioProcessorEditor::closeStateMenu))
        return;

    if (auto* box = stateCallout.getComponent())
    {
        auto& desktopAnimator = juce::Desktop::getInstance().getAnimator();
        // The state menu fades out instead: its animation is cancelled without jumping to its end,
        // and the fading box takes no more clicks.
        desktopAnimator.cancelAnimation (box, false);
        box->removeComponentListener (this);
        box->setInterceptsMouseClicks (false, false);

        // While being destroyed the box is dismissed at once, since a delayed dismiss would
        // outlive calloutLookAndFeel.
        if (beingDestroyed)
        {
            box->setLookAndFeel (nullptr);
            box->dismiss();
        }
        else
        {
            // animateComponent with a proxy fades a snapshot to 0 over 250 ms while the real box
            // hides; the timer below dismisses the box after the same 250 ms.
            if (box->isShowing())
                desktopAnimator.animateComponent (box, box->getBounds(), 0.0f, 250, true, 1.0, 1.0);
            box->setVisible (false);

            // Remembered until dismissed, so the destructor can finish it early.
            juce::Component::SafePointer<juce::CallOutBox> safeBox (box);
            // Entries whose boxes have already gone are dropped before the new one is added, so
            // the list does not grow across repeated closes.
            closingCallouts.erase (std::remove (closingCallouts.begin(), closingCallouts.end(), nullptr),
                                   closingCallouts.end());
            closingCallouts.push_back (safeBox);
            juce::Timer::callAfterDelay (250,
                                         [safeBox]
                                         {
                                             if (auto* closing = safeBox.getComponent())
                                             {
                                                 closing->setLookAndFeel (nullptr);
                                                 closing->dismiss();
                                             }
                                         });
        }
    }
    // Cleared in every case, also when no box was open.
    stateCallout = nullptr;
}

void ZELAudioProcessorEditor::closeAllCallouts()
{
    // The preset box is detached here and again inside closePresetMenu, which then dismisses it.
    if (auto* box = presetCallout.getComponent())
    {
        box->removeComponentListener (this);
        box->setLookAndFeel (nullptr);
        closePresetMenu();
    }

    // A callout still fading out borrows calloutLookAndFeel, which dies with this editor.
    for (auto& closing : closingCallouts)
    {
        // Each box still fading is dismissed now instead of by its timer, with its look-and-feel
        // removed first.
        if (auto* box = closing.getComponent())
        {
            juce::Desktop::getInstance().getAnimator().cancelAnimation (box, false);
            box->setLookAndFeel (nullptr);
            box->dismiss();
        }
    }
    closingCallouts.clear();
}

//==============================================================================
void ZELAudioProcessorEditor::pushEmbeddedDialog (juce::Component* host)
{
    // Deleted dialogs are pruned first; the new host goes on top, becomes topDialog, and
    // openDialogCount mirrors the stack size.
    dialogStack.erase (std::remove_if (dialogStack.begin(), dialogStack.end(),
                                       [] (const auto& entry) { return entry.getComponent() == nullptr; }),
                       dialogStack.end());
    dialogStack.emplace_back (host);
    topDialog = host;
    openDialogCount = (int) dialogStack.size();
    coverWithTopDialog();
    syncBypassOverlay();
}

void ZELAudioProcessorEditor::popEmbeddedDialog (juce::Component* host)
{
    // Removing a host also drops dead entries; topDialog falls back to the next newest dialog, or
    // null once the stack is empty.
    dialogStack.erase (std::remove_if (dialogStack.begin(), dialogStack.end(),
                                       [host] (const auto& entry)
                                       { return entry.getComponent() == nullptr || entry.getComponent() == host; }),
                       dialogStack.end());
    topDialog = dialogStack.empty() ? nullptr : dialogStack.back().getComponent();
    openDialogCount = (int) dialogStack.size();
    // While the editor is being destroyed the stack is kept consistent, but no bounds, focus or
    // overlay work is done.
    if (beingDestroyed)
        return;
    coverWithTopDialog();
    syncBypassOverlay();
}

void ZELAudioProcessorEditor::coverWithTopDialog()
{
    if (auto* top = topDialog.getComponent())
    {
        // The top dialog fills the editor's whole area and takes keyboard focus, so keys reach it
        // rather than the editor.
        top->setBounds (getLocalBounds());
        top->toFront (true);
        top->grabKeyboardFocus();
    }
}

//==============================================================================
void ZELAudioProcessorEditor::writeChoice (const juce::String& id, int index)
{
    // Unknown ids are ignored. The index is clamped to the range in real units before normalising,
    // and the write is wrapped in one gesture: index 7 on a 0..4 range writes 4.
    auto* parameter = tree().getParameter (id);
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    const auto value = juce::jlimit (range.start, range.end, (float) index);
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
}

void ZELAudioProcessorEditor::selectSlotFromButton (int slot)
{
    // Parameter reactions are suppressed before the switch; the buttons then follow the slot the
    // processor reports as active, not the one requested.
    suppressParameterReactions (60);
    processor.selectSlot (slot);
    const bool aActive = processor.isStateAActive();
    slotAButton.setActive (aActive);
    slotBButton.setActive (! aActive);
    ensureSlotBaseline (processor.activeSlot.load());
    refreshPresetDisplay();
}

void ZELAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    // Commands reach here too: under a dialog they must not change what its question names.
    if (beingDestroyed || button == nullptr || isEmbeddedDialogOpen())
        return;

    // Every BarButton except the preset display and lower panel buttons flashes at 0.4 alpha on
    // click.
    if (auto* bar = dynamic_cast<zel::BarButton*> (button);
        bar != nullptr && bar != &presetDisplayButton && bar != &lowerPanelButton)
        flashControl (*bar, 0.4f);

    if (button == &slotAButton)
        selectSlotFromButton (0);
    else if (button == &slotBButton)
        selectSlotFromButton (1);
    else if (button == &presetPrevButton)
        stepPreset (-1);
    else if (button == &presetNextButton)
        stepPreset (1);
    else if (button == &presetDisplayButton)
        togglePresetMenu();
    else if (button == &manualButton)
        juce::URL (manualAddress).launchInDefaultBrowser();
    else if (button == &shortcutsButton)
    {
        // Bit 0 of ShortcutsFlag is the on state; the click writes its inverse to the flag and the
        // flag file and, outside the standalone wrapper, broadcasts it as well.
        const bool enabled = (processor.ShortcutsFlag.load() & 1) == 0;
        qunUiShortcuts::writeShortcutsFlag (processor.ShortcutsFlag, qunUiShortcuts::shortcutsFlagFile ("ZEL"),
                                            enabled);
        if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
            qunUiShortcuts::broadcastShortcutsFlag (&processor.ShortcutsFlag, "ZEL", (int) processor.wrapperType,
                                                    enabled);
        refreshShortcutsButton();
    }
    else if (button == &reverbPrevButton || button == &reverbModeButton || button == &reverbNextButton)
    {
        // Five reverb modes 0..4: previous adds 4 and the other two add 6 before the modulo, so
        // from 0 previous gives 4 and next gives 1; the mode button steps forward.
        const int index = getChoiceIndex (tree(), zel::ids::reverbMode, 4);
        writeChoice (zel::ids::reverbMode, (index + (button == &reverbPrevButton ? 4 : 6)) % 5);
        refreshReverbModeButtons();
    }
    else if (button == &clipModeButton)
    {
        // Three clip modes cycling forward, so 2 wraps to 0.
        writeChoice (zel::ids::clipMode, (getThreeChoiceIndex (tree(), zel::ids::clipMode) + 1) % 3);
        refreshClipButton();
    }
    else if (button == &characterStageButton)
    {
        // These options are processor atomics, not parameters, so they flip directly, with no
        // gesture and no host notification.
        processor.characterStageOn.store (! processor.characterStageOn.load());
        refreshOptionButtons();
    }
    else if (button == &saturationButton)
    {
        processor.rationalSaturationOn.store (! processor.rationalSaturationOn.load());
        refreshOptionButtons();
    }
}

void ZELAudioProcessorEditor::flashControl (juce::Component& target, float alpha)
{
    flashCard.setFillColour (juce::Colours::white);
    if (auto* bar = dynamic_cast<zel::BarButton*> (&target))
    {
        bool tl = true, tr = true, bl = true, br = true;
        bar->getRoundedCorners (tl, tr, bl, br);
        // Radius 12 when the button is drawn rounded or reports no rounded corner at all; one with
        // only some rounded corners gets 0, and its corner flags are copied across.
        flashCard.setCornerRadius (bar->usesRoundedShape() || ! (tl || tr || bl || br) ? 12.0f : 0.0f);
        flashCard.setRoundedCorners (tl, tr, bl, br);
    }
    else
    {
        flashCard.setCornerRadius (12.0f);
        flashCard.setRoundedCorners (true, true, true, true);
    }

    // The flash card moves into the target's parent so the target's bounds place it correctly; a
    // target with no parent uses the editor.
    auto* parent = target.getParentComponent() != nullptr ? target.getParentComponent() : this;
    if (flashCard.getParentComponent() != parent)
        parent->addChildComponent (flashCard);
    flashCard.setInterceptsMouseClicks (false, false);
    flashCard.setBounds (target.getBounds());
    flashCard.toFront (false);
    flashCard.setAlpha (0.0f);
    flashCard.setVisible (true);
    flashCard.flash (juce::jlimit (0.0f, 1.0f, alpha), 60, 260, 1);

    // The flash card came to the front, so an open dialog is raised above it again.
    if (isEmbeddedDialogOpen())
        if (auto* top = topDialog.getComponent())
            top->toFront (true);
}

void ZELAudioProcessorEditor::refreshShortcutsButton()
{
    const bool on = (processor.ShortcutsFlag.load() & 1) != 0;
    shortcutsButton.setToggleState (on, juce::dontSendNotification);
    applyButtonColours (shortcutsButton, accentToggleColours (on));
}

bool ZELAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // The options panel toggles only on 'g' or 'G', and never while a text editor has focus or a
    // dialog is open.
    if (isTextEditorFocused() || isEmbeddedDialogOpen())
        return false;

    const auto code = key.getKeyCode();
    if (code != 'g' && code != 'G')
        return false;

    optionsPanelVisible = ! optionsPanelVisible;
    optionsPanel.setVisible (optionsPanelVisible);
    if (optionsPanelVisible)
        optionsPanel.toFront (false);
    restackOverlays();
    return true;
}

//==============================================================================
StateClipboard& getStateClipboard()
{
    // One per loaded module, shared by its instances; gone only with the module's statics.
    static StateClipboard clipboard;
    return clipboard;
}

bool isTextEditorFocused()
{
    // Walks up from the focused component, so a child of a text editor counts as well.
    for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<juce::TextEditor*> (c) != nullptr)
            return true;
    return false;
}

bool ZELAudioProcessorEditor::clipboardBlobFits (const juce::MemoryBlock& blob)
{
    // An empty blob never pastes. Parsing runs under the processor's stateLock, and the blob must
    // decode as XML whose tree type equals the live state's, so a state of another type is
    // refused.
    if (blob.isEmpty())
        return false;

    const juce::ScopedLock stateGuard (processor.stateLock);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr)
        return false;
    const auto parsed = juce::ValueTree::fromXml (*xml);
    return parsed.isValid() && parsed.hasType (tree().state.getType());
}

void ZELAudioProcessorEditor::openStateMenu (int slot, juce::Component& slotButton)
{
    if (beingDestroyed)
        return;

    // The slot is clamped to 0..1, and any open state or preset menu is closed first, so only one
    // callout shows at a time.
    const int s = juce::jlimit (0, 1, slot);
    if (stateCallout.getComponent() != nullptr)
        closeStateMenu();
    if (presetCallout.getComponent() != nullptr)
        closePresetMenu();
    presetCallout = nullptr;

    // The blob is copied under the clipboard lock and checked after it is released, so
    // clipboardBlobFits never holds both locks at once.
    juce::MemoryBlock blob;
    {
        auto& clipboard = getStateClipboard();
        const juce::ScopedLock guard (clipboard.lock);
        copyClipboardBlob (clipboard, blob);
    }
    const bool canPaste = clipboardBlobFits (blob);

    juce::Component::SafePointer<ZELAudioProcessorEditor> safeThis (this);
    // Each callback holds a safe pointer and the slot, so one firing after the editor has gone
    // does nothing. Copy writes slot s into 1 - s and flashes that slot; paste and reset act on s.
    auto content = std::make_unique<QunDialog::QunStateMenu> (
        s == 0 ? "Copy A to B" : "Copy B to A", canPaste,
        [safeThis, s]
        {
            if (auto* editor = safeThis.getComponent(); editor != nullptr && editor->processor.copySlot (s, 1 - s))
            {
                editor->syncSlotFromProcessor (1 - s);
                editor->flashSlotButton (1 - s);
            }
        },
        [safeThis, s]
        {
            if (auto* editor = safeThis.getComponent(); editor != nullptr && editor->copySlotToClipboard (s))
                editor->flashSlotButton (s);
        },
        [safeThis, s]
        {
            if (auto* editor = safeThis.getComponent(); editor != nullptr && editor->pasteClipboardToSlot (s))
                editor->flashSlotButton (s);
        },
        [safeThis, s]
        {
            if (auto* editor = safeThis.getComponent(); editor != nullptr && editor->processor.resetSlotToDefaults (s))
            {
                editor->syncSlotFromProcessor (s);
                editor->flashSlotButton (s);
            }
        },
        [safeThis]
        {
            if (auto* editor = safeThis.getComponent())
                editor->closeStateMenu();
        });
    // Four rows at the menu's row height, 160 pixels wide.
    content->setSize (160, 4 * QunDialog::QunStateMenu::rowHeight);

    const auto area = slotButton.getBounds().translated (0, -12);
    // Allocated with new because enterModalState below takes the holder as its modal callback; the
    // box lives inside the holder.
    auto* holder = new zel::CalloutHolder (std::move (content), area, this);
    auto& box = holder->callout;
    if (calloutLookAndFeel != nullptr && &box.getLookAndFeel() != calloutLookAndFeel.get())
        box.setLookAndFeel (calloutLookAndFeel.get());
    box.setArrowSize (0.0f);
    box.addComponentListener (this);
    box.setVisible (true);
    box.enterModalState (true, holder, false);
    // Starts transparent and fades to 1 over 250 ms, the same length as the fade-out in
    // closeStateMenu.
    box.setAlpha (0.0f);
    juce::Desktop::getInstance().getAnimator().animateComponent (&box, box.getBounds(), 1.0f, 250, false, 1.0, 1.0);

    // Recorded after the modal entry so closeStateMenu and closeAllCallouts can find this box.
    stateCallout = &box;
    restackOverlays();
}

bool ZELAudioProcessorEditor::copySlotToClipboard (int slot)
{
    const int s = juce::jlimit (0, 1, slot);
    juce::MemoryBlock state;
    // A failed fetch leaves the clipboard untouched. State, key, dirty flag and baseline are then
    // written together under one lock, so a paste always sees one consistent copy.
    if (! processor.getSlotState (s, state))
        return false;

    auto key = processor.getSlotPresetPath (s).trim();
    std::vector<float> baseline;
    processor.getSlotBaseline (s, baseline);

    auto& clipboard = getStateClipboard();
    const juce::ScopedLock guard (clipboard.lock);
    clipboard.stateBlob = std::move (state);
    clipboard.presetKey = key.isEmpty() ? defaultPresetKey : key;
    clipboard.dirty = processor.isSlotDirty (s);
    clipboard.hasBaseline = processor.slotHasBaseline (s);
    clipboard.baseline = std::move (baseline);
    return true;
}

bool ZELAudioProcessorEditor::pasteClipboardToSlot (int slot)
{
    const int s = juce::jlimit (0, 1, slot);
    juce::MemoryBlock blob;
    juce::String key;
    // Everything is copied under the lock, then checked and loaded without it; a blob that does
    // not fit or fails to load leaves the slot and its metadata unchanged.
    bool dirty = false, hasBaseline = false;
    std::vector<float> baseline;
    {
        auto& clipboard = getStateClipboard();
        const juce::ScopedLock guard (clipboard.lock);
        copyClipboardBlob (clipboard, blob);
        key = clipboard.presetKey;
        dirty = clipboard.dirty;
        hasBaseline = clipboard.hasBaseline;
        baseline = clipboard.baseline;
    }

    if (! clipboardBlobFits (blob) || ! processor.loadSlotState (s, blob))
        return false;

    processor.setSlotMetadata (s, key.isEmpty() ? defaultPresetKey : key, dirty, hasBaseline, baseline);
    syncSlotFromProcessor (s);
    return true;
}

void ZELAudioProcessorEditor::flashSlotButton (int slot)
{
    // A slot above 1 means whichever slot is inactive, and a negative one clamps to 0: slot 2 with
    // B active flashes A.
    const int target = slot > 1 ? (processor.activeSlot.load() == 1 ? 0 : 1) : juce::jlimit (0, 1, slot);
    auto& button = target == 1 ? slotBButton : slotAButton;

    flashCard.setFillColour (juce::Colours::white);
    bool tl = true, tr = true, bl = true, br = true;
    button.getRoundedCorners (tl, tr, bl, br);
    flashCard.setCornerRadius (button.usesRoundedShape() || ! (tl || tr || bl || br) ? 12.0f : 0.0f);
    flashCard.setRoundedCorners (tl, tr, bl, br);

    auto* parent = button.getParentComponent() != nullptr ? button.getParentComponent() : this;
    if (flashCard.getParentComponent() != parent)
        parent->addChildComponent (flashCard);
    flashCard.setInterceptsMouseClicks (false, false);
    flashCard.setBounds (button.getBounds());
    flashCard.toFront (false);
    flashCard.setAlpha (0.0f);
    flashCard.setVisible (true);
    // Two flashes here, against one for a clicked control.
    flashCard.flash (0.4f, 60, 260, 2);

    if (isEmbeddedDialogOpen())
        if (auto* top = topDialog.getComponent())
            top->toFront (true);
}

void ZELAudioProcessorEditor::handleCommandMessage (int commandId)
{
    if (beingDestroyed)
        return;

    // Ids without a case fall to default and do nothing.
    switch (commandId)
    {
        case EditorCommand::toggleLowerPanel:
            setLowerPanelOpen (! lowerPanelOpenFlag);
            restackOverlays();
            break;

        case EditorCommand::switchActiveSlot:
            // Switches to the other slot through the same path as the slot buttons.
            selectSlotFromButton (processor.activeSlot.load() == 1 ? 0 : 1);
            break;

        case EditorCommand::toggleBypass:
            if (auto* parameter = tree().getParameter (zel::ids::bypassOn))
            {
                parameter->beginChangeGesture();
                // The bypass flips around half: a value below 0.5 writes 1, otherwise 0.
                parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 1.0f : 0.0f);
                parameter->endChangeGesture();
            }
            break;

        case EditorCommand::copyActiveSlot:
        {
            // Copies the active slot into the other one, then syncs and flashes the target.
            const int from = processor.activeSlot.load() == 1 ? 1 : 0;
            if (processor.copySlot (from, 1 - from))
            {
                syncSlotFromProcessor (1 - from);
                flashSlotButton (1 - from);
            }
            break;
        }

        case EditorCommand::nextDelayType:
            if (auto* parameter = tree().getParameter (zel::ids::delayType))
            {
                // Twelve delay types 0..11, so next wraps 11 to 0.
                const int index =
                    juce::jlimit (0, 11, juce::roundToInt (parameter->convertFrom0to1 (parameter->getValue())));
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) ((index + 1) % 12)));
                parameter->endChangeGesture();
            }
            break;

        case EditorCommand::togglePresetMenu:
            togglePresetMenu();
            break;

        case EditorCommand::nextPreset:
            // Preset stepping goes through buttonClicked, so it flashes the button and is refused
            // under a dialog like a click.
            buttonClicked (&presetNextButton);
            break;

        case EditorCommand::previousPreset:
            buttonClicked (&presetPrevButton);
            break;

        case EditorCommand::randomise:
            // Randomise runs only with shortcuts on, no text editor focused, no dialog open and a
            // handler assigned.
            if ((processor.ShortcutsFlag.load() & 1) != 0 && ! isTextEditorFocused() && ! isEmbeddedDialogOpen()
                && randomiseButton.onClick != nullptr)
                randomiseButton.onClick();
            break;

        default:
            break;
    }
}

InfoKeyListener::InfoKeyListener (ZELAudioProcessorEditor& editorToServe)
    : editor (&editorToServe)
{
}

InfoKeyListener::~InfoKeyListener()
{
    editor = nullptr;
}

bool InfoKeyListener::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    auto* e = editor.getComponent();
    // Under a dialog the keys belong to it: none may change what its question is about.
    if (e == nullptr || isTextEditorFocused() || e->isEmbeddedDialogOpen()
        || (e->processor.ShortcutsFlag.load() & 1) == 0)
        return false;

    const auto mods = key.getModifiers();
    // Letters are compared in lower case, so Shift gives the same command; 'n' needs no Ctrl or
    // Alt, the other letters ignore modifiers, and Shift with an arrow maps to offsets 10 and 11.
    const auto c = juce::CharacterFunctions::toLowerCase (key.getTextCharacter());
    int offset = -1;

    if (c == 'n' && ! mods.isCtrlDown() && ! mods.isAltDown())
        offset = 12;
    else if (c == 'i')
        offset = 0;
    else if (c == 'a')
        offset = 1;
    else if (c == 'b')
        offset = 2;
    else if (c == 'c')
        offset = 3;
    else if (c == 'm')
        offset = 5;
    else if (c == 'p')
        offset = 9;
    else if (mods.isShiftDown() && key.getKeyCode() == juce::KeyPress::rightKey)
        offset = 10;
    else if (mods.isShiftDown() && key.getKeyCode() == juce::KeyPress::leftKey)
        offset = 11;

    if (offset < 0)
        return false;

    // Each key is dispatched as EditorCommand::base plus its offset, along the same path as posted
    // command messages.
    e->handleCommandMessage (EditorCommand::base + offset);
    return true;
}
