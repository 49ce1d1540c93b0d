# Links a test or benchmark executable against the plug-in's shared code, seeing the same module
# headers and compile definitions as the plug-in itself (the way JUCE's own format wrappers do).
function(zel_use_shared_code target)
    target_link_libraries(${target} PRIVATE ZEL)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:ZEL,INCLUDE_DIRECTORIES>
        ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:ZEL,COMPILE_DEFINITIONS>)
endfunction()
