# The voicing constants live readable in tools/tuning/TuningValues.h and reach the plug-in only in
# masked form: a host tool generates the translation unit that defines them, and the plug-in
# unmasks them while it loads.

set(CADENZOR_TUNING_DIR "${CMAKE_CURRENT_LIST_DIR}/../tools/tuning")
cmake_path(NORMAL_PATH CADENZOR_TUNING_DIR)
set(CADENZOR_TUNING_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../Source")
cmake_path(NORMAL_PATH CADENZOR_TUNING_SOURCE_DIR)

function(cadenzor_add_tuning_data target)
    # The generator runs during the build, so it must run on the build machine. A cross build
    # passes a generator built for the host instead.
    if(CMAKE_CROSSCOMPILING)
        if(NOT CADENZOR_TUNING_GENERATOR)
            message(FATAL_ERROR "Cross-compiling: set CADENZOR_TUNING_GENERATOR to a GenerateTuningData built for the host")
        endif()
        set(generator "${CADENZOR_TUNING_GENERATOR}")
    else()
        if(NOT TARGET CadenzorGenerateTuningData)
            add_executable(CadenzorGenerateTuningData "${CADENZOR_TUNING_DIR}/GenerateTuningData.cpp")
            target_compile_features(CadenzorGenerateTuningData PRIVATE cxx_std_20)
            set_target_properties(CadenzorGenerateTuningData PROPERTIES OUTPUT_NAME GenerateTuningData)
        endif()
        set(generator CadenzorGenerateTuningData)
    endif()

    set(output "${CMAKE_BINARY_DIR}/generated/TuningData.cpp")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND ${generator} "${output}"
        DEPENDS
            ${generator}
            "${CADENZOR_TUNING_DIR}/GenerateTuningData.cpp"
            "${CADENZOR_TUNING_DIR}/TuningValues.h"
            "${CADENZOR_TUNING_DIR}/TuningMask.h"
        COMMENT "Masking the tuning data"
        VERBATIM)

    # Only the generated file needs the mask header; the plug-in's own sources never see tools/.
    set_source_files_properties("${output}" PROPERTIES
        GENERATED TRUE
        INCLUDE_DIRECTORIES "${CADENZOR_TUNING_DIR};${CADENZOR_TUNING_SOURCE_DIR}")
    target_sources(${target} PRIVATE "${output}")
endfunction()
