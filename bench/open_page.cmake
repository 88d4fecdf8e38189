# Opening a 4 MB page in a main window until the editor paints it, and closing
# its tab, beside a bare QPlainTextEdit (bench/run-open-page-bench).
add_executable(bench_open_page ${CMAKE_CURRENT_LIST_DIR}/open_page_bench.cpp)
target_include_directories(bench_open_page PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_options(bench_open_page PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_open_page PRIVATE corvallo_app)
