# Editor engine: highlighter, re-indenter and outline, with kate-syntax-highlighter
# as the reference (bench/run-editor-bench installs the corpus and runs it).
add_executable(bench_editor editor_bench.cpp)
target_compile_options(bench_editor PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_editor PRIVATE corvallo_app benchmark::benchmark)
