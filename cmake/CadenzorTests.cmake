find_package(GTest REQUIRED)

file(GLOB_RECURSE CADENZOR_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/*.cpp")
list(FILTER CADENZOR_TEST_SOURCES EXCLUDE REGEX "/tests/hosts/")

add_executable(CadenzorTests ${CADENZOR_TEST_SOURCES})
target_link_libraries(CadenzorTests PRIVATE CadenzorCommands)
cadenzor_link_shared_code(CadenzorTests)
target_include_directories(CadenzorTests PRIVATE "${CMAKE_SOURCE_DIR}/tools" "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(CadenzorTests PRIVATE GTest::gtest GTest::gmock)

# libebur128 is a reference loudness implementation the meter tests compare against; the product
# never links it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CADENZOR_EBUR128 REQUIRED IMPORTED_TARGET libebur128)
target_link_libraries(CadenzorTests PRIVATE PkgConfig::CADENZOR_EBUR128)

include(GoogleTest)
gtest_discover_tests(CadenzorTests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)

# The tool's tests also start the built `cadenzor` as its users do (signals reach a process of
# its own) and hold its usage against the README's.
add_dependencies(CadenzorTests cadenzor)
target_compile_definitions(CadenzorTests PRIVATE
    CADENZOR_TOOL="$<TARGET_FILE:cadenzor>"
    CADENZOR_README="${CMAKE_SOURCE_DIR}/README.md")
