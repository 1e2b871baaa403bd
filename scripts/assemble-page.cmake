# Assembles the interface page from its sources into the one self-contained index.html that the
# plug-in compiles in. Run as a script, so the build needs nothing but CMake:
#
#   cmake -DPAGE_DIR=Resources/page -DOUT=build/generated/index.html -P scripts/assemble-page.cmake
#
# page.html is the shell; each "@@name@@" marker in it is replaced by the file of that name, in
# the shell's order: template, styles, then the scripts runtime, component, drawing, bridge,
# start-up. The output is rewritten only when its content changes, so an unchanged page does not
# trigger a rebuild of the compiled-in resources.

cmake_minimum_required(VERSION 3.21)

if(NOT DEFINED PAGE_DIR OR NOT DEFINED OUT)
    message(FATAL_ERROR "assemble-page: pass -DPAGE_DIR=<page sources> and -DOUT=<index.html to write>")
endif()

set(parts template.html styles.css runtime.js component.js drawing.js bridge.js startup.js)

file(READ "${PAGE_DIR}/page.html" page)
foreach(part IN LISTS parts)
    set(marker "@@${part}@@")
    string(FIND "${page}" "${marker}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "assemble-page: page.html has no ${marker} marker")
    endif()
    file(READ "${PAGE_DIR}/${part}" content)
    if(part MATCHES "\\.js$")
        string(TOLOWER "${content}" lowered)
        string(FIND "${lowered}" "</script" closing)
        if(NOT closing EQUAL -1)
            message(FATAL_ERROR "assemble-page: ${part} contains \"</script\", which would end its inline script early")
        endif()
    endif()
    # Drop the final line break: the shell already puts each part on lines of its own.
    string(REGEX REPLACE "\n$" "" content "${content}")
    string(REPLACE "${marker}" "${content}" page "${page}")
endforeach()

string(FIND "${page}" "@@" leftover)
if(NOT leftover EQUAL -1)
    message(FATAL_ERROR "assemble-page: page.html has a marker with no source file")
endif()

get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
set(staged "${OUT}.tmp")
file(WRITE "${staged}" "${page}")
file(COPY_FILE "${staged}" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${staged}")
