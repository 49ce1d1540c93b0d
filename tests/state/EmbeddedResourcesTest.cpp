/*
 * Tests the lookup of embedded binary resources and the mapping between their names and source
 * file names. A lookup must match the exact name, set the size to 0 on failure and return nothing
 * for a name that only shares the hash. The last test pins the resource list: the shipped presets
 * come first in table order, then fourteen assets with their file names. For the fonts and one
 * svg, it also checks exact sizes.
 */
#include "state/EmbeddedResources.h"
#include "state/ShippedPresetTable.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

namespace
{
// A 31-multiplier string hash with unsigned wrap, used here only to build the collision below;
// "ab" gives 31 × 97 + 98 = 3105.
juce::uint32 resourceHash (const char* name)
{
    juce::uint32 h = 0;

    for (; *name != 0; ++name)
        h = 31 * h + (juce::uint32) *name;

    return h;
}

TEST (EmbeddedResources, LooksResourcesUpByTheirExactName)
{
    int size = -1;
    // size starts at -1 so the test sees it written: 1280 for the default preset, and 0 for each
    // miss below.
    const auto* bytes = zel::lookupEmbeddedResource ("Default_qun", size);
    ASSERT_NE (bytes, nullptr);
    EXPECT_EQ (size, 1280);
    EXPECT_TRUE (juce::String::fromUTF8 (bytes, size).startsWith ("<?xml"));

    // A null name, an empty name, an unknown name, the wrong case and a dot in place of the
    // underscore all miss.
    for (const auto* name : { (const char*) nullptr, "", "nope", "default_qun", "Default.qun" })
    {
        size = -1;
        EXPECT_EQ (zel::lookupEmbeddedResource (name, size), nullptr) << (name != nullptr ? name : "null");
        EXPECT_EQ (size, 0);
    }
}

TEST (EmbeddedResources, AHashCollisionGetsNothing)
{
    // One more on a letter and 31 less on the next leaves the hash alone.
    const char* impostor = "EFfault_qun";
    // 'D' (68) + 1 = 'E' (69) and 'e' (101) − 31 = 'F' (70), so 31 × 69 + 70 = 31 × 68 + 101 =
    // 2209. The prefixes therefore hash alike, and the rest of the name matches.
    ASSERT_EQ (resourceHash (impostor), resourceHash ("Default_qun"));

    int size = -1;
    EXPECT_EQ (zel::lookupEmbeddedResource (impostor, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (EmbeddedResources, FindsResourcesBySourceFileName)
{
    // File names match without regard to case, and a file name with two resources yields the
    // first.
    EXPECT_EQ (zel::embeddedResourceNameForFile ("default.QUN"), "Default_qun");
    EXPECT_EQ (zel::embeddedResourceNameForFile ("Dirty Slap.qun"), "Dirty_Slap_qun") << "the first of two";
    EXPECT_EQ (zel::embeddedResourceNameForFile ("Nope.qun"), "");

    // The reverse map restores spaces and the apostrophe, and the suffixed second resource gives
    // the same file name as the first.
    EXPECT_EQ (zel::embeddedResourceFileName ("Dirty_Slap_qun2"), "Dirty Slap.qun");
    EXPECT_EQ (zel::embeddedResourceFileName ("Vibratos_Hole_qun"), "Vibrato's Hole.qun");
    EXPECT_EQ (zel::embeddedResourceFileName ("nope"), "");
}

TEST (EmbeddedResources, ArtworkAndTypefacesFollowThePresetsInTheirOrder)
{
    struct Asset
    {
        const char* resourceName;
        const char* fileName;
        int exactSize; // 0: the artwork is ours and its size may change
    };

    const Asset assets[] = {
        { "ZEL_BG_MAIN_png", "ZEL_BG_MAIN.png", 0 },
        { "JostBlack_ttf", "JostBlack.ttf", 61692 },
        { "MontserratBold_ttf", "MontserratBold.ttf", 335788 },
        { "MontserratLight_ttf", "MontserratLight.ttf", 330888 },
        { "MontserratMedium_ttf", "MontserratMedium.ttf", 330872 },
        { "TARVO_SLIDER_WHITE_png", "TARVO_SLIDER_WHITE.png", 0 },
        { "VUNT_KNOB_BLACK_BIG_png", "VUNT_KNOB_BLACK_BIG.png", 0 },
        { "VUNT_KNOB_BLACK_SMALL_png", "VUNT_KNOB_BLACK_SMALL.png", 0 },
        { "VUNT_KNOB_WHITE_png", "VUNT_KNOB_WHITE.png", 0 },
        { "ZEL_BG_ADVANCED_png", "ZEL_BG_ADVANCED.png", 0 },
        { "ZEL_HPF_svg", "ZEL HPF.svg", 0 },
        { "ZEL_LPF_svg", "ZEL LPF.svg", 0 },
        { "ZEL_NOTE_CLEAN_svg", "ZEL_NOTE_CLEAN.svg", 311 },
        { "ZEL_LOGO_CLEAN_svg", "ZEL_LOGO_CLEAN.svg", 0 },
    };

    constexpr int numAssets = (int) std::size (assets);
    // Asserted first, because the loops below index both arrays up to this count.
    ASSERT_EQ (BinaryData::namedResourceListSize, zel::numShippedPresets + numAssets);

    for (int i = 0; i < zel::numShippedPresets; ++i)
        EXPECT_STREQ (BinaryData::namedResourceList[i], zel::kShippedPresetTable[(size_t) i].resourceName) << i;

    for (int i = 0; i < numAssets; ++i)
    {
        const auto& asset = assets[i];
        // Assets follow the presets directly, in the order listed.
        const auto index = zel::numShippedPresets + i;
        EXPECT_STREQ (BinaryData::namedResourceList[index], asset.resourceName);
        EXPECT_STREQ (BinaryData::originalFilenames[index], asset.fileName);

        int size = -1;
        const auto* bytes = zel::lookupEmbeddedResource (asset.resourceName, size);
        ASSERT_NE (bytes, nullptr) << asset.resourceName;
        EXPECT_GT (size, 0) << asset.resourceName;

        // Entries with a size of zero are only checked for being non-empty.
        if (asset.exactSize != 0)
        {
            EXPECT_EQ (size, asset.exactSize) << asset.resourceName;
        }
    }
}
} // namespace
