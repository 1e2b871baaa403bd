# libFuzzer targets for the plug-in's untrusted inputs: the page's messages, a host's saved state
# and reference files. Off by default; they need clang (Debian: clang-14 and libclang-rt-14-dev)
# and their own build folder, because the whole shared code, the framework included, is built
# with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage:
#
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#       -DCADENZOR_BUILD_FUZZERS=ON -DCADENZOR_BUILD_TESTS=OFF -DCADENZOR_BUILD_BENCHMARKS=OFF
#   cmake --build build-fuzz --target cadenzor_fuzzers

option(CADENZOR_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)

if(CADENZOR_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "The fuzz targets need clang: configure with CC=clang-14 CXX=clang++-14")
    endif()

    set(_cdz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_compile_options(Cadenzor PUBLIC ${_cdz_sanitizers} -fsanitize=fuzzer-no-link)
    target_link_options(Cadenzor PUBLIC ${_cdz_sanitizers})

    add_custom_target(cadenzor_fuzzers)
    foreach(_cdz_fuzzer IN ITEMS UiEvents SavedState ReferenceFile)
        set(_cdz_target CadenzorFuzz${_cdz_fuzzer})
        add_executable(${_cdz_target} "${CMAKE_SOURCE_DIR}/fuzz/Fuzz${_cdz_fuzzer}.cpp")
        cadenzor_link_shared_code(${_cdz_target})
        target_include_directories(${_cdz_target} PRIVATE "${CMAKE_SOURCE_DIR}/fuzz")
        target_link_options(${_cdz_target} PRIVATE -fsanitize=fuzzer)
        add_dependencies(cadenzor_fuzzers ${_cdz_target})
    endforeach()
endif()
