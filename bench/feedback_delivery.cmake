# 200 feedback reports of 1 MiB posted from the outbox to a local service over
# TLS, beside curl posting the same bodies on one connection (timed command).
add_executable(bench_feedback_delivery feedback_delivery_bench.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/scripted_http_server.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/test_paths.cpp)
target_include_directories(bench_feedback_delivery PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_options(bench_feedback_delivery PRIVATE ${CORVALLO_WARNINGS})
target_compile_definitions(bench_feedback_delivery PRIVATE
    CORVALLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVALLO_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    CORVALLO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    CORVALLO_SCRIPTED_SERVER="$<TARGET_FILE:scripted-http-server>")
set_target_properties(bench_feedback_delivery PROPERTIES UNITY_BUILD OFF)
target_link_libraries(bench_feedback_delivery PRIVATE corvallo_model)
add_dependencies(bench_feedback_delivery scripted-http-server)
