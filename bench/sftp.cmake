# SFTPClient next to OpenSSH's sftp client over loopback
# (run it through bench/run-sftp-bench).
add_executable(bench_sftp sftp_bench.cpp)
target_compile_options(bench_sftp PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_sftp PRIVATE corvallo_app)
target_include_directories(bench_sftp PRIVATE "${PROJECT_SOURCE_DIR}/tests")
