# The sidebar's main-thread latency: painting rows beside a bare list view,
# Down Arrow in a long tree, and opening a large folder (timed command).
add_executable(bench_sidebar sidebar_bench.cpp)
target_compile_options(bench_sidebar PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_sidebar PRIVATE corvallo_app)
