# In a real DAW: Debian's Ardour 7 hosts the built VST3 and LV2 bundles on a track holding an
# excerpt of a nexuiz-music song, exports the sessions headlessly, and tests/daw/daw_check.py
# holds the exports against `cadenzor render`: latency compensated to the sample, the neutral
# setting transparent, the defaults mastering, saved state (a listening fit too) and automation
# followed. Each test copies its bundle into a temporary folder of its own; Ardour never sees the
# build folder.
# Debian's numpy belongs to Debian's Python, hence /usr/bin/python3 rather than the first on PATH.
function(cadenzor_add_daw_test name format bundle)
    add_test(NAME ${name}
        COMMAND bash -c "corpus=$(bash '${CMAKE_SOURCE_DIR}/scripts/corpus.sh' '${CMAKE_BINARY_DIR}/corpus') && /usr/bin/python3 '${CMAKE_SOURCE_DIR}/tests/daw/daw_check.py' --format ${format} --tool '$<TARGET_FILE:cadenzor>' --bundle '${bundle}' --corpus \"$corpus\""
        WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
    # One Ardour at a time: two would only compete for the cores, and a loaded machine makes
    # ardour7-export's stalls harder to tell from slow progress.
    set_tests_properties(${name} PROPERTIES LABELS daw RESOURCE_LOCK ardour TIMEOUT 900)
endfunction()

cadenzor_add_daw_test(DawArdourVst3 vst3 "${CMAKE_BINARY_DIR}/Cadenzor_artefacts/Release/VST3/Cadenzor.vst3")
cadenzor_add_daw_test(DawArdourLv2 lv2 "${CMAKE_BINARY_DIR}/Cadenzor_artefacts/Release/LV2/Cadenzor.lv2")
