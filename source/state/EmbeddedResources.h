#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
/** The bytes of the embedded resource with exactly this name, or null with size 0. Any thread. */
const char* lookupEmbeddedResource (const char* resourceName, int& sizeInBytes);

/** The source file name of the embedded resource with exactly this name; empty when there is none. */
juce::String embeddedResourceFileName (const char* resourceName);

/** The resource name of the first embedded resource whose source file name equals fileName,
    ignoring case; empty when there is none. */
juce::String embeddedResourceNameForFile (const juce::String& fileName);
} // namespace zel
