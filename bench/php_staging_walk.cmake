# The PHP preview's project walk next to `find` with the same pruning.
add_executable(bench_php_staging_walk php_staging_walk_bench.cpp)
target_compile_options(bench_php_staging_walk PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_php_staging_walk PRIVATE corvallo_app)
