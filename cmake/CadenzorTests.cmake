find_package(GTest REQUIRED)

file(GLOB_RECURSE CADENZOR_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/*.cpp")
list(FILTER CADENZOR_TEST_SOURCES EXCLUDE REGEX "/tests/hosts/")

add_executable(CadenzorTests
    ${CADENZOR_TEST_SOURCES}
    ${CADENZOR_TOOL_LIBRARY_SOURCES})
cadenzor_link_shared_code(CadenzorTests)
target_include_directories(CadenzorTests PRIVATE "${CMAKE_SOURCE_DIR}/tools" "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(CadenzorTests PRIVATE GTest::gtest GTest::gmock)
target_compile_definitions(CadenzorTests PRIVATE
    CADENZOR_VST3_PATH="$<TARGET_PROPERTY:Cadenzor_VST3,JUCE_PLUGIN_ARTEFACT_FILE>"
    CADENZOR_LV2_PATH="$<TARGET_PROPERTY:Cadenzor_LV2,JUCE_PLUGIN_ARTEFACT_FILE>"
    CADENZOR_LV2_URI="${CADENZOR_LV2_URI}"
    CADENZOR_TOOL_PATH="$<TARGET_FILE:cadenzor>")
add_dependencies(CadenzorTests Cadenzor_VST3 Cadenzor_LV2 cadenzor)

include(GoogleTest)
gtest_discover_tests(CadenzorTests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
