# The Standalone as a user installs it, from the package, on a desktop with the runtime libraries
# only (the -dev links refused by the shim of the hosting tests): its window shows the page, and
# without the web engine the notice that says what to install.
if(NOT (UNIX AND NOT APPLE) OR NOT TARGET CadenzorRefuseLibraries OR NOT DEFINED CADENZOR_DEB_FILE)
    return()
endif()

foreach(_cdz_case IN ITEMS page notice)
    set(_cdz_refused "${_cdz_runtime_only}")
    if(_cdz_case STREQUAL notice)
        string(APPEND _cdz_refused ",${_cdz_no_engine}")
    endif()
    add_test(NAME InstalledStandaloneShows_${_cdz_case}
        COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/tests/hosts/installed_editor_check.py"
            --deb "${CADENZOR_DEB_FILE}" --shim "$<TARGET_FILE:CadenzorRefuseLibraries>"
            --refuse "${_cdz_refused}" --expect ${_cdz_case}
            --screenshot "${CMAKE_BINARY_DIR}/installed-standalone-${_cdz_case}.png")
    # The check starts a display of its own, so the windows of tests running beside it are not on
    # the screen it reads.
    set_tests_properties(InstalledStandaloneShows_${_cdz_case} PROPERTIES
        LABELS "installed;package" FIXTURES_REQUIRED cadenzor_deb TIMEOUT 300)
endforeach()
