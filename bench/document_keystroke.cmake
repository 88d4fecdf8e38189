# Keystroke-to-idle latency with the per-document signals, beside the same
# keystrokes with the whole-list announcement a keystroke used to make (a timed
# command, not run by CTest).
add_executable(bench_document_keystroke document_keystroke_bench.cpp)
target_compile_options(bench_document_keystroke PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_document_keystroke PRIVATE corvallo_app Qt6::Test)
