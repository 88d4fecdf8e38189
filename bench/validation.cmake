# The XML check over generated 10 MB and 50 MB documents beside xmllint
# --noout in the same run, and the main-thread stall of Tools ▸ Validate ▸
# As XML (a timed command, not run by CTest).
add_executable(bench_validation ${CMAKE_CURRENT_LIST_DIR}/validation_bench.cpp)
target_compile_options(bench_validation PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_validation PRIVATE corvallo_model)
target_include_directories(bench_validation PRIVATE "${PROJECT_SOURCE_DIR}/tests")
