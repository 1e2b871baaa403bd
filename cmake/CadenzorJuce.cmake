# Where JUCE comes from: an upstream JUCE 8 checkout when CADENZOR_JUCE_DIR names one,
# otherwise the Debian packages unpacked by scripts/setup.sh.
set(CADENZOR_JUCE_DIR "$ENV{CADENZOR_JUCE_DIR}" CACHE PATH "Upstream JUCE 8 checkout (optional)")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

if(CADENZOR_JUCE_DIR)
    add_subdirectory("${CADENZOR_JUCE_DIR}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)
    set(CADENZOR_DEBIAN_JUCE OFF)
else()
    find_package(JUCE 8 CONFIG REQUIRED PATHS "${CMAKE_SOURCE_DIR}/cmake/juce-debian" NO_DEFAULT_PATH)
    set(CADENZOR_DEBIAN_JUCE ON)
endif()
