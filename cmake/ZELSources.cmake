# The plug-in's own sources, compiled into the shared-code target that the plug-in, the tests and
# the benchmarks link.
set(ZEL_SOURCES
    source/platform/FileAttributes.cpp
    source/platform/KeyState.cpp
    source/platform/PlatformFolders.cpp
    source/processor/CharacterNoiseTable.cpp
    source/processor/DelayEngineRender.cpp
    source/processor/DelayTypeTables.cpp
    source/processor/DelayTypeVoicing.cpp
    source/processor/DelayTiming.cpp
    source/processor/DuckingGainComputer.cpp
    source/processor/EngineInstance.cpp
    source/processor/EnginePair.cpp
    source/processor/MessageThreadPoller.cpp
    source/processor/ParameterLayout.cpp
    source/processor/ParameterRanges.cpp
    source/processor/ParameterText.cpp
    source/processor/TransportSnapshot.cpp
    source/processor/VoicingState.cpp
    source/processor/WetChain.cpp
    source/processor/ZELAudioProcessor.cpp
    source/processor/ZELAudioProcessorProcess.cpp
    source/processor/ZELAudioProcessorTransport.cpp)
