#pragma once

#include "ui/dialogs/HoverListBox.h"
#include "ui/dialogs/ModalMessageLabel.h"

#include <atomic>
#include <functional>
#include <map>
#include <vector>

namespace QunDialog
{
/** The preset menu that drops down from the preset display: a card with a scrolling list of
    collapsible preset folders, separators, a "Save Preset" and a "Delete Current Preset" row, and a
    warning above the list when the factory presets could not be brought up to date. Clicking a
    preset, the save or the delete row ends with onClose; folder clicks keep it open. Any callback
    may delete the content. Message thread only. */
class PresetCalloutContent : public juce::Component, public juce::ListBoxModel
{
public:
    /** One row as the caller describes it. */
    struct Entry
    {
        /** 0 folder header, 1 preset, 2 separator, 3 "Save Preset", 4 "Delete Current Preset". */
        int kind = 1;
        /** A preset's key (passed to onSelect); a folder's key (its label when empty). */
        juce::String id;
        juce::String label;
        /** A preset that is loaded now. */
        bool isCurrent = false;
    };

    enum Kind
    {
        folderRow = 0,
        presetRow = 1,
        separatorRow = 2,
        saveRow = 3,
        deleteRow = 4
    };

    static constexpr int rowHeight = 28;

    static const juce::String warningText;

    PresetCalloutContent (std::vector<Entry> entries, std::function<void (const juce::String&)> onSelect,
                          std::function<void()> onSave, std::function<void()> onDelete, bool canDelete,
                          std::map<juce::String, bool>* folderExpansion, std::function<void()> onClose);
    ~PresetCalloutContent() override;

    /** Where the call-out box's top-left corner is pinned; negative means not pinned. */
    int anchorX = -1;
    int anchorY = -1;
    /** The width to use; 0 or less keeps the current width. */
    int fixedWidth = 0;
    /** The height limit; 0 or less means none. */
    int maxHeight = 0;
    /** The flag that says the last factory-preset installation failed; the editor points it at
        the installer's flag. Null shows no warning. */
    const std::atomic<bool>* updateFailedFlag = nullptr;

    const std::vector<Entry>& visibleRows() const noexcept { return rows; }
    HoverListBox& getList() noexcept { return list; }
    const Quenor::ui::ModalMessageLabel& getWarningLabel() const noexcept { return warningLabel; }

    /** Gives the content (and a call-out box around it) the height of its rows. */
    void updateSize();

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& event) override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    bool isFolderExpanded (const Entry& entry) const;
    void toggleFolder (const Entry& entry);
    void rebuildRows();
    int firstCurrentRow() const;
    std::map<juce::String, bool>& expansion();
    static void closeIfAlive (juce::Component::SafePointer<PresetCalloutContent> content);

    Quenor::ui::ModalMessageLabel warningLabel;
    std::vector<Entry> rows;
    std::vector<Entry> allEntries;
    std::map<juce::String, bool>* folderExpansion = nullptr;
    std::map<juce::String, bool> ownExpansion;
    std::function<void()> onClose;
    std::function<void (const juce::String&)> onSelect;
    std::function<void()> onSave;
    std::function<void()> onDelete;
    bool canDelete = false;
    bool scrollToCurrentPending = false;
    juce::String pendingScrollFolderKey;
    HoverListBox list { "PresetList", nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetCalloutContent)
};
} // namespace QunDialog
