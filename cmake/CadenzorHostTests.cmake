# Loads the built plug-ins the way hosts do: the VST3 bundle through JUCE's own VST3 hosting and
# the LV2 bundle through lilv. A program of its own, because hosting code has no place in the
# plug-in's shared code and the plug-in binaries must be loaded, not linked.
find_package(GTest REQUIRED)

# JUCE_PLUGIN_ARTEFACT_FILE holds generator expressions of its own; evaluate them for the bundle's target.
set(CADENZOR_VST3_ARTEFACT
    "$<TARGET_GENEX_EVAL:Cadenzor_VST3,$<TARGET_PROPERTY:Cadenzor_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")

add_executable(CadenzorHostTests
    "${CMAKE_SOURCE_DIR}/tests/hosts/HostTestMain.cpp"
    "${CMAKE_SOURCE_DIR}/tests/hosts/Vst3HostTests.cpp"
    "${CMAKE_SOURCE_DIR}/tests/hosts/EditorVst3Tests.cpp")
target_include_directories(CadenzorHostTests PRIVATE "${CMAKE_SOURCE_DIR}/tests/hosts")
target_link_libraries(CadenzorHostTests
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_gui_extra
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
        GTest::gtest)

if(TARGET PkgConfig::CADENZOR_CODECS)
    # Debian's JUCE builds against the system's codec and image libraries.
    target_link_libraries(CadenzorHostTests PRIVATE PkgConfig::CADENZOR_CODECS)
endif()

# Modal loops stay allowed in this host program (unlike in the plug-in): the editor test pumps the
# message loop with runDispatchLoopUntil, which JUCE 8 only provides when they are.
target_compile_definitions(CadenzorHostTests PRIVATE
    JUCE_STANDALONE_APPLICATION=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    CADENZOR_VST3_PATH="${CADENZOR_VST3_ARTEFACT}")
add_dependencies(CadenzorHostTests Cadenzor_VST3)

if(UNIX AND NOT APPLE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(CADENZOR_X11 REQUIRED IMPORTED_TARGET x11)
    target_sources(CadenzorHostTests PRIVATE "${CMAKE_SOURCE_DIR}/tests/hosts/XErrorTrap.cpp")
    target_link_libraries(CadenzorHostTests PRIVATE PkgConfig::CADENZOR_X11)
endif()

if(TARGET Cadenzor_LV2)
    # The LV2 host is built apart from JUCE so that lilv and the LV2 headers come from the
    # system, not from the copies inside JUCE's hosting module.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(CADENZOR_LILV REQUIRED IMPORTED_TARGET lilv-0)

    add_library(CadenzorHostTestsLv2 OBJECT "${CMAKE_SOURCE_DIR}/tests/hosts/Lv2HostTests.cpp")
    target_include_directories(CadenzorHostTestsLv2 PRIVATE "${CMAKE_SOURCE_DIR}/tests/hosts")
    target_link_libraries(CadenzorHostTestsLv2 PRIVATE
        PkgConfig::CADENZOR_LILV
        GTest::gtest
        juce::juce_recommended_warning_flags)
    target_compile_definitions(CadenzorHostTestsLv2 PRIVATE
        CADENZOR_LV2_PATH="$<TARGET_GENEX_EVAL:Cadenzor_LV2,$<TARGET_PROPERTY:Cadenzor_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        CADENZOR_LV2_URI="${CADENZOR_LV2_URI}")
    if(TARGET juce_lv2_helper)
        target_compile_definitions(CadenzorHostTestsLv2 PRIVATE CADENZOR_LV2_HELPER_PATH="$<TARGET_FILE:juce_lv2_helper>")
    endif()

    target_link_libraries(CadenzorHostTests PRIVATE CadenzorHostTestsLv2 PkgConfig::CADENZOR_LILV)
    add_dependencies(CadenzorHostTests Cadenzor_LV2)
endif()

include(GoogleTest)
gtest_discover_tests(CadenzorHostTests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600 LABELS hosts)

# The editor with its real web view, in a program of its own that links the plug-in's shared code:
# the browser engine runs in a child process that starts this program again, which only an
# application (not a console test linked like CadenzorTests) can do. Lets a test read the page's
# side of the message bridge.
if(UNIX AND NOT APPLE)
    add_executable(CadenzorEditorTests
        "${CMAKE_SOURCE_DIR}/tests/hosts/EditorTestMain.cpp"
        "${CMAKE_SOURCE_DIR}/tests/hosts/EditorWebViewTests.cpp"
        "${CMAKE_SOURCE_DIR}/tests/hosts/XErrorTrap.cpp")
    cadenzor_link_shared_code(CadenzorEditorTests)
    target_include_directories(CadenzorEditorTests PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/hosts")
    target_link_libraries(CadenzorEditorTests PRIVATE GTest::gtest PkgConfig::CADENZOR_X11)
    gtest_discover_tests(CadenzorEditorTests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600 LABELS hosts)
endif()

if(UNIX AND NOT APPLE)
    # A user's desktop, not the build machine: the unversioned names of the web engine's libraries
    # are links that only the -dev packages install. A preloaded shim refuses to open the names
    # listed in CADENZOR_REFUSE_LIBRARIES, and the web view's child processes inherit it.
    add_library(CadenzorRefuseLibraries SHARED "${CMAKE_SOURCE_DIR}/tests/hosts/RefuseLibrariesShim.c")
    target_link_libraries(CadenzorRefuseLibraries PRIVATE ${CMAKE_DL_LIBS})
    set(CADENZOR_DEV_ONLY_LIBRARIES
        libwebkit2gtk-4.1.so libjavascriptcoregtk-4.1.so libsoup-3.0.so
        libwebkit2gtk-4.0.so libjavascriptcoregtk-4.0.so libsoup-2.4.so
        libgtk-3.so libgdk-3.so libglib-2.0.so libgobject-2.0.so)
    set(CADENZOR_WEB_ENGINE_LIBRARIES
        libwebkit2gtk-4.1.so.0 libjavascriptcoregtk-4.1.so.0 libwebkit2gtk-4.0.so.37 libjavascriptcoregtk-4.0.so.18)
    list(JOIN CADENZOR_DEV_ONLY_LIBRARIES "," _cdz_runtime_only)
    list(JOIN CADENZOR_WEB_ENGINE_LIBRARIES "," _cdz_no_engine)

    add_test(NAME EditorWithRuntimeLibrariesOnly
        COMMAND CadenzorEditorTests "--gtest_filter=EditorInAWindow.*")
    add_test(NAME EditorWithoutWebEngine
        COMMAND CadenzorEditorTests "--gtest_filter=EditorWithoutWebEngine.*")
    set_tests_properties(EditorWithRuntimeLibrariesOnly PROPERTIES LABELS "hosts;installed" TIMEOUT 600
        ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:CadenzorRefuseLibraries>;CADENZOR_REFUSE_LIBRARIES=${_cdz_runtime_only}")
    set_tests_properties(EditorWithoutWebEngine PROPERTIES LABELS "hosts;installed" TIMEOUT 120
        ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:CadenzorRefuseLibraries>;CADENZOR_REFUSE_LIBRARIES=${_cdz_runtime_only},${_cdz_no_engine}")
    add_dependencies(CadenzorEditorTests CadenzorRefuseLibraries)

    # A crashed or force-quit host: the window's processes must end with it.
    add_test(NAME EditorProcessesEndWithTheirHost
        COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/tests/hosts/host_killed_check.py"
            --standalone "$<TARGET_FILE:Cadenzor_Standalone>" --vst3-host "$<TARGET_FILE:CadenzorHostTests>")
    set_tests_properties(EditorProcessesEndWithTheirHost PROPERTIES LABELS hosts TIMEOUT 600)

    # A host without a display: the plug-in processes audio and connects to no X server.
    add_test(NAME PlugInWithoutDisplayOpensNone
        COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/tests/hosts/headless_host_check.py" "$<TARGET_FILE:CadenzorHostTests>")
    set_tests_properties(PlugInWithoutDisplayOpensNone PROPERTIES LABELS hosts TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
