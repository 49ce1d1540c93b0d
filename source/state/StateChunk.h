#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zel
{
/** The host state chunk: a "ZELStateV2" element in the framework's binary XML form holding both
    A/B slots, their keys, dirty flags and baselines, the active slot, the bypass and the editor
    settings. The processor's getStateInformation and setStateInformation write and read it.

    Everything read back comes from a host and is untrusted: sizes are checked before anything is
    allocated, the text is checked as UTF-8 and parsed without recursion with its nesting bounded,
    and the reader builds the whole state aside before it commits any of it. */
namespace stateChunk
{
inline constexpr const char* rootTag = "ZELStateV2";
inline constexpr const char* pluginVersion = "1.5.4";

/** The largest chunk, and the largest decoded slot blob, that the reader looks at. A real chunk is
    about 10 kB and a slot blob about 2 kB. */
inline constexpr size_t maxChunkBytes = 1 << 18;
inline constexpr size_t maxBlobBytes = 1 << 16;

/** The deepest element nesting accepted; real chunks nest three levels. */
inline constexpr int maxXmlDepth = 8;

/** Decodes the framework's memory-block text form ("size.data"). Unlike the framework's own reader
    it refuses a size that is not a plain decimal number, that the data characters cannot hold, or
    that exceeds maxBlobBytes, so a hostile size can neither throw nor allocate without bound. */
bool decodeBlobText (const juce::String& text, juce::MemoryBlock& out);

/** The framework's XML blob form ("VC2!", a little-endian text length, the text) read as
    untrusted: its size bounded, its text checked as UTF-8 and parsed without recursion, its
    nesting no deeper than maxXmlDepth. Nothing when any check fails. */
std::unique_ptr<juce::XmlElement> xmlFromUntrustedBinary (const void* data, size_t sizeInBytes);
} // namespace stateChunk
} // namespace zel
