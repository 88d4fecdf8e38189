# The request reader and files.write against bodies of 1x, 2x, 4x and 8x escapes.
add_executable(bench_request_escapes request_escapes_bench.cpp)
target_compile_options(bench_request_escapes PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_request_escapes PRIVATE corvallo_app)
