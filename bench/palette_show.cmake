# Showing a palette under Xvfb and openbox (bench/run-palette-bench): the
# manager's show("Log") until the window's first paint, first and later shows,
# beside a bare Qt::Tool QWidget with the same content; and how often a
# 1,000-step move writes the preferences file.
add_executable(bench_palette_show palette_show_bench.cpp)
target_compile_options(bench_palette_show PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_palette_show PRIVATE corvallo_app)
