# In-editor find in a 4 MB HTML file: find-all beside ripgrep, and typing with
# an active query of about 100,000 matches (a timed command, not run by CTest).
add_executable(bench_find ${CMAKE_CURRENT_LIST_DIR}/find_bench.cpp)
target_compile_options(bench_find PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_find PRIVATE corvallo_app Qt6::Test)
target_include_directories(bench_find PRIVATE "${PROJECT_SOURCE_DIR}/tests")
