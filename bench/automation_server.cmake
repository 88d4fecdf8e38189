# The automation server under wrk beside nginx, its peer lookup among many
# connections, and its request reader on large streams (bench/run-automation-server-bench).
add_executable(bench_automation_server ${CMAKE_CURRENT_LIST_DIR}/automation_server_bench.cpp)
target_compile_options(bench_automation_server PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_automation_server PRIVATE corvallo_app)
