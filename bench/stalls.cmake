# The longest main-thread stall of everyday actions (run it through
# bench/run-stalls-bench, which prints main's figures beside this tree's).
add_executable(bench_stalls ${CMAKE_CURRENT_LIST_DIR}/stalls_bench.cpp)
target_compile_options(bench_stalls PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_stalls PRIVATE corvallo_app)
target_include_directories(bench_stalls PRIVATE "${PROJECT_SOURCE_DIR}/tests")
