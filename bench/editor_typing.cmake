# Keystroke-to-idle latency of the code editor in large files and with many
# tabs, beside a bare QPlainTextEdit (a timed command, not run by CTest).
add_executable(bench_editor_typing editor_typing_bench.cpp)
target_compile_options(bench_editor_typing PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_editor_typing PRIVATE corvallo_app Qt6::Test)
target_include_directories(bench_editor_typing PRIVATE "${PROJECT_SOURCE_DIR}/tests")
