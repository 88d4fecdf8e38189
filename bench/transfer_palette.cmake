# The Transfers palette under load and the hover preview's cycles
# (run it through bench/run-transfer-palette-bench).
add_executable(bench_transfer_palette transfer_palette_bench.cpp)
target_compile_options(bench_transfer_palette PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_transfer_palette PRIVATE corvallo_app)
target_include_directories(bench_transfer_palette PRIVATE "${PROJECT_SOURCE_DIR}/tests")
