# A 128 px thumbnail of a 12-megapixel HEIC beside heif-thumbnailer (timed command).
add_executable(bench_heic_thumbnail heic_thumbnail_bench.cpp)
target_compile_options(bench_heic_thumbnail PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_heic_thumbnail PRIVATE corvallo_model)
