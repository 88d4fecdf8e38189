# The installed browsers, cold and warm, beside `gio mime` (timed command).
add_executable(bench_browser_list browser_list_bench.cpp)
target_compile_options(bench_browser_list PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_browser_list PRIVATE corvallo_app)
