# Click to selection: an inspect click in the preview of a 1 MB page with 10,000
# elements until the editor selects its source (a timed command, not run by CTest).
add_executable(bench_preview_click ${CMAKE_CURRENT_LIST_DIR}/preview_click_bench.cpp)
target_compile_options(bench_preview_click PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_preview_click PRIVATE corvallo_app Qt6::Test)
