# SVG pictures drawn by the web engine beside rsvg-convert (with cwebp and
# cjpeg for the other formats); a timed command.
add_executable(bench_svg_raster svg_raster_bench.cpp)
target_compile_options(bench_svg_raster PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_svg_raster PRIVATE corvallo_app)
