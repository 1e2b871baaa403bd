# The code's layout is part of the build's contract: a file clang-format would change fails.
add_test(NAME FormatCheck
    COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/check-format.sh"
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}")
set_tests_properties(FormatCheck PROPERTIES LABELS format TIMEOUT 300)
