# The CSS parser beside postcss under node, and the designer's edit round trip
# through the editor (bench/run-css-bench installs the corpus and postcss).
add_executable(bench_css ${CMAKE_CURRENT_LIST_DIR}/css_bench.cpp)
target_compile_options(bench_css PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_css PRIVATE corvallo_app)
target_include_directories(bench_css PRIVATE "${PROJECT_SOURCE_DIR}/tests")
