# The Projects palette with 1,000 linked projects and 200 connections: one
# rebuild of the list on the main thread; the reachability check of the 1,000
# folders off the main thread beside find(1) over the same folders, with the
# longest stall of the main thread's event loop while it runs.
add_executable(bench_links_palette ${CMAKE_CURRENT_LIST_DIR}/links_palette_bench.cpp)
target_compile_options(bench_links_palette PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_links_palette PRIVATE corvallo_app Qt6::Test)
