# FTP and FTPS transfers against vsftpd, side by side with curl
# (run it through bench/run-ftp-bench).
add_executable(bench_ftp_transfer ftp_transfer_bench.cpp)
target_compile_options(bench_ftp_transfer PRIVATE ${CORVALLO_WARNINGS})
# The model library alone, so that the transfer processes start like a command-line client.
target_link_libraries(bench_ftp_transfer PRIVATE corvallo_model)
target_include_directories(bench_ftp_transfer PRIVATE "${PROJECT_SOURCE_DIR}/tests")
