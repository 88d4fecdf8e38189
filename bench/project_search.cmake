# Project search and Replace All over a folder, as commands that hyperfine
# times beside ripgrep and sed (bench/run-search-bench).
add_executable(bench_project_search ${CMAKE_CURRENT_LIST_DIR}/project_search_bench.cpp)
target_compile_options(bench_project_search PRIVATE ${CORVALLO_WARNINGS})
target_include_directories(bench_project_search PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_project_search PRIVATE corvallo_model)
