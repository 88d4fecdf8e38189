# The file watcher next to inotifywait on a tree of 20,000 folders.
add_executable(bench_file_watcher file_watcher_bench.cpp)
target_compile_options(bench_file_watcher PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_file_watcher PRIVATE corvallo_app)
