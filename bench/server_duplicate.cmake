# Server duplicate of a large file on vsftpd beside curl downloading and
# uploading it (run it through bench/run-server-duplicate-bench).
add_executable(bench_server_duplicate server_duplicate_bench.cpp)
target_compile_options(bench_server_duplicate PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_server_duplicate PRIVATE corvallo_app)
target_include_directories(bench_server_duplicate PRIVATE "${PROJECT_SOURCE_DIR}/tests")
