# JUCE for the programs built beside the plug-in (the test hosts and the artwork generator),
# compiled once into a static library instead of once per program: JUCE's modules are most of the
# build's time. Set up the way JUCE's own guide shares modules between targets: the library links
# the modules privately and hands its include folders and definitions to whoever links it.
add_library(zel_tool_juce STATIC)
target_link_libraries(zel_tool_juce
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
    PUBLIC
        juce::juce_recommended_warning_flags)
target_compile_definitions(zel_tool_juce PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_compile_definitions(zel_tool_juce INTERFACE $<TARGET_PROPERTY:zel_tool_juce,COMPILE_DEFINITIONS>)
target_include_directories(zel_tool_juce INTERFACE $<TARGET_PROPERTY:zel_tool_juce,INCLUDE_DIRECTORIES>)
