# A window's put and sync walk against vsftpd, side by side with lftp
# (run it through bench/run-publishing-bench).
add_executable(bench_publishing publishing_bench.cpp)
target_compile_options(bench_publishing PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_publishing PRIVATE corvallo_app)
target_include_directories(bench_publishing PRIVATE "${PROJECT_SOURCE_DIR}/tests")
