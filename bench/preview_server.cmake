# The local preview server beside nginx and python's http.server under wrk,
# and the trvpreview scheme beside file:// (a timed command, not run by CTest).
add_executable(bench_preview_server ${CMAKE_CURRENT_LIST_DIR}/preview_server_bench.cpp)
target_compile_options(bench_preview_server PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_preview_server PRIVATE corvallo_app)
