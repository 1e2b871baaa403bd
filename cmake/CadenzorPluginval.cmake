# pluginval, the validator plug-in developers run before a release, on the built VST3 at its
# strictest (10): buses, state, parameters fuzzed from every thread, many sample rates and block
# sizes, the editor opened and closed. scripts/build-pluginval.sh builds it from the vendored
# source (scripts/test.sh runs that before the tests); a missing pluginval fails the test with the
# reason rather than skipping it.
set(CADENZOR_PLUGINVAL "${CMAKE_BINARY_DIR}/pluginval/build/pluginval_artefacts/Release/pluginval"
    CACHE FILEPATH "The pluginval program the Pluginval test runs")
# A fixed seed makes a failure repeatable; `pluginval --random-seed 0` tries others by hand.
set(CADENZOR_PLUGINVAL_SEED 0x2a)

add_test(NAME Pluginval
    COMMAND bash -c "if [ ! -x \"$1\" ]; then echo \"pluginval is not built at $1: run scripts/build-pluginval.sh (it needs ../shared/vendor/pluginval-1.0.3.tar.gz beside the repository)\" >&2; exit 1; fi; exec \"$@\""
        pluginval "${CADENZOR_PLUGINVAL}" --strictness-level 10 --validate-in-process
        --random-seed ${CADENZOR_PLUGINVAL_SEED} --timeout-ms 120000 --verbose
        --validate "$<TARGET_GENEX_EVAL:Cadenzor_VST3,$<TARGET_PROPERTY:Cadenzor_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
# It runs every test of its own on many rates and block sizes: give it the machine, so that
# nothing else slows it towards its own time-outs.
set_tests_properties(Pluginval PROPERTIES LABELS pluginval PROCESSORS 2 TIMEOUT 900)
