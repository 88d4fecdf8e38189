# 1,000 authorised "GET account/me" through the account session beside curl
# doing the same requests in one process (a timed command, not run by CTest).
add_executable(bench_lumora_session ${CMAKE_CURRENT_LIST_DIR}/lumora_session_bench.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/lumora_session_testing.cpp)
target_include_directories(bench_lumora_session PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_options(bench_lumora_session PRIVATE ${CORVALLO_WARNINGS})
set_target_properties(bench_lumora_session PROPERTIES UNITY_BUILD OFF)
target_link_libraries(bench_lumora_session PRIVATE corvallo_model)
