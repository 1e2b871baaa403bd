# The `cadenzor` command: offline rendering and inspection with the plug-in's own processor.
# Its commands live in a library so the tests link exactly what the tool runs.
file(GLOB_RECURSE CADENZOR_COMMAND_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/tools/cadenzor/*.cpp" "${CMAKE_SOURCE_DIR}/tools/cadenzor/*.h")
list(FILTER CADENZOR_COMMAND_SOURCES EXCLUDE REGEX "/main\\.cpp$")

# The report page is a template the tool fills with a report's figures and the fonts it shows
# (Resources/report/fonts.css, made by scripts/make-report-fonts.sh).
juce_add_binary_data(CadenzorReportPage
    NAMESPACE ReportData
    HEADER_NAME ReportData.h
    SOURCES "${CMAKE_SOURCE_DIR}/Resources/report/report.html" "${CMAKE_SOURCE_DIR}/Resources/report/fonts.css")
set_target_properties(CadenzorReportPage PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(CadenzorCommands STATIC ${CADENZOR_COMMAND_SOURCES})
cadenzor_link_shared_code(CadenzorCommands)
target_link_libraries(CadenzorCommands PRIVATE CadenzorReportPage)
# Damaged FLAC and Ogg Vorbis streams are found with the codecs' own error reporting, where the
# build uses the system's codec libraries.
if(TARGET PkgConfig::CADENZOR_CODECS)
    target_link_libraries(CadenzorCommands PRIVATE PkgConfig::CADENZOR_CODECS)
    target_compile_definitions(CadenzorCommands PRIVATE CADENZOR_STREAM_CHECKS=1)
endif()
target_include_directories(CadenzorCommands
    PUBLIC "${CMAKE_SOURCE_DIR}/tools"
    PRIVATE "${CMAKE_SOURCE_DIR}/tools/cadenzor")

add_executable(cadenzor "${CMAKE_SOURCE_DIR}/tools/cadenzor/main.cpp")
target_link_libraries(cadenzor PRIVATE CadenzorCommands)
cadenzor_link_shared_code(cadenzor)
set_target_properties(cadenzor PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
