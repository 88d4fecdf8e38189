# The snippet library: decode and encode of a 1 MB library beside Python's json,
# saving after an edit (at once and soon), and Tab expansion over 10,000 snippets.
add_executable(bench_snippets ${CMAKE_CURRENT_LIST_DIR}/snippets_bench.cpp)
target_compile_options(bench_snippets PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_snippets PRIVATE corvallo_model)
