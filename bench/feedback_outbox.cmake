# One feedback report with six 5 MiB attachments built and written to the
# outbox, beside zip -q and base64 over the same files (timed command).
add_executable(bench_feedback_outbox feedback_outbox_bench.cpp)
target_compile_options(bench_feedback_outbox PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_feedback_outbox PRIVATE corvallo_model)
