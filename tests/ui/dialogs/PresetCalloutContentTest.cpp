/*
 * Checks PresetCalloutContent, a list of folder headers, presets, a separator, and Save and Delete
 * rows. makeCallout builds it the way the editor does: every callback writes a line to a shared
 * log, then the width, height limit and failure flag are set before updateSize. The tests cover
 * sizing, folder collapse stored in the caller's map, scroll positions, what clicks call and in
 * what order, a callback that deletes the callout, the warning label and row highlights.
 */
#include "ui/dialogs/PresetCalloutContent.h"

#include "support/UiTestSupport.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"

#include <gtest/gtest.h>

namespace
{
using QunDialog::PresetCalloutContent;
using Entry = PresetCalloutContent::Entry;

// As this list uses it, the first field gives the row kind (0 folder, 1 preset, 2 separator, 3
// save, 4 delete), followed by id, label and isCurrent. The 11 rows are: 0 Solo, 1 Factory, 2 to 4
// Factory presets, 5 User (with an empty id), 6 and 7 User presets, 8 separator, 9 Save, 10
// Delete.
std::vector<Entry> presetList (const juce::String& current = "Factory/Bright")
{
    std::vector<Entry> entries;
    entries.push_back ({ 1, "Loose/Solo", "Solo", false });
    entries.push_back ({ 0, "Factory", "Factory", false });
    for (auto name : { "Bright", "Dark", "Wide" })
        entries.push_back ({ 1, juce::String ("Factory/") + name, name, current == juce::String ("Factory/") + name });
    entries.push_back ({ 0, "", "User", false });
    for (auto name : { "Mine", "Yours" })
        entries.push_back ({ 1, juce::String ("User/") + name, name, current == juce::String ("User/") + name });
    entries.push_back ({ 2, {}, {}, false });
    entries.push_back ({ 3, {}, "Save Preset", false });
    entries.push_back ({ 4, {}, "Delete Current Preset", false });
    return entries;
}

// Lists only visible rows, so presets inside a collapsed folder do not appear.
juce::StringArray labelsOf (const PresetCalloutContent& content)
{
    juce::StringArray labels;
    for (const auto& row : content.visibleRows())
        labels.add (row.label);
    return labels;
}

struct Calls
{
    std::vector<juce::String> log;
};

/** Made and sized as the editor does: the public settings first, then the size. */
std::unique_ptr<PresetCalloutContent> makeCallout (Calls& calls, std::vector<Entry> entries, bool canDelete = true,
                                                   std::map<juce::String, bool>* expansion = nullptr, int maxHeight = 0,
                                                   const std::atomic<bool>* failed = nullptr)
{
    // The callbacks capture calls by reference, so calls must outlive the content.
    auto content = std::make_unique<PresetCalloutContent> (
        std::move (entries), [&calls] (const juce::String& id) { calls.log.push_back ("select " + id); },
        [&calls] { calls.log.push_back ("save"); }, [&calls] { calls.log.push_back ("delete"); }, canDelete, expansion,
        [&calls] { calls.log.push_back ("close"); });
    // Set before updateSize because updateSize reads them; a maxHeight of 0 means no limit.
    content->fixedWidth = 300;
    content->maxHeight = maxHeight;
    content->updateFailedFlag = failed;
    content->updateSize();
    return content;
}

TEST (PresetCalloutContent, HeightIsRowsTimes28Plus8OrTheLimit)
{
    Calls calls;
    auto content = makeCallout (calls, presetList());
    EXPECT_EQ (content->getNumRows(), 11);
    // 11 rows of 28 plus 8 gives 316; the list is inset by 4 on every side, giving 292 x 308.
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, 0, 300, 11 * 28 + 8));
    EXPECT_EQ (content->getList().getBounds(), juce::Rectangle<int> (4, 4, 292, 11 * 28));
    for (auto scale : { 1.0f, 2.0f })
        zel::test::writeSnapshotPng (zel::test::snapshot (*content, scale), "PresetCallout", scale);

    content->maxHeight = 120;
    content->updateSize();
    EXPECT_EQ (content->getHeight(), 120);
}

TEST (PresetCalloutContent, FoldersStartOpenCollapseByKeyAndRememberInTheCallersMap)
{
    Calls calls;
    std::map<juce::String, bool> expansion;
    auto content = makeCallout (calls, presetList(), true, &expansion);
    // On construction every folder is written into the map as expanded.
    EXPECT_EQ (expansion, (std::map<juce::String, bool> { { "Factory", true }, { "User", true } }));

    // The folder with an empty id is keyed by its label.
    content->listBoxItemClicked (5, zel::test::syntheticMouseEvent (*content, {}, {}, {}));
    EXPECT_FALSE (expansion["User"]);
    EXPECT_EQ (labelsOf (*content).joinIntoString (","),
               "Solo,Factory,Bright,Dark,Wide,User,,Save Preset,Delete Current Preset");

    // Collapsing Factory as well leaves 6 rows: 6 x 28 + 8 = 176.
    content->listBoxItemClicked (1, zel::test::syntheticMouseEvent (*content, {}, {}, {}));
    EXPECT_EQ (labelsOf (*content).joinIntoString (","), "Solo,Factory,User,,Save Preset,Delete Current Preset");
    EXPECT_EQ (content->getHeight(), 6 * 28 + 8);
    EXPECT_TRUE (calls.log.empty()) << "folder clicks keep the callout open";

    // Reopened with the same map, the folders stay as they were left.
    auto again = makeCallout (calls, presetList(), true, &expansion);
    EXPECT_EQ (labelsOf (*again).joinIntoString (","), "Solo,Factory,User,,Save Preset,Delete Current Preset");
}

TEST (PresetCalloutContent, ACollapsedFolderScrollsItsHeaderToTheTop)
{
    Calls calls;
    std::vector<Entry> entries;
    for (int folder = 0; folder < 4; ++folder)
    {
        entries.push_back ({ 0, "F" + juce::String (folder), "F" + juce::String (folder), false });
        for (int i = 0; i < 6; ++i)
            entries.push_back ({ 1, "F" + juce::String (folder) + "/p" + juce::String (i), "p", false });
    }

    // Four folders of seven rows give 28 rows in a view five rows high; row 14 is the F2 header,
    // because 2 x 7 = 14.
    auto content = makeCallout (calls, entries, true, nullptr, 5 * 28 + 8);
    content->listBoxItemClicked (14, zel::test::syntheticMouseEvent (*content, {}, {}, {}));
    EXPECT_EQ (content->visibleRows()[14].label, "F2");
    // Collapsing F2 scrolls its header to the top of the view: 14 x 28 = 392.
    EXPECT_EQ (content->getList().getViewport()->getViewPositionY(), 14 * 28);
}

TEST (PresetCalloutContent, TheCurrentPresetShowsSecondFromTheTop)
{
    Calls calls;
    std::vector<Entry> entries;
    for (int i = 0; i < 30; ++i)
        entries.push_back ({ 1, "User/p" + juce::String (i), "p" + juce::String (i), i == 20 });

    // The current preset is row 20, so the view starts at row 19 and one row shows above it.
    auto content = makeCallout (calls, entries, true, nullptr, 10 * 28 + 8);

    EXPECT_EQ (content->getList().getViewport()->getViewPositionY(), 19 * 28);
    EXPECT_TRUE (content->getList().isRowSelected (20));

    // The first row stays first.
    entries[20].isCurrent = false;
    entries[0].isCurrent = true;
    auto first = makeCallout (calls, entries, true, nullptr, 10 * 28 + 8);
    EXPECT_EQ (first->getList().getViewport()->getViewPositionY(), 0);
}

TEST (PresetCalloutContent, ClicksCallTheirCallbackThenClose)
{
    struct Case
    {
        int row;
        bool canDelete;
        std::vector<juce::String> log;
    };

    // Preset rows log select with their id and then close; Save and Delete log their action and
    // then close. Delete only closes when deletion is off. The separator and an out-of-range row
    // call nothing, not even close.
    const Case cases[] = {
        { 3, true, { "select Factory/Dark", "close" } },
        { 0, true, { "select Loose/Solo", "close" } },
        { 9, true, { "save", "close" } },
        { 10, true, { "delete", "close" } },
        { 10, false, { "close" } },
        { 8, true, {} },
        { 42, true, {} },
    };

    for (const auto& c : cases)
    {
        Calls calls;
        auto content = makeCallout (calls, presetList(), c.canDelete);
        content->listBoxItemClicked (c.row, zel::test::syntheticMouseEvent (*content, {}, {}, {}));
        EXPECT_EQ (calls.log, c.log) << c.row;
    }
}

TEST (PresetCalloutContent, ACallbackThatDeletesTheCalloutEndsTheClick)
{
    std::unique_ptr<PresetCalloutContent> content;
    int closes = 0;
    content = std::make_unique<PresetCalloutContent> (
        presetList(), [&] (const juce::String&) { content.reset(); }, [] {}, [] {}, true, nullptr, [&] { ++closes; });
    content->setSize (300, 200);

    content->listBoxItemClicked (2, zel::test::syntheticMouseEvent (*content, {}, {}, {}));
    EXPECT_EQ (content, nullptr);
    EXPECT_EQ (closes, 0);
}

TEST (PresetCalloutContent, WarningInThePluginFontAboveTheList)
{
    Calls calls;
    std::atomic<bool> failed { true };
    // With the flag set at build time, the warning shows above the list.
    auto content = makeCallout (calls, presetList(), true, nullptr, 0, &failed);

    const auto& warning = content->getWarningLabel();
    ASSERT_TRUE (warning.isVisible());
    EXPECT_EQ (warning.getText(), "Some factory presets couldn't be updated. If this continues, contact support.");
    EXPECT_EQ (warning.getFont().getTypefaceName(), zel::uiFont (14.0f).getTypefaceName());
    EXPECT_EQ (warning.getFont().getTypefacePtr(), zel::uiFont (14.0f).getTypefacePtr());
    EXPECT_EQ (warning.getFont().getHeight(), 14.0f);

    const auto inner = 11 * 28;
    EXPECT_LE (warning.getHeight(), inner / 2);
    // The list moves down by the warning's height and shrinks by the same amount, leaving the
    // callout's own height unchanged.
    EXPECT_EQ (content->getList().getY(), 4 + warning.getHeight());
    EXPECT_EQ (content->getList().getHeight(), inner - warning.getHeight());
    // The height still comes from the rows alone.
    EXPECT_EQ (content->getHeight(), 11 * 28 + 8);
    for (auto scale : { 1.0f, 2.0f })
        zel::test::writeSnapshotPng (zel::test::snapshot (*content, scale), "PresetCallout-warning", scale);

    // The flag is read again on resized, so clearing it and relaying out hides the warning and
    // gives the list its full bounds back.
    failed = false;
    content->resized();
    EXPECT_FALSE (warning.isVisible());
    EXPECT_EQ (content->getList().getBounds(), juce::Rectangle<int> (4, 4, 292, inner));
}

TEST (PresetCalloutContent, RowsPaintTheirHighlights)
{
    Calls calls;
    auto content = makeCallout (calls, presetList(), false);
    // Paints one 292 x 28 row on its own and returns the image.
    const auto paintRow = [&] (int row, bool selected)
    {
        return zel::test::paintInto (
            292, 28, [&] (juce::Graphics& g) { content->paintListBoxItem (row, g, 292, 28, selected); });
    };

    const juce::Colour dark { 0xff1c1c1c };
    // The current preset is filled dark, a plain preset not at all, the disabled delete row never.
    EXPECT_EQ (zel::test::pixel (paintRow (2, true), 200, 14), dark);
    EXPECT_EQ (zel::test::pixel (paintRow (3, false), 200, 14).getAlpha(), 0);
    EXPECT_EQ (zel::test::pixel (paintRow (10, true), 280, 14).getAlpha(), 0);
    EXPECT_EQ (zel::test::pixel (paintRow (9, true), 280, 14), dark);
}
} // namespace
