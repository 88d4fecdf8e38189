# One frame's main-thread work in a window: selecting a tab among 20 and
# collapsing or expanding a folder of a 50,500-row tree (timed command).
add_executable(bench_window_frames window_frames_bench.cpp)
target_compile_options(bench_window_frames PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_window_frames PRIVATE corvallo_app)
