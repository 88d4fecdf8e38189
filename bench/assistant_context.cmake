# The assistant's project context over a generated site of 10,000 files in
# 400 folders plus a node_modules of 20,000, beside `rg --files` on the same
# tree; the main thread's share of a turn's start; and 4,000 streamed pieces
# counted as they come, beside a full recount after each.
add_executable(bench_assistant_context ${CMAKE_CURRENT_LIST_DIR}/assistant_context_bench.cpp)
target_include_directories(bench_assistant_context PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_options(bench_assistant_context PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_assistant_context PRIVATE corvallo_model)
