# The DOM palette's outline on generated 50 KB, 1 MB and 4 MB pages beside
# xmllint, its main-thread share, and the Inspector palette's show beside a
# bare web view (bench/run-dom-outline-bench; a timed command, not run by CTest).
add_executable(bench_dom_outline dom_outline_bench.cpp)
target_compile_options(bench_dom_outline PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_dom_outline PRIVATE corvallo_app)
