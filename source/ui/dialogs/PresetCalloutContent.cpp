/*
 * Builds the preset drop-down list and reacts to clicks on it. The constructor stores every entry
 * in allEntries and marks each folder not yet known as expanded, and rebuildRows then filters
 * allEntries into rows, the list actually shown, leaving out presets under a collapsed folder. The
 * HoverListBox reads rows through getNumRows and paintListBoxItem. Its clicks come back through
 * listBoxItemClicked, which either toggles a folder and rebuilds, or runs a callback and then
 * onClose. Folder state lives in the caller's map when one is given, else in ownExpansion.
 * updateSize fits the content and any enclosing CallOutBox to the row count, and resized places
 * the warning and does the first scroll to the current preset.
 */
#include "ui/dialogs/PresetCalloutContent.h"

#include "ui/lookandfeel/CardPainter.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"
#include "ui/lookandfeel/SingleLineText.h"

namespace QunDialog
{
namespace
{
const juce::Colour white { 0xffffffff };
const juce::Colour dark { 0xff1c1c1c };
const juce::Colour hoverGrey { 0xd98e8e8e };

// A folder's key is its id, or its label when the id is empty, so two folders with the same key
// share one open or closed state.
juce::String folderKey (const PresetCalloutContent::Entry& entry)
{
    return entry.id.isNotEmpty() ? entry.id : entry.label;
}

void drawFolderGlyph (juce::Graphics& g, juce::Rectangle<float> area, float opacity)
{
    // The glyph is a square of side s centred in the area. For example, a 20 x 16 area gives s =
    // 16, a left offset of 2 and a top offset of 0, and r = min(2.88, 3) = 2.88.
    const auto s = juce::jmin (area.getWidth(), area.getHeight());
    const auto left = area.getX() + (area.getWidth() - s) * 0.5f;
    const auto top = area.getY() + (area.getHeight() - s) * 0.5f;
    const auto r = juce::jmin (s * 0.18f, 3.0f);
    const auto tabTop = top + s * 0.18f;
    const auto bodyTop = top + s * 0.33f;

    juce::Path folder;
    // The outline starts on the body's top edge, rises to a tab that spans 20% to 65% of the
    // width, and then runs around the rounded body back to its start.
    folder.startNewSubPath (left + r, bodyTop);
    folder.lineTo (left + 0.1f * s, bodyTop);
    folder.lineTo (left + 0.2f * s, tabTop);
    folder.lineTo (left + 0.65f * s, tabTop);
    folder.lineTo (left + 0.75f * s, bodyTop);
    folder.lineTo (left + s - r, bodyTop);
    folder.quadraticTo (left + s, bodyTop, left + s, bodyTop + r);
    folder.lineTo (left + s, top + s - r);
    folder.quadraticTo (left + s, top + s, left + s - r, top + s);
    folder.lineTo (left + r, top + s);
    folder.quadraticTo (left, top + s, left, top + s - r);
    folder.lineTo (left, bodyTop + r);
    folder.quadraticTo (left, bodyTop, left + r, bodyTop);

    // The opacity lets a collapsed folder draw dimmer: paintListBoxItem passes 0.9 for an expanded
    // folder and 0.45 for a collapsed one.
    g.setColour (white.withMultipliedAlpha (opacity));
    g.strokePath (folder, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawCheckMark (juce::Graphics& g, juce::Rectangle<float> area)
{
    juce::Path check;
    // The three points of the tick are given as fractions of the area, so the mark scales with
    // whatever box it is given.
    check.startNewSubPath (area.getX() + 0.15f * area.getWidth(), area.getY() + 0.55f * area.getHeight());
    check.lineTo (area.getX() + 0.4f * area.getWidth(), area.getY() + 0.8f * area.getHeight());
    check.lineTo (area.getX() + 0.85f * area.getWidth(), area.getY() + 0.2f * area.getHeight());
    g.setColour (white);
    g.strokePath (check, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawRowText (juce::Graphics& g, const juce::String& text, int x, int width, int height)
{
    // Fixed labels use the plain drawText with the current font, shortened with an ellipsis when
    // they do not fit.
    g.drawText (text, x, 0, width, height, juce::Justification::centredLeft, true);
}

/** Preset and folder names are the user's text: any script, read right to left where it is. */
void drawNameText (juce::Graphics& g, const juce::String& text, int x, int width, int height)
{
    zel::drawSingleLineText (g, text, {}, juce::Rectangle<int> (x, 0, width, height).toFloat(),
                             juce::Justification::centredLeft);
}
} // namespace

// This text is shown above the list only while updateFailedFlag reads true when resized runs.
const juce::String
    PresetCalloutContent::warningText ("Some factory presets couldn't be updated. If this continues, contact support.");

// The entries keep the order given. expansionMap may be null; when it is not, it is written
// through a pointer, so it must outlive this content.
PresetCalloutContent::PresetCalloutContent (std::vector<Entry> entries,
                                            std::function<void (const juce::String&)> onSelectToUse,
                                            std::function<void()> onSaveToUse, std::function<void()> onDeleteToUse,
                                            bool canDeleteCurrent, std::map<juce::String, bool>* expansionMap,
                                            std::function<void()> onCloseToUse)
    : rows (std::move (entries))
    , folderExpansion (expansionMap)
    , onClose (std::move (onCloseToUse))
    , onSelect (std::move (onSelectToUse))
    , onSave (std::move (onSaveToUse))
    , onDelete (std::move (onDeleteToUse))
    , canDelete (canDeleteCurrent)
{
    list.setModel (this);
    setOpaque (false);
    addAndMakeVisible (list);
    list.setMultipleSelectionEnabled (false);
    list.setRowHeight (rowHeight);

    // Both colours are fully transparent so that the card drawn by paint shows through behind the
    // rows.
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
    list.setColour (juce::ListBox::outlineColourId, juce::Colour (0x00000000));
    list.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (0x80ffffff));
    list.getVerticalScrollBar().setColour (juce::ScrollBar::trackColourId, juce::Colour (0xff383838));
    list.listenToContent();

    // The warning label is added hidden; resized decides whether to show it.
    addChildComponent (warningLabel);

    // allEntries keeps the full list. rows is always rebuilt from it, so collapsing a folder can
    // hide presets and expanding it can bring them back.
    allEntries = rows;
    // Only folders missing from the map are set to expanded, so a state kept in the caller's map
    // from an earlier menu survives.
    for (const auto& entry : allEntries)
        if (entry.kind == folderRow && expansion().count (folderKey (entry)) == 0)
            expansion()[folderKey (entry)] = true;

    rebuildRows();

    // The list has no bounds until resized runs, so the scroll to the current preset is deferred
    // through scrollToCurrentPending.
    if (const auto current = firstCurrentRow(); current >= 0)
    {
        list.selectRow (current, true, true);
        scrollToCurrentPending = true;
    }

    setWantsKeyboardFocus (true);
}

PresetCalloutContent::~PresetCalloutContent()
{
    // Detaches the list from this model before destruction goes on, so the list cannot call back
    // into the content.
    list.setModel (nullptr);
}

std::map<juce::String, bool>& PresetCalloutContent::expansion()
{
    // Writes go to the caller's map when one was given, otherwise to ownExpansion.
    return folderExpansion != nullptr ? *folderExpansion : ownExpansion;
}

bool PresetCalloutContent::isFolderExpanded (const Entry& entry) const
{
    const auto& map = folderExpansion != nullptr ? *folderExpansion : ownExpansion;
    const auto found = map.find (folderKey (entry));
    // A folder missing from the map counts as expanded, which matches the default the constructor
    // writes.
    return found == map.end() || found->second;
}

void PresetCalloutContent::toggleFolder (const Entry& entry)
{
    const auto key = folderKey (entry);
    // Flips the folder's state, then sets pendingScrollFolderKey so that rebuildRows brings the
    // clicked header to the top of the view.
    expansion()[key] = ! isFolderExpanded (entry);
    pendingScrollFolderKey = key;
    rebuildRows();
}

int PresetCalloutContent::firstCurrentRow() const
{
    // Searches only the visible rows, so a current preset hidden under a collapsed folder gives
    // -1.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == presetRow && rows[i].isCurrent)
            return (int) i;

    return -1;
}

void PresetCalloutContent::rebuildRows()
{
    // The old view position is saved so that a rebuild does not jump the scroll back to the top.
    juce::Point<int> view;
    if (auto* viewport = list.getViewport())
        view = viewport->getViewPosition();

    rows.clear();
    // folderOpen starts true, so presets listed before any folder header are always shown.
    bool folderOpen = true;

    for (const auto& entry : allEntries)
    {
        if (entry.kind == folderRow)
        {
            rows.push_back (entry);
            folderOpen = isFolderExpanded (entry);
        }
        else if (entry.kind != presetRow || folderOpen)
        {
            // Every non-preset row reaches this line, so separators and the save and delete rows
            // stay visible even after a collapsed folder.
            rows.push_back (entry);
        }
    }

    // updateSize runs after updateContent so the size follows the new row count.
    list.updateContent();
    updateSize();

    if (pendingScrollFolderKey.isNotEmpty())
    {
        for (size_t i = 0; i < rows.size(); ++i)
        {
            if (rows[i].kind == folderRow && folderKey (rows[i]) == pendingScrollFolderKey)
            {
                // For example, a header at index 5 gives y = 5 * 28 = 140, which puts it at the
                // top of the view.
                view.y = (int) i * rowHeight;
                break;
            }
        }

        // The key is cleared so that the scroll happens only for the rebuild that the toggle
        // started.
        pendingScrollFolderKey.clear();
    }

    if (auto* viewport = list.getViewport())
        viewport->setViewPosition (view);

    // Selection is held by index, and the rows have shifted, so the current preset is selected
    // again. When that preset is hidden, nothing stays selected.
    if (const auto current = firstCurrentRow(); current >= 0)
        list.selectRow (current, true, true);
    else
        list.deselectAllRows();

    repaint();
}

void PresetCalloutContent::updateSize()
{
    // Each row is 28 px, plus 8 px for the 4 px inset on each side. For example, 10 rows give 288;
    // with maxHeight 200, the result is capped to 200.
    auto height = (int) rows.size() * rowHeight + 8;
    if (maxHeight > 0 && maxHeight < height)
        height = maxHeight;

    const auto width = fixedWidth > 0 ? fixedWidth : getWidth();

    // When the content is not inside a CallOutBox, only the content itself is resized.
    auto* box = findParentComponentOfClass<juce::CallOutBox>();

    if (getWidth() != width || getHeight() != height)
        setSize (width, height);

    if (box == nullptr)
        return;

    if (box->getWidth() != width || box->getHeight() != height)
        box->setSize (width, height);

    // The box is pinned only when both anchors are non-negative.
    if (anchorX >= 0 && anchorY >= 0)
        box->setTopLeftPosition (anchorX, anchorY);

    // The box places itself once more after a resize; pin it again just after.
    juce::Component::SafePointer<juce::CallOutBox> safeBox (box);
    // The anchor is captured by value, and the SafePointer lets the delayed call skip a box that
    // was deleted in the meantime.
    juce::Timer::callAfterDelay (1,
                                 [safeBox, x = anchorX, y = anchorY]
                                 {
                                     if (safeBox != nullptr && x >= 0 && y >= 0)
                                         safeBox->setTopLeftPosition (x, y);
                                 });
}

int PresetCalloutContent::getNumRows()
{
    return (int) rows.size();
}

void PresetCalloutContent::paint (juce::Graphics& g)
{
    auto style = zel::accentCardStyle (juce::Colour (0xff4c4c4c));
    style.cornerRadius = 12.0f;
    g.setColour (juce::Colours::black);
    // The card is painted under the list, whose background is transparent.
    zel::paintCard (g, getLocalBounds().toFloat(), style);
}

void PresetCalloutContent::resized()
{
    // The list and the warning sit inside a 4 px inset on each side, clamped at zero for a tiny
    // component.
    const auto innerWidth = juce::jmax (getWidth() - 8, 0);
    const auto innerHeight = juce::jmax (getHeight() - 8, 0);

    // The flag is read only here, so a change to it appears after the next resized.
    if (updateFailedFlag != nullptr && updateFailedFlag->load())
    {
        warningLabel.setVisible (true);
        // The plug-in's own face, as everywhere else; a system font may lack it or look foreign.
        warningLabel.setFont (zel::uiFont (14.0f));
        warningLabel.setColour (juce::Label::textColourId, white);
        warningLabel.setText (warningText, juce::dontSendNotification);

        // The label gets its measured height, capped at half the inner height. For example, an
        // inner height of 288 allows at most 144, and the list takes the rest.
        const auto labelHeight = juce::jmin (warningLabel.measureHeight (innerWidth), innerHeight / 2, innerHeight);
        warningLabel.setBounds (4, 4, innerWidth, labelHeight);
        list.setBounds (4, 4 + labelHeight, innerWidth, innerHeight - labelHeight);
    }
    else
    {
        warningLabel.setVisible (false);
        list.setBounds (4, 4, innerWidth, innerHeight);
    }

    if (scrollToCurrentPending)
    {
        // The flag is cleared first so that later resizes do not snap the scroll back to the
        // current preset.
        scrollToCurrentPending = false;

        if (const auto current = firstCurrentRow(); current >= 0)
        {
            list.selectRow (current, true, true);
            if (auto* viewport = list.getViewport())
                viewport->setViewPosition (viewport->getViewPositionX(), juce::jmax (current - 1, 0) * rowHeight);
        }
    }
}

void PresetCalloutContent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // Out-of-range rows draw nothing.
    if (row < 0 || row >= (int) rows.size())
        return;

    const auto& entry = rows[(size_t) row];
    const auto hovered = row == list.getHoveredRow();
    const juce::Rectangle<float> highlight (4.0f, 2.0f, (float) juce::jmax (width - 8, 0),
                                            (float) juce::jmax (height - 4, 0));

    // The save row, and the delete row only when deleting is allowed, take the dark fill while
    // selected.
    const auto selectedAction = rowIsSelected && (entry.kind == saveRow || (entry.kind == deleteRow && canDelete));
    const auto hoverable = entry.kind == presetRow || entry.kind == saveRow || entry.kind == deleteRow;

    // The current preset always takes the dark fill. The grey hover fill applies only to preset,
    // save and delete rows, never to folders or separators.
    if ((entry.kind == presetRow && entry.isCurrent) || selectedAction)
    {
        g.setColour (dark);
        g.fillRoundedRectangle (highlight, 12.0f);
    }
    else if (hoverable && hovered)
    {
        g.setColour (hoverGrey);
        g.fillRoundedRectangle (highlight, 12.0f);
    }

    // Leaves a 10 px margin on each side for the text.
    const auto innerWidth = juce::jmax (width - 20, 0);

    switch (entry.kind)
    {
        case folderRow:
        {
            // A folder the user made may be named in any script, like the presets in it.
            g.setFont (zel::uiFontBoldWithFallback (18.0f));
            g.setColour (white);
            // The name leaves 26 px on the right for the folder glyph, which is drawn 20 px wide
            // at innerWidth - 10.
            drawNameText (g, entry.label, 10, innerWidth - juce::jmin (innerWidth, 26), height);
            drawFolderGlyph (g, { (float) (innerWidth - 10), 6.0f, 20.0f, (float) juce::jmax (height - 12, 0) },
                             isFolderExpanded (entry) ? 0.9f : 0.45f);
            break;
        }

        case presetRow:
        {
            g.setFont (zel::uiFontWithFallback (17.0f));
            g.setColour (white);

            if (entry.isCurrent)
            {
                // The check column is at most 16 px wide. The tick is drawn from x 12, and the
                // name starts at mark + 10.
                const auto mark = juce::jmin (innerWidth, 16);
                drawCheckMark (g,
                               { 12.0f, 6.0f, (float) juce::jmax (mark - 4, 0), (float) juce::jmax (height - 12, 0) });
                g.setColour (white);
                drawNameText (g, "  " + entry.label, mark + 10, innerWidth - mark, height);
            }
            else
            {
                // A non-current name gets more leading spaces, which stand in for the check mark's
                // column.
                drawNameText (g, "       " + entry.label, 10, innerWidth, height);
            }
            break;
        }

        case separatorRow:
            g.setColour (juce::Colours::black);
            // A 1 px black line across the row's middle, inset 8 px at each end.
            g.drawLine (8.0f, (float) (height / 2), (float) (width - 8), (float) (height / 2), 1.0f);
            break;

        case saveRow:
            g.setFont (zel::uiFontWithFallback (17.0f));
            g.setColour (white);
            drawRowText (g, "Save Preset", 10, innerWidth, height);
            break;

        case deleteRow:
            g.setFont (zel::uiFontWithFallback (17.0f));
            // When deleting is not allowed, the delete row is drawn in the dark colour.
            g.setColour (canDelete ? white : dark);
            drawRowText (g, "Delete Current Preset", 10, innerWidth, height);
            break;

        default:
            break;
    }
}

void PresetCalloutContent::closeIfAlive (juce::Component::SafePointer<PresetCalloutContent> content)
{
    if (content == nullptr)
        return;

    // onClose is copied before the call, because the callback may delete this content and the
    // member with it.
    const auto close = content->onClose;
    if (close != nullptr)
        close();
}

void PresetCalloutContent::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    if (row < 0 || row >= (int) rows.size())
        return;

    // The entry is copied because toggleFolder rebuilds rows and the callbacks may delete this
    // content.
    const auto entry = rows[(size_t) row];
    // self lets closeIfAlive tell whether a callback deleted the content before onClose runs.
    juce::Component::SafePointer<PresetCalloutContent> self (this);

    switch (entry.kind)
    {
        case folderRow:
            toggleFolder (entry);
            // Clears the selection that rebuildRows set; the current preset keeps its dark fill
            // through isCurrent.
            list.deselectAllRows();
            break;

        case separatorRow:
            list.deselectAllRows();
            break;

        case presetRow:
        {
            list.selectRow (row, true, true);
            // The callback is copied before the call, because it may delete this content.
            const auto select = onSelect;
            if (select != nullptr)
                select (entry.id);
            closeIfAlive (self);
            break;
        }

        case saveRow:
        {
            const auto save = onSave;
            if (save != nullptr)
                save();
            closeIfAlive (self);
            break;
        }

        case deleteRow:
        {
            // A disabled delete row runs no callback but still closes the menu.
            if (canDelete)
            {
                const auto remove = onDelete;
                if (remove != nullptr)
                    remove();
            }
            closeIfAlive (self);
            break;
        }

        default:
            break;
    }
}
} // namespace QunDialog
