# The CSS Designer beside the editor on a 1 MB style sheet: keystrokes with and
# without the palette, rule selection and a colour pick (a timed command, not
# run by CTest).
add_executable(bench_css_designer ${CMAKE_CURRENT_LIST_DIR}/css_designer_bench.cpp)
target_compile_options(bench_css_designer PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_css_designer PRIVATE corvallo_app Qt6::Test)
