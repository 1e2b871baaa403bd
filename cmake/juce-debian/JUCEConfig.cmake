# JUCE 8 assembled from Debian packages unpacked by scripts/setup.sh into .deps/juce:
# module sources and CMake scripts from "trixie", juceaide from Debian 12's JUCE 7.
# The LV2 and VST3 manifest helpers are built from the module sources by JUCE's own CMake.

set(CADENZOR_JUCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/../../.deps/juce" CACHE PATH "Unpacked Debian JUCE")
set(_cdz_trixie "${CADENZOR_JUCE_ROOT}/trixie")
set(_cdz_cmake_dir "${_cdz_trixie}/usr/lib/x86_64-linux-gnu/cmake/JUCE-8.0.6")
set(_cdz_modules_dir "${_cdz_trixie}/usr/share/juce/modules")
set(_cdz_juceaide "${CADENZOR_JUCE_ROOT}/bookworm/usr/lib/x86_64-linux-gnu/juce/juceaide")

foreach(_cdz_path IN ITEMS "${_cdz_cmake_dir}/JUCEUtils.cmake" "${_cdz_modules_dir}/juce_core" "${_cdz_juceaide}")
    if(NOT EXISTS "${_cdz_path}")
        message(FATAL_ERROR "JUCE is incomplete (${_cdz_path} missing): run scripts/setup.sh")
    endif()
endforeach()

set(JUCE_VERSION 8.0.6)
set(PACKAGE_VERSION 8.0.6)

if(NOT TARGET juce::juceaide)
    add_executable(juce::juceaide IMPORTED GLOBAL)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${_cdz_juceaide}")
endif()

set(JUCE_MODULES_DIR "${_cdz_modules_dir}" CACHE INTERNAL "The path to JUCE modules")

include("${_cdz_cmake_dir}/JUCEModuleSupport.cmake")
include("${_cdz_cmake_dir}/JUCEUtils.cmake")

set(_cdz_modules
    juce_analytics juce_animation juce_audio_basics juce_audio_devices juce_audio_formats
    juce_audio_plugin_client juce_audio_processors juce_audio_utils juce_box2d juce_core
    juce_cryptography juce_data_structures juce_dsp juce_events juce_graphics juce_gui_basics
    juce_gui_extra juce_javascript juce_midi_ci juce_opengl juce_osc juce_product_unlocking juce_video)

foreach(_cdz_module IN LISTS _cdz_modules)
    if(NOT TARGET juce::${_cdz_module})
        juce_add_module("${_cdz_modules_dir}/${_cdz_module}" ALIAS_NAMESPACE juce)
    endif()
endforeach()

set(JUCE_FOUND TRUE)
