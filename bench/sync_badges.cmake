# The sync badge computation alone, over generated trees (Google Benchmark).
add_executable(bench_sync_badges sync_badges_bench.cpp)
target_compile_options(bench_sync_badges PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_sync_badges PRIVATE corvallo_app benchmark::benchmark)
