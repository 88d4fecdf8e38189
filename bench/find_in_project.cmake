# The Find in Project window's result list with 300 files of 500 matches:
# showing it once the search has ended and scrolling through it, beside the
# find-in-project bar's list of the same results (timed command).
add_executable(bench_find_in_project ${CMAKE_CURRENT_LIST_DIR}/find_in_project_bench.cpp)
target_compile_options(bench_find_in_project PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_find_in_project PRIVATE corvallo_app)
