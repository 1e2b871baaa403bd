# Google Benchmark targets: built with everything else, run by scripts/bench.sh, never by the tests.
find_package(benchmark REQUIRED)

add_executable(CadenzorBenchmarks benchmarks/ProcessBlockBenchmark.cpp benchmarks/ConvolverBenchmark.cpp
    benchmarks/EditorTickBenchmark.cpp benchmarks/RefinementBenchmark.cpp)
cadenzor_link_shared_code(CadenzorBenchmarks)
target_link_libraries(CadenzorBenchmarks PRIVATE benchmark::benchmark)

# The open editor with its real web view, playing the demo clip or nothing: what the window costs
# in CPU is read from outside by scripts/editor-cpu.py. An application of its own, because the web
# view's engine runs in a child process that starts this program again.
if(UNIX AND NOT APPLE)
    add_executable(CadenzorEditorLoad benchmarks/EditorLoad.cpp "${CMAKE_SOURCE_DIR}/tools/cadenzor/DemoClip.cpp")
    cadenzor_link_shared_code(CadenzorEditorLoad)
    target_include_directories(CadenzorEditorLoad PRIVATE "${CMAKE_SOURCE_DIR}/tools")
endif()
