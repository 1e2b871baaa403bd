# Google Benchmark targets: built with everything else, run by scripts/bench.sh, never by the tests.
find_package(benchmark REQUIRED)

add_executable(CadenzorBenchmarks benchmarks/ProcessBlockBenchmark.cpp benchmarks/ConvolverBenchmark.cpp
    benchmarks/EditorTickBenchmark.cpp benchmarks/RefinementBenchmark.cpp)
cadenzor_link_shared_code(CadenzorBenchmarks)
target_link_libraries(CadenzorBenchmarks PRIVATE benchmark::benchmark)
