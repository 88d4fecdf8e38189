# The Feedback palette with 50 long entries: one delivery signal and one new
# entry beside a rebuild of every row; with --shot, a picture of the palette
# (a timed command, not run by CTest).
add_executable(bench_feedback_palette ${CMAKE_CURRENT_LIST_DIR}/feedback_palette_bench.cpp)
target_compile_options(bench_feedback_palette PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_feedback_palette PRIVATE corvallo_app)
