#include "state/EmbeddedResources.h"

#include <BinaryData.h>

namespace zel
{
const char* lookupEmbeddedResource (const char* resourceName, int& sizeInBytes)
{
    sizeInBytes = 0;

    if (resourceName == nullptr || *resourceName == 0)
        return nullptr;

    // The generated lookup switches on a hash of the name alone, so an unknown name that shares a
    // resource's hash would get that resource's bytes: the name must also be one of the list.
    if (BinaryData::getNamedResourceOriginalFilename (resourceName) == nullptr)
        return nullptr;

    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);

    if (data == nullptr || size <= 0)
        return nullptr;

    sizeInBytes = size;
    return data;
}

juce::String embeddedResourceFileName (const char* resourceName)
{
    if (resourceName == nullptr)
        return {};

    const auto* fileName = BinaryData::getNamedResourceOriginalFilename (resourceName);
    return fileName != nullptr ? juce::String::fromUTF8 (fileName) : juce::String();
}

juce::String embeddedResourceNameForFile (const juce::String& fileName)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (juce::String::fromUTF8 (BinaryData::originalFilenames[i]).equalsIgnoreCase (fileName))
            return juce::String::fromUTF8 (BinaryData::namedResourceList[i]);

    return {};
}
} // namespace zel
