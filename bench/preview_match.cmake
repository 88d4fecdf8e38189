# One report from the preview (outline scan, match and apply) on 50 KB, 1 MB and
# 4 MB of HTML beside xmllint parsing the same file (a timed command, not run by CTest).
add_executable(bench_preview_match ${CMAKE_CURRENT_LIST_DIR}/preview_match_bench.cpp)
target_compile_options(bench_preview_match PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_preview_match PRIVATE corvallo_app Qt6::Test)
target_include_directories(bench_preview_match PRIVATE "${PROJECT_SOURCE_DIR}/tests")
