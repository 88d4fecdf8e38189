# Duplicating a big project folder next to `cp -a` of the same folder.
add_executable(bench_file_duplicate file_duplicate_bench.cpp)
target_compile_options(bench_file_duplicate PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_file_duplicate PRIVATE corvallo_app)
