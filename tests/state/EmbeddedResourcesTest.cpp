#include "state/EmbeddedResources.h"

#include <gtest/gtest.h>

namespace
{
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
    const auto* bytes = zel::lookupEmbeddedResource ("Default_qun", size);
    ASSERT_NE (bytes, nullptr);
    EXPECT_EQ (size, 1280);
    EXPECT_TRUE (juce::String::fromUTF8 (bytes, size).startsWith ("<?xml"));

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
    ASSERT_EQ (resourceHash (impostor), resourceHash ("Default_qun"));

    int size = -1;
    EXPECT_EQ (zel::lookupEmbeddedResource (impostor, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (EmbeddedResources, FindsResourcesBySourceFileName)
{
    EXPECT_EQ (zel::embeddedResourceNameForFile ("default.QUN"), "Default_qun");
    EXPECT_EQ (zel::embeddedResourceNameForFile ("Dirty Slap.qun"), "Dirty_Slap_qun") << "the first of two";
    EXPECT_EQ (zel::embeddedResourceNameForFile ("Nope.qun"), "");

    EXPECT_EQ (zel::embeddedResourceFileName ("Dirty_Slap_qun2"), "Dirty Slap.qun");
    EXPECT_EQ (zel::embeddedResourceFileName ("Vibratos_Hole_qun"), "Vibrato's Hole.qun");
    EXPECT_EQ (zel::embeddedResourceFileName ("nope"), "");
}
} // namespace
