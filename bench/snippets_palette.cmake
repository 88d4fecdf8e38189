# The Snippets palette over a library of 1,000 snippets: building its tree and
# one keystroke in the body field, with and without the palette; import of a
# library file of about 16 MB beside python3 -m json.tool on the same file.
add_executable(bench_snippets_palette ${CMAKE_CURRENT_LIST_DIR}/snippets_palette_bench.cpp)
target_compile_options(bench_snippets_palette PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_snippets_palette PRIVATE corvallo_app Qt6::Test)
