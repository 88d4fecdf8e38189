# A chat bubble in a shown list (offscreen) taking a plain reply without a
# paragraph break that grows to 8 MB, 64 KB at a time (bench/run-chat-bubble-bench).
add_executable(bench_chat_bubble ${CMAKE_CURRENT_LIST_DIR}/chat_bubble_bench.cpp)
target_compile_options(bench_chat_bubble PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_chat_bubble PRIVATE corvallo_app)
