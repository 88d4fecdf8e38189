# files.listLocal of a 10,000-entry folder and files.read of a 4 MiB file
# through the automation server, next to `ls -la` and `cat`.
add_executable(bench_automation_file_tools automation_file_tools_bench.cpp)
target_compile_options(bench_automation_file_tools PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_automation_file_tools PRIVATE corvallo_app)
