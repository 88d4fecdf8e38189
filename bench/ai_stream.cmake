# The Anthropic engine reading 4,000 streamed text deltas from a local server,
# beside @anthropic-ai/sdk reading the same stream from the same server.
add_executable(bench_ai_stream ${CMAKE_CURRENT_LIST_DIR}/ai_stream_bench.cpp)
target_compile_options(bench_ai_stream PRIVATE ${CORVALLO_WARNINGS})
target_compile_definitions(bench_ai_stream PRIVATE
    CORVALLO_SCRIPTED_SERVER="$<TARGET_FILE:scripted-http-server>"
    CORVALLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(bench_ai_stream PRIVATE corvallo_model)
add_dependencies(bench_ai_stream scripted-http-server)
