set(CADENZOR_LV2_URI "https://cadenzor.audio/plugins/cadenzor")

set(CADENZOR_FORMATS Standalone VST3)
if(APPLE)
    list(APPEND CADENZOR_FORMATS AU)
elseif(UNIX)
    list(APPEND CADENZOR_FORMATS LV2)
endif()

juce_add_plugin(Cadenzor
    PRODUCT_NAME "Cadenzor"
    VERSION ${PROJECT_VERSION}
    COMPANY_NAME "Vornik Audio"
    COMPANY_WEBSITE "https://cadenzor.audio"
    BUNDLE_ID "audio.cadenzor.Cadenzor"
    PLUGIN_MANUFACTURER_CODE Vrnk
    PLUGIN_CODE Cdzr
    FORMATS ${CADENZOR_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE
    NEEDS_WEB_BROWSER TRUE
    NEEDS_CURL FALSE
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX CadenzorAU
    AU_SANDBOX_SAFE TRUE
    VST3_CATEGORIES Fx Mastering
    LV2URI "${CADENZOR_LV2_URI}"
    LV2_SHARED_LIBRARY_NAME Cadenzor)

juce_add_binary_data(CadenzorResources
    NAMESPACE BinaryData
    HEADER_NAME BinaryData.h
    SOURCES
        ${CADENZOR_PAGE_HTML}
        ${CMAKE_SOURCE_DIR}/Resources/fonts/Archivo.ttf
        ${CMAKE_SOURCE_DIR}/Resources/fonts/Inter.ttf
        ${CMAKE_SOURCE_DIR}/Resources/fonts/SpaceGrotesk.ttf
        ${CMAKE_SOURCE_DIR}/Resources/fonts/JetBrainsMono.ttf)
set_target_properties(CadenzorResources PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_dependencies(CadenzorResources CadenzorPage)

file(GLOB_RECURSE CADENZOR_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/Source/*.cpp" "${CMAKE_SOURCE_DIR}/Source/*.h")
target_sources(Cadenzor PRIVATE ${CADENZOR_SOURCES})
# This works the same figure out two ways (a peak sample by sample or over a stretch), and both
# ways must give the same number: no fused multiply-adds there, which the two ways could fuse
# differently.
set_source_files_properties("${CMAKE_SOURCE_DIR}/Source/dsp/TruePeakEstimator.cpp"
    PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
# The chain's loops hold selects such as the exponential's range clamp. The compiler only runs
# them on several samples at once if a comparison may not raise a floating-point exception
# flag, which nothing here ever reads; the values computed are the same.
set_source_files_properties("${CMAKE_SOURCE_DIR}/Source/chain/MasterChain.cpp"
    PROPERTIES COMPILE_OPTIONS "-fno-trapping-math")
target_include_directories(Cadenzor PUBLIC "${CMAKE_SOURCE_DIR}/Source")

target_compile_definitions(Cadenzor
    PUBLIC
        JUCE_WEB_BROWSER=1
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        # The framework's MP3 decoder writes past its buffers on some damaged files (found by
        # fuzzing); reference MP3s are read through FFmpeg instead.
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_link_libraries(Cadenzor
    PRIVATE
        CadenzorResources
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

if(CADENZOR_DEBIAN_JUCE)
    # Debian's JUCE leaves these libraries out of its module sources and expects the system's.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(CADENZOR_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)
    target_link_libraries(Cadenzor PUBLIC PkgConfig::CADENZOR_CODECS)
    # Debian's patched LV2 client reads the URI from a definition rather than a generated header.
    target_compile_definitions(Cadenzor PUBLIC JucePlugin_LV2URI="${CADENZOR_LV2_URI}")
endif()

if(UNIX AND NOT APPLE)
    juce_link_with_embedded_linux_subprocess(Cadenzor)
    # MP3 and M4A reference tracks are decoded by the system's FFmpeg libraries where no audio
    # file services come with the platform. Only their headers are used at build time: the
    # libraries are opened when such a file is first read, so loading the plug-in or starting
    # the tool does not map FFmpeg and everything it depends on.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(CADENZOR_FFMPEG REQUIRED libavformat libavcodec libswresample libavutil)
    target_include_directories(Cadenzor SYSTEM PRIVATE ${CADENZOR_FFMPEG_INCLUDE_DIRS})
    target_link_libraries(Cadenzor PRIVATE ${CMAKE_DL_LIBS})
endif()

# Console programs (the command-line tool, tests, benchmarks) link the plug-in's shared code so
# they run exactly the code a host loads. They need the module headers and definitions the
# shared code was compiled with.
function(cadenzor_link_shared_code target)
    target_link_libraries(${target} PRIVATE Cadenzor)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:Cadenzor,INCLUDE_DIRECTORIES>
        "${CMAKE_BINARY_DIR}/juce_binarydata_CadenzorResources/JuceLibraryCode")
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:Cadenzor,COMPILE_DEFINITIONS>)
endfunction()

# Fuzz targets consume the shared code like the tests do; they are off unless asked for.
include(CadenzorFuzz)
