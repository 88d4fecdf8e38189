# The reference program of the start-up benchmark (bench/run-startup-bench):
# a bare QMainWindow with a QWebEngineView loading one page.
add_executable(bench_startup_bare ${CMAKE_CURRENT_LIST_DIR}/startup_bare.cpp)
target_compile_options(bench_startup_bare PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_startup_bare PRIVATE Qt6::Widgets Qt6::WebEngineWidgets)
