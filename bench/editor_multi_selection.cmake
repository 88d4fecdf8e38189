# Typing and undo with thousands of selected ranges in a 1 MB file (a timed
# command, not run by CTest).
add_executable(bench_editor_multi_selection editor_multi_selection_bench.cpp)
target_compile_options(bench_editor_multi_selection PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_editor_multi_selection PRIVATE corvallo_app Qt6::Test)
target_include_directories(bench_editor_multi_selection PRIVATE "${PROJECT_SOURCE_DIR}/tests")
