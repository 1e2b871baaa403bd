# The `cadenzor` command: offline rendering and inspection with the plug-in's own processor.
file(GLOB CADENZOR_TOOL_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tools/cadenzor/*.cpp")
set(CADENZOR_TOOL_LIBRARY_SOURCES ${CADENZOR_TOOL_SOURCES})
list(FILTER CADENZOR_TOOL_LIBRARY_SOURCES EXCLUDE REGEX "/main\\.cpp$")

add_executable(cadenzor ${CADENZOR_TOOL_SOURCES})
cadenzor_link_shared_code(cadenzor)
target_include_directories(cadenzor PRIVATE "${CMAKE_SOURCE_DIR}/tools")
set_target_properties(cadenzor PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
