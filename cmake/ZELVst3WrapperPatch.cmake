# JUCE 7.0.5's VST3 wrapper appends a "JUCEPrivateData" trailer to every state chunk and, when it
# reads a chunk back, trusts the trailer's 64-bit size field: a chunk that ends in the marker with
# a corrupt size makes it read outside the chunk and crash the host before the plug-in sees any of
# it. The VST3 client is therefore compiled from a copy of JUCE's wrapper with one bounds check
# added: a trailer whose size does not fit inside the chunk makes the whole chunk ignored. The
# chunk format that hosts store is unchanged.

if(NOT TARGET juce_audio_plugin_client_VST3)
    return()
endif()

set(ZEL_JUCE_CLIENT_SOURCE "${JUCE_MODULES_DIR}/juce_audio_plugin_client")

if(NOT EXISTS "${ZEL_JUCE_CLIENT_SOURCE}/VST3/juce_VST3_Wrapper.cpp")
    get_target_property(zel_vst3_client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(FILTER zel_vst3_client_sources INCLUDE REGEX "juce_audio_plugin_client_VST3\\.cpp$")
    get_filename_component(ZEL_JUCE_CLIENT_SOURCE "${zel_vst3_client_sources}" DIRECTORY)
endif()

set(ZEL_JUCE_CLIENT_COPY "${CMAKE_BINARY_DIR}/zel_patched_juce/juce_audio_plugin_client")
file(COPY "${ZEL_JUCE_CLIENT_SOURCE}/utility" "${ZEL_JUCE_CLIENT_SOURCE}/VST3" DESTINATION "${ZEL_JUCE_CLIENT_COPY}"
     PATTERN "juce_VST3_Wrapper.cpp" EXCLUDE)
configure_file("${ZEL_JUCE_CLIENT_SOURCE}/juce_audio_plugin_client_VST3.cpp"
               "${ZEL_JUCE_CLIENT_COPY}/juce_audio_plugin_client_VST3.cpp" COPYONLY)

file(READ "${ZEL_JUCE_CLIENT_SOURCE}/VST3/juce_VST3_Wrapper.cpp" zel_wrapper)
set(zel_unchecked
"                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);")
set(zel_checked
"                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                // ZEL: the chunk must hold the leading zero, the private data, its size and the
                // marker; a size that does not fit is corrupt and the whole chunk is ignored.
                const auto zelFraming = (uint64) jucePrivDataIdentifierSize + 2 * sizeof (uint64);

                if (size < zelFraming || privateDataSize > size - zelFraming)
                    return;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);")

string(FIND "${zel_wrapper}" "${zel_unchecked}" zel_found)

if(zel_found EQUAL -1)
    message(FATAL_ERROR "The JUCE VST3 wrapper differs from 7.0.5: review the JUCEPrivateData bounds patch")
endif()

string(REPLACE "${zel_unchecked}" "${zel_checked}" zel_wrapper "${zel_wrapper}")
file(WRITE "${ZEL_JUCE_CLIENT_COPY}/VST3/juce_VST3_Wrapper.cpp.new" "${zel_wrapper}")
# Rewritten only when it differs, so a reconfigure does not rebuild the wrapper.
file(COPY_FILE "${ZEL_JUCE_CLIENT_COPY}/VST3/juce_VST3_Wrapper.cpp.new"
     "${ZEL_JUCE_CLIENT_COPY}/VST3/juce_VST3_Wrapper.cpp" ONLY_IF_DIFFERENT)

set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES
             "${ZEL_JUCE_CLIENT_COPY}/juce_audio_plugin_client_VST3.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZEL_JUCE_CLIENT_SOURCE}/VST3/juce_VST3_Wrapper.cpp")
