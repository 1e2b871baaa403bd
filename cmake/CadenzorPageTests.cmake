# Browser tests of the interface page (headless Chromium through Node; see scripts/test-page.sh).
add_test(NAME PageTests
    COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-page.sh" "${CMAKE_BINARY_DIR}"
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}")
set_tests_properties(PageTests PROPERTIES LABELS page TIMEOUT 900)
