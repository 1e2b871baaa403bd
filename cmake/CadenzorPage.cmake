# The interface page: its sources in Resources/page are assembled into one self-contained
# index.html in the build tree, which the plug-in compiles in. CADENZOR_PAGE_HTML is its path.
# The assembly is a CMake script, so building needs no Node.
set(CADENZOR_PAGE_DIR "${CMAKE_SOURCE_DIR}/Resources/page")
set(CADENZOR_PAGE_HTML "${CMAKE_BINARY_DIR}/generated/index.html")
set(CADENZOR_PAGE_SOURCES
    "${CADENZOR_PAGE_DIR}/page.html"
    "${CADENZOR_PAGE_DIR}/template.html"
    "${CADENZOR_PAGE_DIR}/styles.css"
    "${CADENZOR_PAGE_DIR}/runtime.js"
    "${CADENZOR_PAGE_DIR}/component.js"
    "${CADENZOR_PAGE_DIR}/drawing.js"
    "${CADENZOR_PAGE_DIR}/bridge.js"
    "${CADENZOR_PAGE_DIR}/startup.js")

add_custom_command(
    OUTPUT "${CADENZOR_PAGE_HTML}"
    COMMAND "${CMAKE_COMMAND}" "-DPAGE_DIR=${CADENZOR_PAGE_DIR}" "-DOUT=${CADENZOR_PAGE_HTML}"
            -P "${CMAKE_SOURCE_DIR}/scripts/assemble-page.cmake"
    DEPENDS ${CADENZOR_PAGE_SOURCES} "${CMAKE_SOURCE_DIR}/scripts/assemble-page.cmake"
    COMMENT "Assembling the interface page"
    VERBATIM)
add_custom_target(CadenzorPage DEPENDS "${CADENZOR_PAGE_HTML}")
