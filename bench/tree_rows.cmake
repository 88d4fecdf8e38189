# The project tree's rows: cold listing beside find and fdfind, main-thread work
# after one change, and a thumbnail beside vipsthumbnail (timed command).
add_executable(bench_tree_rows tree_rows_bench.cpp)
target_compile_options(bench_tree_rows PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_tree_rows PRIVATE corvallo_app)
