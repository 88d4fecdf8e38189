# The chat tab in a main window under Xvfb while a local server streams a
# 64,000-character answer, beside the same stream with the log tab shown; and
# the log tab appending lines one by one (bench/run-chat-stream-bench).
add_executable(bench_chat_stream ${CMAKE_CURRENT_LIST_DIR}/chat_stream_bench.cpp)
target_compile_options(bench_chat_stream PRIVATE ${CORVALLO_WARNINGS})
target_compile_definitions(bench_chat_stream PRIVATE CORVALLO_SCRIPTED_SERVER="$<TARGET_FILE:scripted-http-server>")
target_link_libraries(bench_chat_stream PRIVATE corvallo_app)
add_dependencies(bench_chat_stream scripted-http-server)
