# Keystroke to pixels: from the last of a burst of changes until the preview's
# page has loaded, beside a file: load of the same page in the same web view
# (a timed command, not run by CTest).
add_executable(bench_preview_load ${CMAKE_CURRENT_LIST_DIR}/preview_load_bench.cpp)
target_compile_options(bench_preview_load PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_preview_load PRIVATE corvallo_app Qt6::Test)
