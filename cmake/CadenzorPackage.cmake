# The Debian package a user installs: the plug-ins where hosts look for them, the Standalone and
# the command-line tool on the PATH, their manual pages, a desktop entry for the Standalone, and
# dependencies read from the binaries. `cmake --build build --target cadenzor_deb` (what
# scripts/package.sh runs) packs the binaries already built into CADENZOR_DEB_FILE through CPack's
# DEB generator; nothing is compiled again. `cmake --install build --strip` lays out the same tree.
if(NOT (UNIX AND NOT APPLE))
    return()
endif()

set(CADENZOR_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging")
set(CADENZOR_DEB_MAINTAINER "Vornik Audio <packages@cadenzor.audio>" CACHE STRING "Maintainer field of the Debian package")

execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE CADENZOR_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(_cdz_deb_name "cadenzor_${PROJECT_VERSION}_${CADENZOR_DEB_ARCH}.deb")
set(CADENZOR_DEB_FILE "${CMAKE_BINARY_DIR}/${_cdz_deb_name}")

# A native package's changelog is the project's own; its newest entry must be this version, or the
# package would say one version in its control file and another in its history.
execute_process(COMMAND dpkg-parsechangelog -l "${CADENZOR_PACKAGING_DIR}/changelog" -S Version
    OUTPUT_VARIABLE _cdz_changelog_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CADENZOR_PACKAGING_DIR}/changelog")
if(NOT _cdz_changelog_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog's newest entry is ${_cdz_changelog_version}, VERSION says "
                        "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION} to packaging/changelog")
endif()

# Documents as Debian wants them: manual pages with the version filled in, everything gzipped
# without a time stamp so the same sources give the same package.
set(_cdz_doc_dir "${CMAKE_BINARY_DIR}/packaging")
set(_cdz_docs)
foreach(_cdz_page IN ITEMS cadenzor.1 cadenzor-standalone.1)
    configure_file("${CADENZOR_PACKAGING_DIR}/${_cdz_page}" "${_cdz_doc_dir}/${_cdz_page}" @ONLY)
    list(APPEND _cdz_docs "${_cdz_doc_dir}/${_cdz_page}")
endforeach()
configure_file("${CADENZOR_PACKAGING_DIR}/changelog" "${_cdz_doc_dir}/changelog" COPYONLY)
list(APPEND _cdz_docs "${_cdz_doc_dir}/changelog")

set(_cdz_gzipped)
foreach(_cdz_doc IN LISTS _cdz_docs)
    add_custom_command(
        OUTPUT "${_cdz_doc}.gz"
        COMMAND gzip -9nf -k "${_cdz_doc}"
        DEPENDS "${_cdz_doc}"
        VERBATIM)
    list(APPEND _cdz_gzipped "${_cdz_doc}.gz")
endforeach()
# Part of every build: the install rules below need the files, and gzip takes no time.
add_custom_target(CadenzorPackageDocs ALL DEPENDS ${_cdz_gzipped})

# The install tree. Everything goes into one component, so CPack packs exactly these files and
# nothing a dependency's own install rules might add.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_cdz_component COMPONENT cadenzor)

# Hosts look for plug-ins in /usr/lib/vst3 and /usr/lib/lv2 (not the multiarch folder). The
# bundles are installed as the build made them, their files without execute bits.
install(DIRECTORY "$<TARGET_GENEX_EVAL:Cadenzor_VST3,$<TARGET_PROPERTY:Cadenzor_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    DESTINATION lib/vst3 ${_cdz_component})
install(DIRECTORY "$<TARGET_GENEX_EVAL:Cadenzor_LV2,$<TARGET_PROPERTY:Cadenzor_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
    DESTINATION lib/lv2 ${_cdz_component})

# Debian names commands in lower case; "cadenzor-standalone" says which of the two programs opens
# the window, and does not differ from the tool's name by case alone. Started by that name from the
# PATH, it finds its own file for the web engine's process through the framework's patch 0005.
install(PROGRAMS "$<TARGET_FILE:Cadenzor_Standalone>" DESTINATION bin RENAME cadenzor-standalone ${_cdz_component})
install(PROGRAMS "$<TARGET_FILE:cadenzor>" DESTINATION bin ${_cdz_component})

install(FILES "${_cdz_doc_dir}/cadenzor.1.gz" "${_cdz_doc_dir}/cadenzor-standalone.1.gz"
    DESTINATION share/man/man1 ${_cdz_component})
install(FILES "${CADENZOR_PACKAGING_DIR}/cadenzor.desktop" DESTINATION share/applications ${_cdz_component})
install(FILES "${CADENZOR_PACKAGING_DIR}/cadenzor.svg" DESTINATION share/icons/hicolor/scalable/apps ${_cdz_component})
install(FILES "${CADENZOR_PACKAGING_DIR}/copyright" "${_cdz_doc_dir}/changelog.gz"
    DESTINATION share/doc/cadenzor ${_cdz_component})

# `--strip` (and CPack) strip the way Debian's dh_strip does. CMake's own stripping only reaches
# targets installed as targets; the bundles and the renamed Standalone are installed as files.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
        file(GLOB_RECURSE _objects \"\${_root}/lib/vst3/*.so\" \"\${_root}/lib/lv2/*.so\")
        foreach(_object IN LISTS _objects)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                --strip-unneeded \"\${_object}\" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
        foreach(_program IN ITEMS bin/cadenzor bin/cadenzor-standalone)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                \"\${_root}/\${_program}\" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()" ${_cdz_component})

# The package's control fields.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cadenzor)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Cadenzor;cadenzor;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "${_cdz_deb_name}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${CADENZOR_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CADENZOR_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://cadenzor.audio")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo mastering plug-in (VST3, LV2) and command-line mastering tool")
# No double quotes: CPack's formatting of the description splits the text at them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Cadenzor masters a mix with one main control, My Sound: a linear-phase
signature tone curve, a tone EQ, stereo width, loudness targets (club,
signature, streaming preview), multiband hold, glue compression, punch,
warmth, and a ceiling stage that holds -0.5 dBFS sample peaks or -1 dBTP
true peaks. Click To Master Now! listens to 30 seconds of the song and fits
the gain and tone to the chosen target. The interface is a web page shown
by WebKitGTK.

This package contains the VST3 and LV2 plug-ins, the plug-in as a standalone
application, and the cadenzor command, which masters, renders and measures
audio files offline with the same processor.")

# Libraries the binaries link are found by dpkg-shlibdeps and added to the ones named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The framework opens these by name while running, so dpkg-shlibdeps cannot see them: the window
# system's libraries for every window, and WebKitGTK 4.1 with GTK 3 for the interface page, without
# which the editor is an empty window. The names follow the sonames the framework opens.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1, libglib2.0-0, libgtk-3-0, libwebkit2gtk-4.1-0, libjavascriptcoregtk-4.1-0, libsoup-3.0-0")
# FFmpeg is opened only when a reference track is an MP3 or M4A file (Source/reference/
# FfmpegLibraries); everything else works without it. The package names carry the same major
# versions as the headers the decoder was built against, which are the sonames it opens.
set(_cdz_ffmpeg)
foreach(_cdz_lib IN ITEMS libavformat libavcodec libswresample libavutil)
    string(REGEX MATCH "^[0-9]+" _cdz_major "${CADENZOR_FFMPEG_${_cdz_lib}_VERSION}")
    if(NOT _cdz_major)
        message(FATAL_ERROR "No version of ${_cdz_lib} from pkg-config to name its package by")
    endif()
    list(APPEND _cdz_ffmpeg "${_cdz_lib}${_cdz_major}")
endforeach()
list(JOIN _cdz_ffmpeg ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)

include(CPack)

# Packs what the last build made; depends on the binaries' files, so a package newer than all of
# them is kept.
add_custom_command(
    OUTPUT "${CADENZOR_DEB_FILE}"
    COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake"
    DEPENDS
        cadenzor Cadenzor_Standalone Cadenzor_VST3 Cadenzor_LV2 CadenzorPackageDocs
        ${_cdz_gzipped}
        "${CADENZOR_PACKAGING_DIR}/copyright"
        "${CADENZOR_PACKAGING_DIR}/cadenzor.desktop"
        "${CADENZOR_PACKAGING_DIR}/cadenzor.svg"
        "${CMAKE_CURRENT_LIST_FILE}"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    COMMENT "Packing ${CADENZOR_DEB_FILE}"
    VERBATIM)
add_custom_target(cadenzor_deb DEPENDS "${CADENZOR_DEB_FILE}")

if(CADENZOR_BUILD_TESTS)
    # The package as a user gets it: its files, its dependencies, lintian's verdict, and the
    # installed tool run from an unpacked copy. One test packs it; the checks wait for it.
    add_test(NAME PackageBuild
        COMMAND "${CMAKE_COMMAND}" --build "${CMAKE_BINARY_DIR}" --target cadenzor_deb)
    set_tests_properties(PackageBuild PROPERTIES LABELS package FIXTURES_SETUP cadenzor_deb TIMEOUT 600)

    foreach(_cdz_check IN ITEMS contents depends installed lintian)
        add_test(NAME Package_${_cdz_check}
            COMMAND /usr/bin/python3 "${CADENZOR_PACKAGING_DIR}/check_package.py" ${_cdz_check}
                    "${CADENZOR_DEB_FILE}" --version "${PROJECT_VERSION}")
        set_tests_properties(Package_${_cdz_check} PROPERTIES
            LABELS package FIXTURES_REQUIRED cadenzor_deb TIMEOUT 600)
    endforeach()
endif()
