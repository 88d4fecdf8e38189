# Attaching a 48-megapixel JPEG photo that must be fitted, beside ImageMagick's
# convert (timed command).
add_executable(bench_feedback_intake feedback_intake_bench.cpp)
target_compile_options(bench_feedback_intake PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_feedback_intake PRIVATE corvallo_model)
